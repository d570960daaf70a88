// Which files this process holds open, for tests that check that a load, a
// refusal or a release leaves no file descriptor behind.
#pragma once

#include <string>

namespace fixture {

// Number of open file descriptors of this process (on Windows, of its open
// kernel handles).
int open_descriptors();

// Number of this process's open descriptors that refer to the file at `path`
// (compared after resolving both to their canonical paths, so "d//f" and
// "d/./f" count as "d/f"). 0 when `path` does not exist.
int descriptors_open_on(const std::string& path);

}  // namespace fixture
