/*
 * Gives the builder one view of paths and folders on Linux and Windows: backslashes become slashes
 * off Windows, joins drop trailing separators, and stat and folder listing hide the system calls
 * behind TSourceStat and a sorted name list. A failed stat yields a TSourceStat with exists false.
 */
#include "builder/SourceFiles.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

bool IsAbsolute(const std::string& p) {
  // A colon as second character counts on every system, so "C:x" is absolute even on Linux.
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

std::string NativePath(std::string p) {
#ifndef _WIN32
  std::replace(p.begin(), p.end(), '\\', '/');
#endif
  return p;
}

std::string JoinPath(const std::string& dir, const std::string& rel) {
  std::string r = NativePath(rel);
  // "payload/" names the folder too (and stat on Windows refuses the trailing separator).
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\') && r[r.size() - 2] != ':') r.pop_back();
  if (IsAbsolute(r) || dir.empty()) return r;
  return dir + "/" + r;
}

TSourceStat StatPath(const std::string& path) {
  TSourceStat s;
#ifdef _WIN32
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return s;
  s.dir = (st.st_mode & _S_IFDIR) != 0;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.dir = S_ISDIR(st.st_mode);
#endif
  s.exists = true;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime = static_cast<int64_t>(st.st_mtime);
  return s;
}

bool ListFolder(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
#ifdef _WIN32
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do names.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
#else
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
#endif
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  // Byte order, so one folder lists the same way on every file system.
  std::sort(names.begin(), names.end());
  return true;
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const size_t cut = path.find_last_of("/\\");
#else
  // The replacement keeps every position, so cut is valid for the unreplaced path; "/x" gives an
  // empty folder.
  const size_t cut = NativePath(path).find_last_of('/');  // either separator
#endif
  return cut == std::string::npos ? "." : path.substr(0, cut);
}
