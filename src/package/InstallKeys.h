// The keys of the engine's install file (melvox-install.ini) and where the reference
// engine puts each [Original] key in the saved update description. One table for both
// sides: the engine files the keys by it, and the builder refuses a key the engine would
// file where no agent reads it ("VersionOrignal=" ends up as a dead line, and the
// installed agent then never updates).
#pragma once
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

// Keys of [Install] that the engine reads.
constexpr const char* kInstallKeys[] = {"ProductName", "TargetDir", "Agent", "OriginalFile"};

enum class TSavedKind { Text, Int64, Int32 };

struct TSavedKey {
  const char* name;
  const char* section;  // section of the saved update description
  TSavedKind kind;
};

// Keys of the saved update description that the agent reads, other than its texts.
constexpr TSavedKey kSavedDescriptionKeys[] = {
    {"ProbeSecondsInterval", "OriginalSetup", TSavedKind::Int64},
    {"ProbeSecondsLast", "OriginalSetup", TSavedKind::Int64},
    {"ReAskSecondsInterval", "OriginalSetup", TSavedKind::Int64},
    {"ReAskSecondsLast", "OriginalSetup", TSavedKind::Int64},
    {"VersionOriginal", "OriginalSetup", TSavedKind::Int32},
    {"Stamp", "OriginalSetup", TSavedKind::Int32},
    {"Rollback", "OriginalSetup", TSavedKind::Text},
    {"RollbackRestartSeconds", "OriginalSetup", TSavedKind::Int64},
    {"ProgramName", "OriginalSetup", TSavedKind::Text},
    {"TargetDir", "Directories", TSavedKind::Text},
    {"SharedDir", "Directories", TSavedKind::Text},
    {"AuxiliaryDir", "Directories", TSavedKind::Text},
    {"StartUpLink", "UnInstall", TSavedKind::Text},
    {"CheckforNewUpdateLink", "UnInstall", TSavedKind::Text},
    {"BtnText", "MsgBox", TSavedKind::Text},
    {"Error", "MsgBox", TSavedKind::Text},
    {"Confirm", "MsgBox", TSavedKind::Text},
    {"Attention", "MsgBox", TSavedKind::Text},
    {"CharSet", "MsgBox", TSavedKind::Int64},
    {"FontName", "MsgBox", TSavedKind::Text},
    {"FontSize", "MsgBox", TSavedKind::Int64},
};

// The agent's texts in [AutoUpdate]: s2 to s5, s11 to s24 and s31 to s35.
inline bool IsAgentTextKey(const std::string& key) {
  if (key.size() < 2 || key.size() > 3 || (key[0] != 's' && key[0] != 'S')) return false;
  if (key.find_first_not_of("0123456789", 1) != std::string::npos || key[1] == '0') return false;
  const int n = std::stoi(key.substr(1));
  return (n >= 2 && n <= 5) || (n >= 11 && n <= 24) || (n >= 31 && n <= 35);
}

// The known [Original] keys as one line for an error message.
inline std::string SavedKeyList() {
  std::string list;
  for (const TSavedKey& k : kSavedDescriptionKeys) list += std::string(list.empty() ? "" : ", ") + k.name;
  return list + ", the texts s2 to s5, s11 to s24 and s31 to s35, or Section.Key for any other section";
}

// The entry of a known key (letter case ignored), or nullptr.
inline const TSavedKey* FindSavedKey(const std::string& key) {
  for (const TSavedKey& k : kSavedDescriptionKeys) {
    const std::string name = k.name;
    if (name.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return &k;
  }
  return nullptr;
}

// ---- Files of an earlier version ----

// The copy of the install file that the engine keeps in the product folder: at the next
// update its [Files] list tells which files that version installed.
constexpr char kInstalledListName[] = "melvox-install.ini";

// A file name of a [Files] list as compared: "/" as "\", letter case ignored.
inline std::string InstalledNameKey(const std::string& name) {
  std::string key;
  for (char c : name) key += c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The files the previous version installed that this one does not carry, in the previous
// list's order: what an update removes. Only names of that list: a file the user made
// is never among them.
inline std::vector<std::string> ObsoleteFiles(const std::vector<std::string>& previous,
                                              const std::vector<std::string>& current) {
  std::vector<std::string> keep, out;
  for (const std::string& c : current) keep.push_back(InstalledNameKey(c));
  for (const std::string& p : previous) {
    const std::string key = InstalledNameKey(p);
    if (!key.empty() && std::find(keep.begin(), keep.end(), key) == keep.end() &&
        std::find_if(out.begin(), out.end(), [&](const std::string& o) { return InstalledNameKey(o) == key; }) ==
            out.end())
      out.push_back(p);
  }
  return out;
}

// The folders that held those files (docs\en\a.txt gives docs\en, then docs), deepest
// first: each is removed after them when nothing else is left in it.
inline std::vector<std::string> FoldersOfObsoleteFiles(const std::vector<std::string>& obsolete) {
  std::vector<std::string> out;
  for (const std::string& f : obsolete) {
    std::string name = f;
    for (char& c : name)
      if (c == '/') c = '\\';
    for (size_t cut = name.find_last_of('\\'); cut != std::string::npos && cut > 0;
         cut = name.find_last_of('\\', cut - 1)) {
      const std::string folder = name.substr(0, cut);
      if (std::find_if(out.begin(), out.end(), [&](const std::string& o) {
            return InstalledNameKey(o) == InstalledNameKey(folder);
          }) == out.end())
        out.push_back(folder);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
  });
  return out;
}
