/*
 * Gives each temp_dir object a directory of its own and deletes that tree when the object dies,
 * with the constructor and remove_tree written once for POSIX and once for Windows. The
 * constructor sets path, on which put and the destructor rely. Failed creation or writing throws,
 * while failed deletion or reading raises no error of its own.
 */
#include "testkit/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "testkit/posix_owners.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fixture {

#if !defined(_WIN32)
temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quelmarn-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy, which then
    // holds the new directory's name.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

// Works depth first, because rmdir removes only an empty directory.
static void remove_tree(const std::string& p) {
    if (dir_ptr d{opendir(p.c_str())}) {
        while (dirent* e = readdir(d.get())) {
            const std::string n = e->d_name;
            // Following "." would recurse without end, and ".." would delete the parent's
            // contents.
            if (n == "." || n == "..") continue;
            const std::string child = p + "/" + n;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a directory is itself unlinked
            // and its target is kept.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
    }
    rmdir(p.c_str());
}
#else
temp_dir::temp_dir() {
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    // When the buffer is too small the result is the size needed, so a value above MAX_PATH means
    // base holds no path.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
    // A name no other process or earlier directory holds: the process id and
    // a counter, retried while the name is taken.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string p = std::string(base) + "quelmarn-test-" +
                        std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        if (CreateDirectoryA(p.c_str(), nullptr)) {
            path = p;
            return;
        }
        // Only a taken name is worth another try with the next counter value.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("CreateDirectoryA failed");
}

namespace {
struct find_closer {
    void operator()(HANDLE h) const noexcept { FindClose(h); }
};
using find_ptr = std::unique_ptr<void, find_closer>;
}  // namespace

static void remove_tree(const std::string& p) {
    WIN32_FIND_DATAA e;
    const HANDLE first = FindFirstFileA((p + "\\*").c_str(), &e);
    if (first != INVALID_HANDLE_VALUE) {
        const find_ptr search(first);
        do {
            const std::string n = e.cFileName;
            if (n == "." || n == "..") continue;
            const std::string child = p + "\\" + n;
            if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(search.get(), &e));
    }
    // The search handle is closed by now; while open it would keep the directory from being
    // removed.
    RemoveDirectoryA(p.c_str());
}
#endif

temp_dir::~temp_dir() { remove_tree(path); }

std::string temp_dir::put(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const std::string full = path + "/" + name;
    write_file(full, bytes);
    return full;
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a write that fails only then is also caught by
    // the test below.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace fixture
