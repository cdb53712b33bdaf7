// Where a fuzz target puts the files it hands to the code under test: in memory
// (/dev/shm) where there is such a folder, because a disk file system flushes a file
// that is cut back to nothing on every run and that would be most of the time spent.
#pragma once
#include <unistd.h>

#include <string>

inline std::string FuzzScratchPath(const std::string& name) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/melvox-fuzz-" + name + "-" + std::to_string(getpid());
}
