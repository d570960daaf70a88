// Helpers shared by the fuzz targets: a file in memory that the loader opens
// by path, and checks that abort (so libFuzzer records the input) when an
// invariant breaks.
#pragma once

#include "ntv2/internal.h"
#include "platform/platform.h"
#include "testkit/io_counts.h"
#include "ntv2/owned.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// Aborts with a message: a finding.
[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                      \
    do {                                                      \
        if (!(cond)) ::fuzz::finding("check failed: " #cond); \
    } while (0)

// A grid file held in memory (memfd), rewritten for every input and opened
// through /proc/self/fd like any file on disk: no disk traffic per run.
class memory_file {
  public:
    memory_file() {
        fd_ = memfd_create("quelmarn-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) finding("memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~memory_file() { close(fd_); }

    void assign(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0) finding("ftruncate failed");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) finding("pwrite failed");
            done += static_cast<size_t>(n);
        }
    }
    void truncate(int64_t size) {
        if (ftruncate(fd_, static_cast<off_t>(size)) != 0) finding("ftruncate failed");
    }
    const char* path() const { return path_.c_str(); }

  private:
    int fd_ = -1;
    std::string path_;
};

// Every open of the grid file is closed by the time no grid is held.
inline void check_files_balanced() {
    FUZZ_CHECK(fixture::io_counts.opens == fixture::io_counts.closes);
}

// The structure a loaded grid promises its users.
inline void check_loaded_grid(const ntv2_grid* g) {
    FUZZ_CHECK((g->source.file != nullptr) != (g->source.bytes != nullptr));
    FUZZ_CHECK(g->num_file >= 0);
    FUZZ_CHECK((g->num_file == 0) == (g->subgrids == nullptr));
    for (const char* text : {g->gs_type, g->version, g->system_f, g->system_t})
        FUZZ_CHECK(text[8] == '\0' && text[9] == '\0');
    int64_t r = g->num_orec;
    for (int32_t i = 0; i < g->num_file; ++i) {
        FUZZ_CHECK(g->subgrids[i].first_node == r + NTV2_SUBGRID_HEADER_RECORDS);
        r += NTV2_SUBGRID_HEADER_RECORDS + int64_t{g->subgrids[i].gs_count};
    }
}

// A text value of the overview (record `record`, bytes 8 to 15) as the
// loader trims it, for loading with the datum names the file itself gives.
inline std::string header_text(const uint8_t* data, size_t size, int record) {
    std::string s;
    const size_t at = static_cast<size_t>(record) * 16 + 8;
    for (size_t i = at; i < at + 8 && i < size && data[i] != 0; ++i)
        s.push_back(static_cast<char>(data[i]));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace fuzz
