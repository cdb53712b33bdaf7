// A C stdio file that closes itself: the portable readers (package format, extraction,
// builder) open, use and close their files within one operation on every path.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

struct TFileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;

#ifdef _WIN32
// The ANSI file functions stop at MAX_PATH characters; a setup started from a deep folder
// must still read itself. Such paths are opened in their wide "\\?\" form.
FILE* OpenStdFileWin(const std::string& path, const char* mode);
#endif

inline TFilePtr OpenStdFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  return TFilePtr(OpenStdFileWin(path, mode));
#else
  return TFilePtr(fopen(path.c_str(), mode));
#endif
}
