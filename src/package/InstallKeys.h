// The keys of the engine's install file (melvox-install.ini) and where the reference
// engine puts each [Original] key in the saved update description. One table for both
// sides: the engine files the keys by it, and the builder refuses a key the engine would
// file where no agent reads it ("VersionOrignal=" ends up as a dead line, and the
// installed agent then never updates).
#pragma once
#include <cctype>
#include <cstddef>
#include <string>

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
