// The portable rules of the update's rollback (agent/Rollback.h): the restore plan, the
// agent's own files, the room a copy takes, where the copy lies and the journal.
#include <algorithm>
#include <cctype>
#include <map>

#include "agent/Rollback.h"
#include "support/Utils.h"

namespace {

std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Windows names compare without regard to letter case.
using TByName = std::map<std::string, const TFolderEntry*>;
TByName ByName(const std::vector<TFolderEntry>& entries) {
  TByName out;
  for (const TFolderEntry& e : entries) out[Upper(e.name)] = &e;
  return out;
}

size_t Depth(const std::string& name) { return static_cast<size_t>(std::count(name.begin(), name.end(), '\\')); }

// The entry is below one that is removed as a whole (a folder the update added).
bool Below(const std::string& upperName, const std::vector<std::string>& upperTrees) {
  for (const std::string& t : upperTrees)
    if (upperName.size() > t.size() && upperName.compare(0, t.size(), t) == 0 && upperName[t.size()] == '\\')
      return true;
  return false;
}

constexpr char kJournalHead[] = "[Rollback]";
constexpr char kJournalEnd[] = "End=1";

bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsAbsoluteFolder(const std::string& p) {
  const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\';
  const bool unc = p.size() > 2 && p[0] == '\\' && p[1] == '\\';
  return drive || unc;
}

}  // namespace

std::vector<TRestoreStep> RestorePlan(const std::vector<TFolderEntry>& copy, const std::vector<TFolderEntry>& now) {
  const TByName was = ByName(copy);
  const TByName is = ByName(now);
  std::vector<TRestoreStep> removals, folders, files;
  // A folder the update added goes as a whole; one of the copy's folders that is now a
  // file or a link is removed first and made again.
  std::vector<std::string> trees;
  for (const TFolderEntry& e : now) {
    const std::string key = Upper(e.name);
    const auto old = was.find(key);
    const bool sameKind = old != was.end() && old->second->folder == e.folder && old->second->link == e.link;
    if (sameKind) continue;
    if (e.folder && !e.link) trees.push_back(key);
  }
  for (const TFolderEntry& e : now) {
    const std::string key = Upper(e.name);
    if (Below(key, trees)) continue;
    const auto old = was.find(key);
    const bool sameKind = old != was.end() && old->second->folder == e.folder && old->second->link == e.link;
    if (sameKind) continue;
    removals.push_back({e.folder && !e.link ? TRestoreAction::RemoveTree : TRestoreAction::Remove, e.name});
  }
  for (const TFolderEntry& e : copy) {
    const auto cur = is.find(Upper(e.name));
    const bool there = cur != is.end() && cur->second->folder == e.folder && cur->second->link == e.link;
    if (e.link) {
      if (!there) files.push_back({TRestoreAction::LostLink, e.name});
    } else if (e.folder) {
      if (!there) folders.push_back({TRestoreAction::MakeFolder, e.name});
    } else if (!there || cur->second->size != e.size || cur->second->writeTime != e.writeTime) {
      files.push_back({TRestoreAction::Restore, e.name});
    } else {
      files.push_back({TRestoreAction::Compare, e.name});
    }
  }
  // Deepest first for removals, shallowest first for folders; otherwise the lists' order.
  std::stable_sort(removals.begin(), removals.end(),
                   [](const TRestoreStep& a, const TRestoreStep& b) { return Depth(a.name) > Depth(b.name); });
  std::stable_sort(folders.begin(), folders.end(),
                   [](const TRestoreStep& a, const TRestoreStep& b) { return Depth(a.name) < Depth(b.name); });
  std::vector<TRestoreStep> plan = removals;
  plan.insert(plan.end(), folders.begin(), folders.end());
  plan.insert(plan.end(), files.begin(), files.end());
  return plan;
}

bool IsAgentOwnFile(const std::string& name, const std::vector<std::string>& agentOwn) {
  for (const std::string& own : agentOwn)
    if (!own.empty() && SameText(name, own)) return true;
  return false;
}

int64_t CopyBytesNeeded(const std::vector<TFolderEntry>& entries) {
  constexpr int64_t kCluster = 4096;
  int64_t total = 0;
  for (const TFolderEntry& e : entries) {
    if (e.link) continue;
    total += e.folder ? kCluster : (e.size + kCluster - 1) / kCluster * kCluster;
  }
  return total;
}

bool RoomForCopy(int64_t needed, double freeBytes) {
  return freeBytes >= static_cast<double>(needed) + static_cast<double>(kCopyReserveBytes);
}

std::string CopyFolderBeside(const std::string& productFolder) {
  std::string folder = productFolder;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!IsAbsoluteFolder(folder)) return "";
  // A drive root ("C:\") or a share's root ("\\server\share") has nothing beside it.
  const size_t cut = folder.find_last_of('\\');
  if (cut == std::string::npos || cut + 1 >= folder.size()) return "";
  if (folder[0] == '\\' && std::count(folder.begin(), folder.end(), '\\') < 4) return "";
  return folder + ".rollback";
}

bool IsCopyFolderOf(const std::string& copyFolder, const std::string& productFolder) {
  const std::string base = CopyFolderBeside(productFolder);
  if (base.empty() || copyFolder.size() < base.size() || !SameText(copyFolder.substr(0, base.size()), base))
    return false;
  const std::string rest = copyFolder.substr(base.size());
  return rest.empty() || (rest[0] == '_' && IsDigits(rest.substr(1)) && rest.size() <= 7);
}

std::string JournalText(const TRollbackJournal& j) {
  return std::string(kJournalHead) + "\r\nProductFolder=" + j.productFolder + "\r\nCopyFolder=" + j.copyFolder +
         "\r\nVersionOriginal=" + std::to_string(j.versionOriginal) + "\r\nProcessPath=" + j.processPath +
         "\r\nSetupFolder=" + j.setupFolder + "\r\n" + kJournalEnd + "\r\n";
}

bool ParseJournal(const std::string& text, TRollbackJournal& out) {
  std::map<std::string, std::string> values;
  bool head = false, end = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kJournalHead) head = true;
    else if (line == kJournalEnd) end = true;
    const size_t eq = line.find('=');
    if (head && !end && eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!head || !end) return false;
  for (const char* key : {"ProductFolder", "CopyFolder", "VersionOriginal", "ProcessPath", "SetupFolder"})
    if (!values.count(key)) return false;
  const std::string& version = values["VersionOriginal"];
  const bool negative = !version.empty() && version[0] == '-';
  if (!IsDigits(negative ? version.substr(1) : version) || version.size() > 11) return false;
  const long long v = std::stoll(version);
  if (v < INT32_MIN || v > INT32_MAX) return false;
  TRollbackJournal j;
  j.productFolder = values["ProductFolder"];
  j.copyFolder = values["CopyFolder"];
  j.versionOriginal = static_cast<int32_t>(v);
  j.processPath = values["ProcessPath"];
  j.setupFolder = values["SetupFolder"];
  if (!IsCopyFolderOf(j.copyFolder, j.productFolder)) return false;
  out = j;
  return true;
}

bool RollbackOnText(const std::string& value) { return TrimText(value) != "0"; }

int64_t RollbackRestartSecondsValue(const std::string& value) {
  const std::string t = TrimText(value);
  if (!IsDigits(t) || t.size() > 12) return kRollbackRestartSecondsDefault;
  return std::min<int64_t>(std::stoll(t), kRollbackRestartSecondsMost);
}
