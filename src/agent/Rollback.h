// An update never leaves a broken product: before the update setup runs, the agent
// copies the product's folder into a private folder beside it and writes a journal that
// says an update is under way. When the setup fails, cannot start, or the product it
// leaves does not stay up after its restart, the folder is put back from the copy: files
// the update added go, changed and removed ones come back byte for byte with their dates.
// A success removes the copy and the journal; an agent that starts and finds a journal
// (it was killed, the machine lost power) puts the folder back before it probes.
//
//   UpdateSteps:  RoomForCopy -> end the product -> Take -> setup -> [Restore] -> restart
//                 -> ProductStayedUp? -> Discard or Restore
//   agent start:  TRecovery::Run (again at each tick while it cannot finish)
//
// The copy never follows a link (junction, symbolic link) and the restore never deletes
// outside the product folder, nor runs while a program of that folder or of the update
// setup's folder still runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- Portable rules ----

// One file, folder or link below the product folder.
struct TFolderEntry {
  std::string name;        // relative to the folder, "\" between parts: "sample\data.bin"
  bool folder = false;
  bool link = false;       // a reparse point: listed, never followed, never copied
  int64_t size = 0;
  uint64_t writeTime = 0;  // FILETIME as one number
};

// What the restore does to one name, in the order of the plan.
enum class TRestoreAction {
  Remove,      // a file or link the update added, or one in the way of a folder
  RemoveTree,  // a folder the update added (only what it holds; links in it are not followed)
  MakeFolder,  // a folder the update removed
  Restore,     // a file the update removed or changed (size or date): copied back
  Compare,     // same size and date: copied back only when its bytes differ
  LostLink,    // a link that was there and is gone: it cannot be made again, and is reported
};
struct TRestoreStep {
  TRestoreAction action;
  std::string name;
};
// The plan that turns the folder as it is now back into the copy: removals first (deepest
// names first, so a folder is empty when its turn comes), then folders, then files. A link
// that is still there as it was is left alone; so are the agent's own files (see below),
// which never appear in either list.
std::vector<TRestoreStep> RestorePlan(const std::vector<TFolderEntry>& copy, const std::vector<TFolderEntry>& now);

// The agent's own files in the product folder that change while it runs and so are
// neither copied nor put back: the running X_ copy, its log and the journal (names
// relative to the folder, letter case ignored).
bool IsAgentOwnFile(const std::string& name, const std::vector<std::string>& agentOwn);

// The bytes a copy of the entries takes on a disk: every file rounded up to whole 4 KB
// clusters, and one cluster for each folder.
int64_t CopyBytesNeeded(const std::vector<TFolderEntry>& entries);
// Room for the copy: what it takes and a reserve for the update setup itself (16 MB).
bool RoomForCopy(int64_t needed, double freeBytes);
constexpr int64_t kCopyReserveBytes = 16 * 1024 * 1024;

// The copy's folder name beside the product folder: "C:\Program Files\Prod" ->
// "C:\Program Files\Prod.rollback". Empty for a folder that is a drive root or not
// absolute, which cannot be copied beside itself.
std::string CopyFolderBeside(const std::string& productFolder);
// Whether a folder named in a journal is a copy of that product folder the agent can have
// made: its own name, or the name with "_" and a number that a fresh folder takes when
// the name is taken. A journal cannot make the restore read from, or delete, elsewhere.
bool IsCopyFolderOf(const std::string& copyFolder, const std::string& productFolder);

// The journal: written whole before the setup starts, removed after a success or a whole
// restore.
struct TRollbackJournal {
  std::string productFolder;     // the folder that is put back
  std::string copyFolder;        // where its copy is
  int32_t versionOriginal = 0;   // the version the update replaces
  std::string processPath;       // the product's program: the restore waits until it is gone
  std::string setupFolder;       // the update setup's folder: the same
};
std::string JournalText(const TRollbackJournal& j);
// False for a text that is not a whole journal (a key missing, a version that is no
// number, the closing line missing) or that names a copy folder not beside its product.
bool ParseJournal(const std::string& text, TRollbackJournal& out);

// [OriginalSetup] Rollback: on unless the value is "0".
bool RollbackOnText(const std::string& value);
// [OriginalSetup] RollbackRestartSeconds: how long the product must stay up after its
// restart for an update to count as good; absent or not a number: the default; 0 turns
// the check off; more than an hour is held at an hour.
int64_t RollbackRestartSecondsValue(const std::string& value);
constexpr int64_t kRollbackRestartSecondsDefault = 10;
constexpr int64_t kRollbackRestartSecondsMost = 3600;

// ---- Windows ----

class TSavedDescription;

// What one agent run remembers of putting an unfinished update back. At the agent's
// start, and at each tick while Run returns false, it finishes the restore of an update
// that never ended (the journal beside the agent).
class TRecovery {
public:
  // True when nothing is left to restore; false while the product or the setup still
  // runs or the restore could not be made whole (the journal stays, and the probe waits).
  bool Run();
  // A restore failed part-way: not tried again before the next start (every tick would
  // repeat the same failure), and nothing is probed meanwhile.
  void GiveUpForThisRun() { gaveUp_ = true; }

private:
  bool gaveUp_ = false;
  std::vector<std::string> told_;  // programs waited for, said once each (the tick asks every second)
};

// One update's copy of the product folder, for the cycle's steps.
class TRollback {
public:
  // The product folder is the saved description's TargetDir (the agent's folder when it
  // names none); the settings are read from it here, before the setup rewrites it. A
  // restore that fails part-way tells recovery.
  TRollback(const TSavedDescription& saved, const std::string& processPath, TRecovery& recovery);
  ~TRollback();
  TRollback(const TRollback&) = delete;
  TRollback& operator=(const TRollback&) = delete;

  // Before the product is ended: is there room for the copy on the product's drive?
  // Rollback off: always. False with the reason in Problem().
  bool RoomForCopy();
  // The product has ended: copies its folder and writes the journal. False (nothing left
  // behind, the reason in Problem()) when the copy cannot be made whole: the update must
  // not go on.
  bool Take(const std::string& setupFolder);
  // Why RoomForCopy or Take refused, for the user and the agent log.
  const std::string& Problem() const;
  // The setup failed or the product did not stay up: puts the folder back, restores
  // VersionOriginal and the saved description, and says so in the log and the debug
  // stream. False when the folder is not whole again (a program of it still runs, or the
  // restore failed part-way): the journal stays, and TRecovery finishes.
  bool Restore(const std::string& why);
  // Whether the restarted product is still running after the restart check time
  // (messages keep being dispatched meanwhile). process: its handle, null when it could
  // not be started. Always true with rollback off or the check time 0.
  bool ProductStayedUp(void* process);
  // The update is good: the copy and the journal go.
  void Discard();

private:
  struct TState;
  TState* state_;
};

