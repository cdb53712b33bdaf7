// The vendor's files as the builder's manifest finds them, on Linux and Windows alike:
// paths written with either separator, a file's size and time, a folder's names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "/x", "\\x" and "C:..." are absolute.
bool IsAbsolute(const std::string& p);
// The path with the separators of the system the builder runs on.
std::string NativePath(std::string p);
// rel below dir, unless rel is absolute or dir empty; a trailing separator is dropped.
std::string JoinPath(const std::string& dir, const std::string& rel);
// The folder a file lies in ("." for a bare name).
std::string FolderOf(const std::string& path);

struct TSourceStat {
  bool exists = false, dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};
TSourceStat StatPath(const std::string& path);

// Names in a folder, without "." and "..", sorted so that the file table does not depend
// on the file system; false when the folder cannot be listed.
bool ListFolder(const std::string& dir, std::vector<std::string>& names);
