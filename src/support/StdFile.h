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

inline TFilePtr OpenStdFile(const std::string& path, const char* mode) {
  return TFilePtr(fopen(path.c_str(), mode));
}
