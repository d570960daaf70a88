// The Win32 platform layer: only disk files are opened, sharing of the open
// grid file, 64-bit positioned reads, short reads, and the environment as
// the process has it now.
#include "platform/platform.h"
#include "testkit/owners.h"
#include "testkit/temp_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixture::platform_file_ptr;

// A handle of the test's own, closed when it goes out of scope.
struct handle_closer {
    void operator()(HANDLE h) const noexcept {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

std::vector<unsigned char> numbered_bytes(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

struct PlatformWin32 : ::testing::Test {
    fixture::temp_dir dir;
    std::string path = dir.put("data.bin", numbered_bytes(40));
};

TEST_F(PlatformWin32, ReadsAtThePositionAndReportsShortReads) {
    const platform_file_ptr file(platform_open(path.c_str(), nullptr));
    platform_file* const f = file.get();
    ASSERT_NE(f, nullptr);
    const auto expected = numbered_bytes(40);
    unsigned char buf[16];

    struct step {
        int64_t offset;
        size_t delivered;
    };
    // Whole record, the last partial record, the end of the file, far past it.
    for (const step& s : {step{16, 16}, step{32, 8}, step{40, 0}, step{1000, 0}, step{0, 16}}) {
        SCOPED_TRACE(s.offset);
        std::memset(buf, 0xee, sizeof buf);
        ASSERT_EQ(platform_read_at(f, s.offset, buf, sizeof buf), s.delivered);
        for (size_t i = 0; i < s.delivered; ++i) EXPECT_EQ(buf[i], expected[s.offset + i]);
    }
    // A read names its offset: no position is left for the next one.
    ASSERT_EQ(platform_read_at(f, 4, buf, 4), 4u);
    ASSERT_EQ(platform_read_at(f, 4, buf, 4), 4u);
    EXPECT_EQ(buf[0], expected[4]);
}

TEST_F(PlatformWin32, RefusesNegativeOffsets) {
    const platform_file_ptr f(platform_open(path.c_str(), nullptr));
    ASSERT_NE(f, nullptr);
    unsigned char buf[4];
    EXPECT_EQ(platform_read_at(f.get(), -1, buf, 4), 0u);
    EXPECT_EQ(platform_read_at(f.get(), INT64_MIN, buf, 4), 0u);
}

// Only a disk file is opened: not a missing file, nor a directory, nor a
// device (NUL, the console), nor a pipe, whose reads may block for ever or
// never end. Each is refused at once, with its reason.
TEST_F(PlatformWin32, OpensOnlyDiskFiles) {
    const std::string pipe_name =
        "\\\\.\\pipe\\quelmarn-platform-test-" + std::to_string(GetCurrentProcessId());
    // Two instances of the pipe: one for the probe below, one for the layer.
    auto serve = [&] {
        return handle_ptr(CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 2, 4096, 4096, 0, nullptr));
    };
    const handle_ptr server_a = serve(), server_b = serve();
    ASSERT_NE(server_a.get(), INVALID_HANDLE_VALUE) << "error " << GetLastError();
    ASSERT_NE(server_b.get(), INVALID_HANDLE_VALUE) << "error " << GetLastError();
    // The pipe opens as a file does (the same call, given its name) and is
    // not a disk file: the refusal below is the layer's own.
    const handle_ptr probe(CreateFileA(pipe_name.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(probe.get(), INVALID_HANDLE_VALUE) << "error " << GetLastError();
    EXPECT_EQ(GetFileType(probe.get()), static_cast<DWORD>(FILE_TYPE_PIPE));

    struct refused_case {
        const char* what;
        std::string path;
    };
    const refused_case cases[] = {
        {"a missing file", dir.path + "\\missing.bin"},
        {"a directory", dir.path},
        {"the NUL device", "NUL"},
        {"the NUL device by its device path", "\\\\.\\NUL"},
        {"the console", "CONIN$"},
        {"a named pipe", pipe_name},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t why = 0;
        EXPECT_EQ(platform_file_ptr(platform_open(c.path.c_str(), &why)), nullptr) << c.path;
        EXPECT_NE(why, 0);
    }
    // The NUL device too opens for the same call.
    const handle_ptr nul(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(nul.get(), INVALID_HANDLE_VALUE) << "error " << GetLastError();
    EXPECT_EQ(GetFileType(nul.get()), static_cast<DWORD>(FILE_TYPE_CHAR));
}

// Offsets past 4 GiB reach the right bytes: a 32-bit offset would wrap to
// the start of the file, where the bytes differ.
TEST_F(PlatformWin32, ReadsPastFourGibibytes) {
    const std::string big = dir.path + "\\big.bin";
    const int64_t far_offset = (int64_t{5} << 30) + 16 * 3;
    {
        const handle_ptr owned(CreateFileA(big.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        HANDLE const h = owned.get();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        // Sparse, so that the 5 GiB of zeros take no disk space.
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        const auto head = numbered_bytes(64);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, head.data(), 64, &written, nullptr));
        LARGE_INTEGER at;
        at.QuadPart = far_offset;
        ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
        const unsigned char tail[16] = {'F', 'A', 'R', ' ', 'A', 'W', 'A', 'Y',
                                        1,   2,   3,   4,   5,   6,   7,   8};
        ASSERT_TRUE(WriteFile(h, tail, 16, &written, nullptr));
        ASSERT_EQ(written, 16u);
    }
    const platform_file_ptr file(platform_open(big.c_str(), nullptr));
    platform_file* const f = file.get();
    ASSERT_NE(f, nullptr);
    unsigned char buf[16] = {};
    ASSERT_EQ(platform_read_at(f, far_offset, buf, 16), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "FAR AWAY");
    EXPECT_EQ(buf[15], 8);
    ASSERT_EQ(platform_read_at(f, far_offset + 16, buf, 16), 0u);  // the end of the file
}

// Other programs may read and write the grid while the module holds it open;
// deleting or renaming it is refused until the module closes it.
TEST_F(PlatformWin32, SharesReadingAndWritingButNotDeletion) {
    platform_file_ptr file(platform_open(path.c_str(), nullptr));
    platform_file* const f = file.get();
    ASSERT_NE(f, nullptr);

    handle_ptr owned_writer(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    HANDLE const writer = owned_writer.get();
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    // The writer cuts the file short: the module's read comes back short,
    // it does not fault.
    LARGE_INTEGER at;
    at.QuadPart = 20;
    ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(writer));
    owned_writer.reset();
    unsigned char buf[16];
    EXPECT_EQ(platform_read_at(f, 16, buf, 16), 4u);

    const std::string moved = path + ".moved";
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetLastError(0);
    EXPECT_FALSE(MoveFileA(path.c_str(), moved.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    file.reset();
    EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str())) << "error " << GetLastError();
    EXPECT_TRUE(DeleteFileA(moved.c_str())) << "error " << GetLastError();
}

// The variable as the process environment holds it at the call, including
// values set after start-up (which the C runtime's getenv would not see).
TEST(PlatformWin32Environment, ReadsTheLiveProcessEnvironment) {
    const char* name = "QUELMARN_PLATFORM_TEST_VARIABLE";
    const std::string long_value(5000, 'x');
    struct row {
        const char* set;  // null: removed
        const char* expected;
    };
    for (const row& r : {row{"C:\\grids", "C:\\grids"}, row{"", ""}, row{nullptr, nullptr},
                         row{long_value.c_str(), long_value.c_str()}}) {
        SCOPED_TRACE(r.set ? r.set : "(removed)");
        ASSERT_TRUE(SetEnvironmentVariableA(name, r.set) || r.set == nullptr);
        const std::unique_ptr<char, decltype(&std::free)> got(platform_getenv(name), &std::free);
        if (r.expected == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got.get()), r.expected);
        }
    }
    SetEnvironmentVariableA(name, nullptr);
}

}  // namespace
