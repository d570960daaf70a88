// Files and directories for tests: a temporary directory removed with its
// contents by its owner, and whole files read and written.
#pragma once

#include <string>
#include <vector>

namespace fixture {

// A new directory under $TMPDIR (or /tmp; on Windows the user's temporary
// directory), removed with everything in it by the destructor.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    // Writes bytes to path/name and returns the full path.
    std::string put(const std::string& name, const std::vector<unsigned char>& bytes) const;
};

// The whole file; empty when it cannot be read.
std::vector<unsigned char> read_file(const std::string& path);

// Writes (or replaces) the file; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace fixture
