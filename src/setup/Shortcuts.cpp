#include "setup/Shortcuts.h"

#include <cctype>

#include "package/PackX.h"
#include "support/Utils.h"

namespace {

bool EndsWithLnk(const std::string& path) {
  return path.size() > 4 && SameText(path.substr(path.size() - 4), ".lnk");
}

bool IsAbsoluteDrivePath(const std::string& path) {
  return path.size() > 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '\\';
}

// The part below folder, or empty when path does not lie strictly inside it.
std::string PartBelow(const std::string& path, std::string folder) {
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (!IsAbsoluteDrivePath(folder + "\\x") || path.size() <= folder.size() + 1) return "";
  if (!SameText(path.substr(0, folder.size()), folder) || path[folder.size()] != '\\') return "";
  return path.substr(folder.size() + 1);
}

}  // namespace

bool IsRemovableShortcut(const std::string& link, const std::vector<std::string>& folders) {
  if (!IsAbsoluteDrivePath(link) || !EndsWithLnk(link) || link.find('/') != std::string::npos) return false;
  for (const std::string& folder : folders) {
    const std::string below = PartBelow(link, folder);
    // The entry-name rule refuses ".", "..", empty parts, streams, devices and
    // trailing dots or blanks in every part of what lies below the folder.
    if (!below.empty() && IsSafeEntryName(below)) return true;
  }
  return false;
}
