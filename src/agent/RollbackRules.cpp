// The portable rules of the update's rollback (agent/Rollback.h): the restore plan, the
// agent's own files, the room a copy takes, where the copy lies and the journal.
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "agent/Rollback.h"
#include "support/Utils.h"

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Windows names compare without regard to letter case.
using TByName = std::unordered_map<std::string, const TFolderEntry*>;
TByName ByName(const std::vector<TFolderEntry>& entries) {
  TByName out;
  // A later entry with the same upper-cased name replaces an earlier one, and the pointers point
  // into entries, which must outlive the map.
  for (const TFolderEntry& e : entries) out[Upper(e.name)] = &e;
  return out;
}

// "a\b\c.txt" has depth 2 and a top-level name has depth 0.
size_t Depth(const std::string& name) { return static_cast<size_t>(std::count(name.begin(), name.end(), '\\')); }

// The steps ordered by the depth of their names, deepest first or shallowest first,
// each depth in the steps' own order.
void AppendByDepth(std::vector<TRestoreStep>& plan, const std::vector<TRestoreStep>& steps, bool deepestFirst) {
  size_t most = 0;
  for (const TRestoreStep& s : steps) most = std::max(most, Depth(s.name));
  for (size_t i = 0; i <= most; ++i) {
    // With deepestFirst and a highest depth of 2, i = 0, 1, 2 visits depths 2, 1, 0; i never
    // exceeds most, so the subtraction cannot wrap.
    const size_t depth = deepestFirst ? most - i : i;
    for (const TRestoreStep& s : steps)
      if (Depth(s.name) == depth) plan.push_back(s);
  }
}

// A whole decimal number of at most 18 digits, optionally negative.
bool ParseWhole(const std::string& text, int64_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // Eighteen digits stay below the int64 limit, so the loop below cannot overflow; "-" alone and
  // "+5" are refused.
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  out = negative ? -v : v;
  return true;
}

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
  // "C:\" qualifies, while "C:" and "C:x" do not.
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
    // A link to a folder is not a tree, so the entries below it are not skipped.
    if (e.folder && !e.link) trees.push_back(key);
  }
  for (const TFolderEntry& e : now) {
    const std::string key = Upper(e.name);
    // Entries inside such a tree get no step of their own, because RemoveTree takes them with it.
    if (Below(key, trees)) continue;
    const auto old = was.find(key);
    const bool sameKind = old != was.end() && old->second->folder == e.folder && old->second->link == e.link;
    if (sameKind) continue;
    // This also removes entries whose kind changed, such as a file where the copy had a folder;
    // the copy pass then makes the folder again.
    removals.push_back({e.folder && !e.link ? TRestoreAction::RemoveTree : TRestoreAction::Remove, e.name});
  }
  for (const TFolderEntry& e : copy) {
    const auto cur = is.find(Upper(e.name));
    // An entry counts as there only when it is of the same kind; a file now standing where a link
    // was makes the link LostLink.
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
  std::vector<TRestoreStep> plan;
  // Removals go deepest first so that folders are emptied, folders are made shallowest first so
  // that parents exist, and files follow in the copy's order.
  AppendByDepth(plan, removals, true);
  AppendByDepth(plan, folders, false);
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
    // Worked sizes: 0 bytes takes 0, 1 byte takes 4096, 4096 takes 4096 and 4097 takes 8192; a
    // folder takes 4096 and a link nothing.
    total += e.folder ? kCluster : (e.size + kCluster - 1) / kCluster * kCluster;
  }
  return total;
}

bool RoomForCopy(int64_t needed, double freeBytes) {
  // With 100 MB needed, at least 116 MB must be free.
  return freeBytes >= static_cast<double>(needed) + static_cast<double>(kCopyReserveBytes);
}

std::string CopyFolderBeside(const std::string& productFolder) {
  std::string folder = productFolder;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!IsAbsoluteFolder(folder)) return "";
  // A drive root ("C:\") or a share's root ("\\server\share") has nothing beside it.
  const size_t cut = folder.find_last_of('\\');
  // A backslash left at the end means a drive root such as "C:\".
  if (cut == std::string::npos || cut + 1 >= folder.size()) return "";
  // "\\server\share" has three backslashes and so is a share root; "\\server\share\Prod" has four.
  if (folder[0] == '\\' && std::count(folder.begin(), folder.end(), '\\') < 4) return "";
  return folder + ".rollback";
}

bool IsCopyFolderOf(const std::string& copyFolder, const std::string& productFolder) {
  const std::string base = CopyFolderBeside(productFolder);
  if (base.empty() || copyFolder.size() < base.size() || !SameText(copyFolder.substr(0, base.size()), base))
    return false;
  const std::string rest = copyFolder.substr(base.size());
  // The rest is either empty or "_" followed by one to six digits: "Prod.rollback_12" passes,
  // while "Prod.rollback_" and "Prod.rollbackX" fail.
  return rest.empty() || (rest[0] == '_' && IsDigits(rest.substr(1)) && rest.size() <= 7);
}

std::string JournalText(const TRollbackJournal& j) {
  return std::string(kJournalHead) + "\r\nProductFolder=" + j.productFolder + "\r\nCopyFolder=" + j.copyFolder +
         "\r\nVersionOriginal=" + std::to_string(j.versionOriginal) + "\r\nProcessPath=" + j.processPath +
         "\r\nSetupFolder=" + j.setupFolder + "\r\n" + kJournalEnd + "\r\n";
}

bool ParseJournal(const std::string& text, TRollbackJournal& out) {
  TRollbackJournal j;
  std::string version;
  struct {
    const char* key;
    std::string* value;
    bool seen;
  } keys[] = {{"ProductFolder", &j.productFolder, false}, {"CopyFolder", &j.copyFolder, false},
              {"VersionOriginal", &version, false}, {"ProcessPath", &j.processPath, false},
              {"SetupFolder", &j.setupFolder, false}};
  bool head = false, end = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Key lines count only after the head and before End=1, since end is set before the key loop
    // runs on that line.
    if (line == kJournalHead) head = true;
    else if (line == kJournalEnd) end = true;
    const size_t eq = line.find('=');
    for (auto& k : keys)
      if (head && !end && eq != std::string::npos && line.compare(0, eq, k.key) == 0) {
        *k.value = line.substr(eq + 1);
        k.seen = true;
      }
  }
  if (!head || !end) return false;
  for (const auto& k : keys)
    if (!k.seen) return false;
  int64_t v = 0;
  // The version must be a whole number that fits in int32_t, because it is stored as
  // versionOriginal.
  if (!ParseWhole(version, v) || v < INT32_MIN || v > INT32_MAX) return false;
  j.versionOriginal = static_cast<int32_t>(v);
  if (!IsCopyFolderOf(j.copyFolder, j.productFolder)) return false;
  // out is written only on success; a refused text leaves it as it was.
  out = j;
  return true;
}

// Only "0" after trimming turns rollback off; "", "00" and "no" keep it on.
bool RollbackOnText(const std::string& value) { return TrimText(value) != "0"; }

int64_t RollbackRestartSecondsValue(const std::string& value) {
  int64_t seconds = 0;
  // "-5" or "abc" give the default of 10, "7200" is held at 3600 and "0" stays 0.
  if (!ParseWhole(TrimText(value), seconds) || seconds < 0) return kRollbackRestartSecondsDefault;
  return std::min(seconds, kRollbackRestartSecondsMost);
}
