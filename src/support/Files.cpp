/*
 * Pure string and arithmetic rules behind the Win32 file code: the folder to ask about free space,
 * the block size for chunked writes, and the self-deletion batch text. None of them touches the
 * file system.
 */
#include "support/Files.h"

#include <algorithm>

std::string DiskFreeQueryFolder(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.empty()) return p;
  // Only the first character is kept, uppercased: "c:" or "c" gives "C:\".
  if (p.size() < 3) {
    const char c = p[0];
    return std::string(1, (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c) + ":\\";
  }
  const size_t cut = p.find('\\', 3);
  return cut == std::string::npos ? p : p.substr(0, cut);
}

int64_t WriteBlockSize(int64_t size) {
  const int64_t tenth = std::min<int64_t>(size / 10, kWriteInOneAtMost);
  // Examples: a 50 MB file gives a tenth of 5 MB, capped to 1 MB. A 5000-byte file gives 500, so
  // 1024 is used. A 500-byte file is written in one 500-byte block.
  return tenth <= 1024 ? std::min<int64_t>(1024, size) : tenth;
}

std::string SelfDeleteScript(const std::string& exe, const std::string& folder,
                             const std::string& script, bool removeFolder,
                             const std::string& quote) {
  std::string s = ":START\r\n";
  s += "DEL " + quote + exe + quote + "\r\n";
  s += "IF exist " + quote + exe + quote + " GOTO START\r\n";
  if (removeFolder) s += "RD " + quote + folder + quote + "\r\n";
  s += "DEL " + quote + script + quote + "\r\n";
  return s;
}
