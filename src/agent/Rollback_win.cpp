// The Windows side of the update's rollback (agent/Rollback.h): listing, copying and
// putting back the product folder, the journal beside the agent, and the checks that no
// program of the product or of the setup still runs.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <vector>

#include "agent/AgentFetch.h"
#include "agent/Process.h"
#include "agent/Rollback.h"
#include "package/PackX.h"
#include "setup/StubSetup.h"
#include "setup/UpdateInfo.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {


// How long an update's restore waits for the programs of the product and of its setup
// to end before it leaves the work to the next tick.
constexpr DWORD kRestoreWaitMs = 30000;
constexpr int64_t kPollMs = 200;

void Say(const std::string& text) {
  DbgPid() << " Rollback: " << text << '\n';
  AgentLog("Rollback: " + text);
}

std::string Folder(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// The journal lies beside the agent, named after its saved description:
// "product.original" -> "product.journal".
std::string JournalPath() {
  std::string path = AgentSavedPath();
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('\\');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + ".journal";
}

// The product folder: TargetDir of the saved description, else the agent's folder.
std::string ProductFolderOf(const TSavedDescription& saved) {
  const std::string target = TrimText(saved.TargetDir());
  return Folder(target.empty() ? ExeDir() : target);
}

// The agent's own files, relative to the product folder (see IsAgentOwnFile).
std::vector<std::string> AgentOwnFiles(const std::string& productFolder) {
  const std::string root = TrailingBackslash(productFolder, true);
  std::vector<std::string> out;
  for (const std::string& path : {OwnExeName(), AgentLogFileName(), JournalPath(), JournalPath() + ".part"}) {
    if (path.size() > root.size() && SameText(path.substr(0, root.size()), root))
      out.push_back(path.substr(root.size()));
  }
  return out;
}

uint64_t Time64(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Every file, folder and link below root, links never followed; false when a folder
// cannot be read (a copy made from such a listing would not be whole).
bool ListFolder(const std::string& root, const std::string& below, const std::vector<std::string>& agentOwn,
                std::vector<TFolderEntry>& out) {
  WIN32_FIND_DATAA fd;
  const std::string dir = below.empty() ? root : root + "\\" + below;
  TFindHandle find(FindFirstFileA((dir + "\\*").c_str(), &fd));
  if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    TFolderEntry e;
    e.name = below.empty() ? name : below + "\\" + name;
    if (IsAgentOwnFile(e.name, agentOwn)) continue;
    e.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    e.size = (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    e.writeTime = Time64(fd.ftLastWriteTime);
    out.push_back(e);
    if (e.folder && !e.link && !ListFolder(root, e.name, agentOwn, out)) return false;
  } while (FindNextFileA(find.Get(), &fd));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Whether every folder between root and the name is a plain folder: a write or delete
// there cannot pass through a link to somewhere outside the product folder.
bool StaysInside(const std::string& root, const std::string& name) {
  return PlainFoldersOnPath(root, name) && IsSafeEntryName(name);
}

// Copies one file with its date and attributes over whatever is at to.
bool CopyOne(const std::string& from, const std::string& to) {
  const DWORD a = GetFileAttributesA(to.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
    SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// Whether two files hold the same bytes, read in pieces.
bool SameBytes(const std::string& a, const std::string& b) {
  const TFileHandle ha(CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  const TFileHandle hb(CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!ha || !hb) return false;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (;;) {
    DWORD nx = 0, ny = 0;
    if (!ReadFile(ha.Get(), x.data(), static_cast<DWORD>(x.size()), &nx, nullptr) ||
        !ReadFile(hb.Get(), y.data(), static_cast<DWORD>(y.size()), &ny, nullptr) || nx != ny)
      return false;
    if (nx == 0) return true;
    if (memcmp(x.data(), y.data(), nx) != 0) return false;
  }
}

bool Under(const std::string& path, const std::string& folder) {
  const std::string root = TrailingBackslash(folder, true);
  return folder.size() > 3 && path.size() > root.size() && SameText(path.substr(0, root.size()), root);
}

// The image of a program other than this one that runs from one of the folders, or is
// one of the programs named; empty when none does.
std::string ProgramRunningFrom(const std::vector<std::string>& folders) {
  std::vector<DWORD> ids(1024);
  DWORD bytes = 0;
  while (EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes) &&
         bytes == ids.size() * sizeof(DWORD))
    ids.resize(ids.size() + 1024);
  ids.resize(bytes / sizeof(DWORD));
  for (DWORD id : ids) {
    if (id == 0 || id == GetCurrentProcessId()) continue;
    const std::string image = ProcessImagePath(id);
    for (const std::string& f : folders)
      if (!f.empty() && (Under(image, f) || SameText(image, f))) return image;
  }
  return "";
}

bool WriteJournal(const TRollbackJournal& j) { return WriteWholeFile(JournalPath(), JournalText(j)); }

// A private folder held open from its making to its removal: nobody can move it away and
// put a link or a folder of their own under its name meanwhile.
HANDLE HoldFolder(const std::string& folder) {
  return CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Puts the product folder back from the copy; true when it is whole again.
bool RestoreFolder(const TRollbackJournal& j) {
  const DWORD start = GetTickCount();
  const std::string root = j.productFolder;
  const std::vector<std::string> own = AgentOwnFiles(root);
  std::vector<TFolderEntry> copy, now;
  if (!ListFolder(j.copyFolder, "", {}, copy)) {
    Say("the copy " + j.copyFolder + " cannot be read - " + LastErrorText());
    return false;
  }
  if (!IsFolder(root)) CreateDirectoryA(root.c_str(), nullptr);
  if (!ListFolder(root, "", own, now)) {
    Say("the product folder " + root + " cannot be read - " + LastErrorText());
    return false;
  }
  int failed = 0, restored = 0, removed = 0;
  for (const TRestoreStep& step : RestorePlan(copy, now)) {
    const std::string to = root + "\\" + step.name;
    const std::string from = j.copyFolder + "\\" + step.name;
    bool ok = StaysInside(root, step.name);
    if (ok) {
      switch (step.action) {
        case TRestoreAction::Remove: {
          SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
          // A folder link goes as a folder (the link only, never what it leads to).
          const DWORD a = GetFileAttributesA(to.c_str());
          ok = (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) ? RemoveDirectoryA(to.c_str())
                                                                                 : DeleteFileA(to.c_str());
          removed += ok;
          break;
        }
        case TRestoreAction::RemoveTree:
          ok = DeleteDirTree(to, true, nullptr);
          removed += ok;
          break;
        case TRestoreAction::MakeFolder:
          ok = CreateDirectoryA(to.c_str(), nullptr) || IsFolder(to);
          break;
        case TRestoreAction::Compare:
          if (SameBytes(from, to)) break;
          [[fallthrough]];
        case TRestoreAction::Restore:
          ok = CopyOne(from, to);
          restored += ok;
          break;
        case TRestoreAction::LostLink:
          Say("a link cannot be made again: " + to);
          break;
      }
    }
    if (!ok) {
      ++failed;
      Say("could not put back " + to + " - " + LastErrorText());
    }
  }
  Say(std::to_string(restored) + " files put back, " + std::to_string(removed) + " removed in " +
      std::to_string(GetTickCount() - start) + " ms" + (failed ? ", " + std::to_string(failed) + " failed" : ""));
  return failed == 0;
}

// After a whole restore: the version the update replaced, the copy and the journal go.
void FinishRestore(const TRollbackJournal& j) {
  TSavedDescription(AgentSavedPath()).SetVersionOriginal(j.versionOriginal);
  // The journal first: a copy without a journal is only litter, a journal without its
  // copy would stop every later probe.
  DeleteFileA(JournalPath().c_str());
  DeleteDirTree(j.copyFolder, true, nullptr);
  Say(j.productFolder + " is as it was before the update (version " + std::to_string(j.versionOriginal) + ")");
}

}  // namespace

struct TRollback::TState {
  bool on = true;
  int64_t restartSeconds = kRollbackRestartSecondsDefault;
  TRollbackJournal journal;
  std::vector<TFolderEntry> entries;  // measured by RoomForCopy
  bool measured = false;
  bool taken = false;
  TFileHandle held;
  std::string problem;
  TRecovery* recovery = nullptr;
};

TRollback::TRollback(const TSavedDescription& saved, const std::string& processPath, TRecovery& recovery)
    : state_(new TState) {
  state_->recovery = &recovery;
  state_->on = RollbackOnText(saved.RollbackText());
  state_->restartSeconds = RollbackRestartSecondsValue(saved.RollbackRestartSecondsText());
  state_->journal.productFolder = ProductFolderOf(saved);
  state_->journal.versionOriginal = saved.VersionOriginal();
  state_->journal.processPath = NormalizeProcessPath(processPath);
  if (!state_->on) Say("off (Rollback=0): the update runs without a copy of " + state_->journal.productFolder);
}

TRollback::~TRollback() { delete state_; }

const std::string& TRollback::Problem() const { return state_->problem; }

bool TRollback::RoomForCopy() {
  TState& s = *state_;
  if (!s.on) return true;
  const std::string& folder = s.journal.productFolder;
  const std::string beside = CopyFolderBeside(folder);
  s.entries.clear();
  if (beside.empty() || !IsFolder(folder) || !ListFolder(folder, "", AgentOwnFiles(folder), s.entries)) {
    s.problem = "<B>The update was not installed: the product's folder cannot be copied.</B><P>" + folder + " - " +
                (beside.empty() ? "not a folder of its own" : LastErrorText()) + "<P>Nothing was changed.";
    return false;
  }
  const int64_t needed = CopyBytesNeeded(s.entries);
  const double freeBytes = DiskFreeBytes(ExtractFilePath(beside));
  if (!::RoomForCopy(needed, freeBytes)) {
    s.problem = "<B>The update was not installed: there is no room for a copy of the product.</B><P>A copy of " +
                folder + " takes " + std::to_string(needed) + " bytes (and " + std::to_string(kCopyReserveBytes) +
                " for the setup); its drive has " + std::to_string(static_cast<int64_t>(freeBytes)) +
                " bytes free.<P>Nothing was changed.";
    return false;
  }
  s.measured = true;
  return true;
}

bool TRollback::Take(const std::string& setupFolder) {
  TState& s = *state_;
  if (!s.on) return true;
  if (!s.measured && !RoomForCopy()) return false;
  const DWORD start = GetTickCount();
  TRollbackJournal& j = s.journal;
  j.setupFolder = Folder(setupFolder);
  // Listed again: the product has ended since the room was measured, and may have
  // written its files on the way out.
  std::vector<TFolderEntry> entries;
  const bool listed = ListFolder(j.productFolder, "", AgentOwnFiles(j.productFolder), entries);
  j.copyFolder = listed ? MakeFreshFolder(CopyFolderBeside(j.productFolder)) : "";
  if (!j.copyFolder.empty()) s.held.Reset(HoldFolder(j.copyFolder));
  bool ok = listed && !j.copyFolder.empty() && s.held;
  int64_t bytes = 0;
  int files = 0;
  std::string why = listed ? (j.copyFolder.empty() || !s.held ? CopyFolderBeside(j.productFolder) + " - " + LastErrorText() : "")
                           : j.productFolder + " - " + LastErrorText();
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const TFolderEntry& e = entries[i];
    if (e.link) continue;  // never followed; the restore leaves it as it is
    const std::string from = j.productFolder + "\\" + e.name, to = j.copyFolder + "\\" + e.name;
    ok = e.folder ? CreateDirectoryA(to.c_str(), nullptr) != FALSE : CopyFileA(from.c_str(), to.c_str(), TRUE) != FALSE;
    if (!ok) why = from + " - " + LastErrorText();
    if (!e.folder) bytes += e.size, ++files;
  }
  if (ok && !(ok = WriteJournal(j))) why = JournalPath() + " - " + LastErrorText();
  if (!ok) {
    s.problem = "<B>The update was not installed: no whole copy of the product could be made.</B><P>" + why +
                "<P>Nothing was changed.";
    s.held.Reset();
    if (!j.copyFolder.empty()) DeleteDirTree(j.copyFolder, true, nullptr);
    return false;
  }
  s.taken = true;
  Say("copied " + std::to_string(files) + " files, " + std::to_string(bytes) + " bytes of " + j.productFolder +
      " to " + j.copyFolder + " in " + std::to_string(GetTickCount() - start) + " ms");
  return true;
}

bool TRollback::Restore(const std::string& why) {
  TState& s = *state_;
  if (!s.taken) return true;
  s.taken = false;
  Say("the update failed (" + why + "); putting " + s.journal.productFolder + " back");
  const DWORD start = GetTickCount();
  const std::vector<std::string> folders = {s.journal.productFolder, s.journal.setupFolder, s.journal.processPath};
  std::string running;
  while (!(running = ProgramRunningFrom(folders)).empty() && GetTickCount() - start < kRestoreWaitMs)
    Delay(0, kPollMs);
  if (!running.empty()) {
    Say(running + " still runs: the folder is put back when it has ended (the journal stays)");
    return false;
  }
  s.held.Reset();
  if (!RestoreFolder(s.journal)) {
    Say("the restore of " + s.journal.productFolder + " is not whole; the journal stays and the next start tries again");
    s.recovery->GiveUpForThisRun();
    return false;
  }
  FinishRestore(s.journal);
  return true;
}

bool TRollback::ProductStayedUp(void* process) {
  TState& s = *state_;
  if (!s.on || !s.taken || s.restartSeconds == 0) return true;
  if (!process) {
    Say("the product could not be started again after the update");
    return false;
  }
  const DWORD start = GetTickCount();
  const DWORD limit = static_cast<DWORD>(s.restartSeconds * 1000);
  while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    if (GetTickCount() - start >= limit) return true;
    Delay(0, kPollMs);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  Say("the product ended within " + std::to_string(s.restartSeconds) + " s of its restart (exit code " +
      std::to_string(code) + ")");
  return false;
}

void TRollback::Discard() {
  TState& s = *state_;
  if (!s.taken) return;
  s.taken = false;
  s.held.Reset();
  DeleteFileA(JournalPath().c_str());
  DeleteDirTree(s.journal.copyFolder, true, nullptr);
  Say("the update is good; the copy " + s.journal.copyFolder + " is removed");
}

bool TRecovery::Run() {
  const std::string path = JournalPath();
  if (!IsFile(path)) return true;
  if (gaveUp_) return false;
  std::string text;
  TRollbackJournal j;
  if (!ReadFilePart(path, 64 * 1024, text, 0) || !ParseJournal(text, j)) {
    Say("the journal " + path + " is not whole or names no copy beside its product; left for a person to look at");
    return true;
  }
  // Only this agent's product is ever put back: the folder its saved description names, or
  // its own when a setup cut off mid-write left that description empty.
  const std::string product = ProductFolderOf(TSavedDescription(AgentSavedPath()));
  if (!SameText(j.productFolder, product) && !SameText(j.productFolder, Folder(ExeDir()))) {
    Say("the journal " + path + " names " + j.productFolder + ", not this agent's product; left for a person to look at");
    return true;
  }
  if (!IsFolder(j.copyFolder)) {
    Say("the journal names the copy " + j.copyFolder + ", which is gone; nothing can be put back");
    DeleteFileA(path.c_str());
    return true;
  }
  const std::string running = ProgramRunningFrom({j.productFolder, j.setupFolder, j.processPath});
  if (!running.empty()) {
    if (std::find(told_.begin(), told_.end(), running) == told_.end()) {
      told_.push_back(running);
      Say("an update did not finish; waiting for " + running + " to end");
    }
    return false;
  }
  Say("an update did not finish; putting " + j.productFolder + " back from " + j.copyFolder);
  if (!RestoreFolder(j)) {
    Say("the restore of " + j.productFolder + " is not whole; the journal stays and the next start tries again");
    gaveUp_ = true;
    return false;
  }
  FinishRestore(j);
  return true;
}
