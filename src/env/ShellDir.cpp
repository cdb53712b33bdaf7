/*
 * Portable path helpers for the shell-folder code: a path's parent folder, and a path without its
 * last "32".
 */
#include "env/ShellDir.h"

#include "support/Utils.h"

std::string ParentFolder(const std::string& path, TLeadByteTest isLead) {
  // The trailing backslash is dropped first, so "C:\Users\me\" gives "C:\Users".
  const std::string p = TrailingBackslash(path, false, isLead);
  const size_t cut = LastBackslash(p, isLead);
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

std::string WithoutLast32(const std::string& path) {
  const size_t at = path.rfind("32");
  return at == std::string::npos ? path : path.substr(0, at) + path.substr(at + 2);
}
