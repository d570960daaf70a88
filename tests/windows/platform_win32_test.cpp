// The Win32 platform layer: sharing of the open grid file, 64-bit positioned
// reads, short reads, and the environment as the process has it now.
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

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
    platform_file* f = platform_open(path.c_str());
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
        ASSERT_EQ(platform_seek(f, s.offset), 0);
        ASSERT_EQ(platform_read(f, buf, sizeof buf), s.delivered);
        for (size_t i = 0; i < s.delivered; ++i) EXPECT_EQ(buf[i], expected[s.offset + i]);
    }
    // A read advances the position: the next read continues after it.
    ASSERT_EQ(platform_seek(f, 4), 0);
    ASSERT_EQ(platform_read(f, buf, 4), 4u);
    ASSERT_EQ(platform_read(f, buf, 4), 4u);
    EXPECT_EQ(buf[0], expected[8]);
    platform_close(f);
}

TEST_F(PlatformWin32, RefusesNegativeOffsets) {
    platform_file* f = platform_open(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(platform_seek(f, -1), 1);
    EXPECT_EQ(platform_seek(f, INT64_MIN), 1);
    platform_close(f);
}

TEST_F(PlatformWin32, OpensNoMissingFileAndNoDirectory) {
    const auto before = platform_counts;
    EXPECT_EQ(platform_open((dir.path + "\\missing.bin").c_str()), nullptr);
    EXPECT_EQ(platform_open(dir.path.c_str()), nullptr);
    EXPECT_EQ(platform_counts.opens, before.opens);
}

TEST_F(PlatformWin32, CountsEveryCall) {
    const auto before = platform_counts;
    platform_file* f = platform_open(path.c_str());
    ASSERT_NE(f, nullptr);
    unsigned char buf[16];
    platform_seek(f, 0);
    platform_read(f, buf, 16);
    platform_seek(f, 16);
    platform_read(f, buf, 16);
    platform_close(f);
    EXPECT_EQ(platform_counts.opens - before.opens, 1u);
    EXPECT_EQ(platform_counts.seeks - before.seeks, 2u);
    EXPECT_EQ(platform_counts.reads - before.reads, 2u);
    EXPECT_EQ(platform_counts.closes - before.closes, 1u);
}

// Offsets past 4 GiB reach the right bytes: a 32-bit offset would wrap to
// the start of the file, where the bytes differ.
TEST_F(PlatformWin32, SeeksPastFourGibibytes) {
    const std::string big = dir.path + "\\big.bin";
    const int64_t far_offset = (int64_t{5} << 30) + 16 * 3;
    {
        HANDLE h = CreateFileA(big.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        CloseHandle(h);
    }
    platform_file* f = platform_open(big.c_str());
    ASSERT_NE(f, nullptr);
    unsigned char buf[16] = {};
    ASSERT_EQ(platform_seek(f, far_offset), 0);
    ASSERT_EQ(platform_read(f, buf, 16), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "FAR AWAY");
    EXPECT_EQ(buf[15], 8);
    ASSERT_EQ(platform_read(f, buf, 16), 0u);  // the end of the file
    platform_close(f);
}

// Other programs may read and write the grid while the module holds it open;
// deleting or renaming it is refused until the module closes it.
TEST_F(PlatformWin32, SharesReadingAndWritingButNotDeletion) {
    platform_file* f = platform_open(path.c_str());
    ASSERT_NE(f, nullptr);

    HANDLE writer = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    // The writer cuts the file short: the module's read comes back short,
    // it does not fault.
    LARGE_INTEGER at;
    at.QuadPart = 20;
    ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(writer));
    CloseHandle(writer);
    unsigned char buf[16];
    ASSERT_EQ(platform_seek(f, 16), 0);
    EXPECT_EQ(platform_read(f, buf, 16), 4u);

    const std::string moved = path + ".moved";
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetLastError(0);
    EXPECT_FALSE(MoveFileA(path.c_str(), moved.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    platform_close(f);
    EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str())) << "error " << GetLastError();
    EXPECT_TRUE(DeleteFileA(moved.c_str())) << "error " << GetLastError();
}

// The variable as the process environment holds it at the call, including
// values set after start-up (which the C runtime's getenv would not see).
TEST(PlatformWin32Environment, ReadsTheLiveProcessEnvironment) {
    const char* name = "QUELMARN_PLATFORM_TEST_VARIABLE";
    const std::string long_value(5000, 'x');
    struct row {
        const char* set;  // none: removed
        const char* expected;
    };
    for (const row& r : {row{"C:\\grids", "C:\\grids"}, row{"", ""}, row{nullptr, nullptr},
                         row{long_value.c_str(), long_value.c_str()}}) {
        SCOPED_TRACE(r.set ? r.set : "(removed)");
        ASSERT_TRUE(SetEnvironmentVariableA(name, r.set) || r.set == nullptr);
        const char* got = platform_getenv(name);
        if (r.expected == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), r.expected);
        }
    }
    SetEnvironmentVariableA(name, nullptr);
}

}  // namespace
