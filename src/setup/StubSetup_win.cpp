#include <windows.h>

#include "language/LangRes0.h"
#include "package/PackX.h"
#include "setup/InternetSetup.h"
#include "setup/Shortcuts.h"
#include "setup/StubSetup.h"
#include "setup/UnPack_win.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Launch_win.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/MainWindowParts.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

namespace {

HANDLE OpenFolder(const std::string& folder, DWORD share) {
  return CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// True when the path still names the folder the handle holds (same volume, same file id).
bool StillTheFolder(HANDLE held, const std::string& folder) {
  const TFileHandle now(OpenFolder(folder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return now && GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(now.Get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow && !(b.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a folder with everything in it; never a drive root.
void RemoveTree(const std::string& folder) {
  if (folder.size() < 4) return;
  DeleteDirTree(folder, true, nullptr);
}

// A folder this run made, held open from its creation to its removal: without delete
// sharing nobody can move it away and put a link or a folder of their own under its
// name, and the handle tells at removal whether the name still leads to the folder made.
class THeldFolder {
public:
  const std::string& Path() const { return path_; }
  // A fresh private folder under name (or a variant of it), held; false when none.
  bool Make(const std::string& name) {
    path_ = MakeFreshFolder(name);
    if (path_.empty()) return false;
    handle_.Reset(OpenFolder(path_, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (handle_) return true;
    RemoveDirectoryA(path_.c_str());  // still empty
    path_.clear();
    return false;
  }
  // Removes the folder with everything in it, unless its name now leads elsewhere.
  void Remove() {
    if (!path_.empty() && handle_ && !StillTheFolder(handle_.Get(), path_)) {
      // Someone else's folder or link under our name: whatever it holds is not ours.
      DbgPid() << " Temp folder was replaced, left alone: " << path_ << '\n';
    } else if (!path_.empty()) {
      handle_.Reset();  // the folder itself goes too
      RemoveTree(path_);
    }
    handle_.Reset();
    path_.clear();
  }

private:
  std::string path_;
  TFileHandle handle_;
};

THeldFolder g_tempSetupFolder;
bool g_tempSetupFolderMade = false;
std::string g_roomierRoot;
THeldFolder g_altFolder;

std::string WindowsTempFolder() {
  char buf[MAX_PATH + 1] = {};
  DWORD n = GetTempPathA(sizeof buf, buf);
  return TrailingBackslash(std::string(buf, n > MAX_PATH ? 0 : n), true);
}

uint16_t ExeDosTimeLow16() {
  TFileHandle h(CreateFileA(OwnExeName().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return 0;
  FILETIME w, local;
  WORD date = 0, time = 0;
  if (GetFileTime(h.Get(), nullptr, nullptr, &w) && FileTimeToLocalFileTime(&w, &local))
    FileTimeToDosDateTime(&local, &date, &time);
  return time;
}

void ProgressToBars(int event, int maximum) {
  DriveProgressBars(event, 0, maximum, 0, 1, nullptr);
}

// ---- The engine's run, one step each ----

// Pauses for a person's eye (none in a run that shows nothing) and waits for the engine.
constexpr int64_t kShowExtractingStatusMs = 1000;  // "Extracting Files..." before the bar moves
constexpr int64_t kShowFullBarMs = 1000;           // the full bar before the engine takes over
constexpr int64_t kEngineHandOverMs = 1000;        // the engine's window comes up as ours goes
constexpr int64_t kEngineDialogPollMs = 100;       // how often the engine's dialog is looked for
constexpr int64_t kEngineDialogSettleMs = 1000;    // after that dialog went: it removes the atom

// The shortcuts the engine may ask us to remove, read before it rewrites the file.
struct TEngineShortcuts {
  std::string startUp;
  std::string checkForUpdate;
};

TEngineShortcuts ReadEngineShortcuts(const TGFileInfo& self) {
  const std::string original = ExeDir() + self.OriginalFileName();
  return {ReadIniString(original, "UnInstall", "StartUpLink", ""),
          ReadIniString(original, "UnInstall", "CheckforNewUpdateLink", "")};
}

// Starts the engine. Its command line keeps the engine path unquoted, as engines expect
// it; the program goes in on its own as well, so a temp folder with blanks is safe.
TKernelHandle StartEngine(const std::string& program, const std::string& command,
                          bool foregroundOp, uint32_t* windowsError) {
  DbgPid() << " ==== WinExec(Engine.exe) >>" << command << "<<" << '\n';
  TLaunch launch;
  launch.program = program;
  launch.commandLine = command;
  launch.shown = foregroundOp;
  return StartProcess(launch, windowsError);
}

uint32_t WaitForEngine(const TKernelHandle& process) {
  const uint32_t code = WaitForProcess(process).exitCode;
  DbgPid() << " Engine exit code: " << code << '\n';
  return code;
}

// An engine may hand its work to a dialog that outlives its process.
void WaitForEngineDialog(const std::string& token) {
  const std::string dialogClass = kEngineDialogClass + token;
  bool seen = false;
  for (; FindWindowA(dialogClass.c_str(), nullptr); seen = true) Delay(0, kEngineDialogPollMs);
  // The dialog removes the run's atom as it closes, maybe just after its window went.
  if (seen) Delay(0, kEngineDialogSettleMs);
}

// True when the engine removed the run's atom; removes it otherwise.
bool TakeEngineAtom(const std::string& atomName) {
  const ATOM atom = GlobalFindAtomA(atomName.c_str());
  if (atom) GlobalDeleteAtom(atom);
  return atom == 0;
}

void RemoveShortcutIfAsked(const std::string& info, const char* key, const std::string& link) {
  if (ReadIniString(info, "NewSetup", key, "0") == "1" && !link.empty()) RemoveShortcut(link);
}

// Runs the engine to its end; the engine's exit code, or EngineNotStarted.
TRunOutcome LaunchEngine(const std::string& tempFolder, const std::string& engineEntry,
                         const std::string& params, bool foregroundOp, bool* removedAtom) {
  const TGFileInfo& self = StartupInfo();
  const std::string token = RunToken();
  const std::string command = EngineCommandLine(tempFolder, engineEntry, params, token,
                                                OwnExeName(), self.IsAutoUpdateProg());
  const TEngineShortcuts shortcuts = ReadEngineShortcuts(self);
  const std::string atomName = kEngineAtomPrefix + token;
  GlobalAddAtomA(atomName.c_str());

  uint32_t startError = 0;
  const TKernelHandle process =
      StartEngine(EngineProgramPath(tempFolder, engineEntry), command, foregroundOp, &startError);
  ShowMainWindow(TWindowShow::Hide);
  PauseForEye(kEngineHandOverMs);
  const TRunOutcome outcome = process ? EngineOutcome(WaitForEngine(process))
                                      : FailureOutcome(TOutcome::EngineNotStarted, startError);
  WaitForEngineDialog(token);
  const bool atomRemoved = TakeEngineAtom(atomName);
  if (removedAtom) *removedAtom = atomRemoved;
  // Only the installed agent's update reads its own product folder's files; a setup.exe
  // run from Downloads would take them from whatever lies beside it.
  if (atomRemoved && self.IsAutoUpdateProg()) {
    const std::string info = ExeDir() + self.InfoFileName();
    RemoveShortcutIfAsked(info, "RemoveStartUpShortcut", shortcuts.startUp);
    RemoveShortcutIfAsked(info, "RemoveCheckForNewUpdateShortcut", shortcuts.checkForUpdate);
  }
  return outcome;
}

// ---- Extraction, one step each ----

void ShowExtractionStatus(const TGFileInfo& info) {
  if (info.ShowActivityBar()) ShowMainActivityBar();
  SetStatusText(GetLangText(info, "s1"), GetLangFontName(info), GetLangCharset(info), GetLangFontSize(info));
}

TExtractPrompts PromptsOf(const TGFileInfo& info, const std::string& agentFileName) {
  TExtractPrompts prompts;
  prompts.agentFileName = agentFileName;
  prompts.progress = ProgressToBars;
  prompts.diskPrompt = GetLangText(info, "s8");
  prompts.title = GetLangText(info, "Attention");
  prompts.buttons = GetLangText(info, "BtnText");
  prompts.charset = GetLangCharset(info);
  return prompts;
}

// Tells the user why a package cannot be installed; nothing of it may run or stay.
void ReportBadPackage(const TGFileInfo& info, const TExtractResult& r, const std::string& folder) {
  std::string text = GetLangText(info, "s7");
  if (!r.damage.empty()) {
    DbgPid() << " Damaged package: " << r.damage << '\n';
    text += "<P><P>" + r.damage;
  }
  RemoveTree(TrailingBackslash(folder, false));
  MsgBoxError(0, text, GetLangText(info, "Error"), GetLangCharset(info),
              GetLangText(info, "BtnText"));
}

// The space question, when one is due; NoSpace or Cancelled when the user declines.
TRunOutcome AskAboutSpace(const std::string& folder, const TGFileInfo& info) {
  if (ConfirmTempSpace(folder, info)) return {};
  const bool shortOfSpace =
      static_cast<double>(info.SpaceRequired(folder)) >= DiskFreeBytes(folder);
  DbgPid() << " Setup declined at the space question" << '\n';
  return FailureOutcome(shortOfSpace ? TOutcome::NoSpace : TOutcome::Cancelled);
}

TRunOutcome ExtractThenLaunch(const std::string& tempFolder, const std::string& packagePath,
                              const TGFileInfo& info, const std::string& agentFileName,
                              const std::string& params, bool foregroundOp, bool* removedAtom) {
  const TExtractPrompts prompts = PromptsOf(info, agentFileName);
  if (foregroundOp) ShowMainWindow(TWindowShow::Forward);
  PauseForEye(kShowExtractingStatusMs);
  const TExtractResult r = ExtractPackage(packagePath, tempFolder, prompts, ForcePromptSetting());
  PauseForEye(kShowFullBarMs);
  const TRunOutcome extracted = ExtractionOutcome(r);
  DbgPid() << " Extraction: " << OutcomeName(extracted.what) << ", " << r.filesWritten
           << " files" << '\n';
  // A cut package is as bad as a damaged one: the user hears of it either way.
  if (r.damaged || r.cut || !r.checksumOk) ReportBadPackage(info, r, tempFolder);
  if (extracted.what != TOutcome::Done) return extracted;
  return LaunchEngine(tempFolder, r.engineEntry, params, foregroundOp, removedAtom);
}

}  // namespace

std::string MakeFreshFolder(const std::string& name) {
  std::string candidate = name;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (CreatePrivateFolder(candidate)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    DbgPid() << " Temp folder exists, not reused: " << candidate << '\n';
    candidate = name + "_" + std::to_string(RandomNumber(10000, 99999));
  }
  return "";
}

std::string RunToken() { return "_" + std::to_string(GetCurrentThreadId()); }

std::string TempSetupFolder() {
  if (!g_tempSetupFolderMade) {
    g_tempSetupFolderMade = true;
    if (!g_tempSetupFolder.Make(WindowsTempFolder() + "SETUP_" + std::to_string(ExeDosTimeLow16())))
      DbgPid() << " TempSetupFolder: none could be made" << '\n';
  }
  return g_tempSetupFolder.Path();
}

std::string MadeTempSetupFolder() { return g_tempSetupFolderMade ? g_tempSetupFolder.Path() : std::string(); }

void RemoveMadeTempSetupFolder() {
  g_tempSetupFolder.Remove();
  // A later run in this process (the agent's next update) makes a fresh one.
  g_tempSetupFolderMade = false;
}

bool ForcePromptSetting() {
  return ReadRegistryString(kForcePromptKey, "ForcePrompt", "0") == "1";
}

bool TempSpaceOk(const std::string& folder, const TGFileInfo& info) {
  return static_cast<double>(info.SpaceRequired(folder)) < DiskFreeBytes(folder) && IsFolder(folder);
}

bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& info) {
  std::string drive;
  if (!folder.empty()) drive = std::string(1, static_cast<char>(toupper(static_cast<unsigned char>(folder[0])))) + ":";
  const double required = static_cast<double>(info.SpaceRequired(folder));
  const double free = DiskFreeBytes(folder);
  std::string text;
  if (info.ShowTempNotice())
    text = GetLangText(info, "s2");
  if (required >= free)
    text = GetLangText(info, "s3");
  if (text.empty()) return true;
  text += GetLangText(info, "s4") + GetLangText(info, "s5") + GetLangText(info, "s6");
  text = ReplaceText(text, "<DRIVE>", drive);
  text = ReplaceText(text, "<SPACE_REQ>", FormatMegabytes(required));
  text = ReplaceText(text, "<SPACE_AVAIL>", FormatMegabytes(free));
  return MsgBoxConfirm(0, text, GetLangText(info, "Confirm"), 0, GetLangCharset(info),
                       GetLangText(info, "BtnText"));
}

bool FindRoomierTempDrive() {
  if (!g_roomierRoot.empty()) return true;
  double freeOf[3] = {0, 0, 0};
  const char letters[3] = {'C', 'D', 'E'};
  for (int i = 0; i < 3; ++i) {
    const std::string root = std::string(1, letters[i]) + ":\\";
    if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED) continue;
    const std::string temp = root + "TEMP";
    const bool tempExisted = IsFolder(temp);
    const std::string probe = tempExisted ? temp + "\\TEMP" + std::to_string(RandomNumber(10000, 100000)) : temp;
    CreateDirectoryA(probe.c_str(), nullptr);
    const std::string file = probe + "\\~aa.tmp";
    {
      TFileHandle h(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (h) WriteAll(h.Get(), "aa", 2);
    }
    if (IsFile(file)) freeOf[i] = DiskFreeBytes(probe);
    RemoveTree(probe);  // only the probe: an existing TEMP of the root stays
  }
  const char current = static_cast<char>(toupper(static_cast<unsigned char>(WindowsTempFolder()[0])));
  char best = current;
  double bestFree = 0;
  for (int i = 0; i < 3; ++i)
    if (freeOf[i] > bestFree) {
      best = letters[i];
      bestFree = freeOf[i];
    }
  if (best != current) {
    g_roomierRoot = std::string(1, best) + ":\\TEMP";
    if (IsFolder(g_roomierRoot)) g_roomierRoot += "\\TEMP";
  }
  return !g_roomierRoot.empty();
}

std::string AltTempFolder() {
  if (g_altFolder.Path().empty() && !g_roomierRoot.empty()) {
    // "C:\TEMP\TEMP_123" needs "C:\TEMP" when the root was made for the probe only.
    const std::string name = g_roomierRoot + "_" + std::to_string(RandomNumber(10000, 100000));
    size_t cut = name.find_last_of('\\');
    if (cut > 3) CreateDirectoryA(name.substr(0, cut).c_str(), nullptr);
    // Like the run's own folder: made fresh, never one that is there already, and held.
    g_altFolder.Make(name);
  }
  return g_altFolder.Path();
}

void RemoveAltTempFolder() {
  if (!g_roomierRoot.empty()) g_altFolder.Remove();
}

TRunOutcome ExtractAndLaunch(const std::string& tempFolderIn, const std::string& packagePath,
                             const std::string& agentFileName, const std::string& params,
                             bool foregroundOp, bool* engineRemovedAtom) {
  if (engineRemovedAtom) *engineRemovedAtom = false;
  std::string tempFolder = tempFolderIn;
  // The one descriptor of this package for the whole flow; a setup that extracts itself
  // uses the startup descriptor instead of reading its own file again.
  const bool self = SameText(packagePath, OwnExeName());
  const TGFileInfo ownRead = self ? TGFileInfo() : TGFileInfo(packagePath);
  const TGFileInfo& info = self ? StartupInfo() : ownRead;
  const TEyePausesOff unseen(!foregroundOp);  // a silent or background run: nobody looks
  ShowExtractionStatus(info);
  if (!TempSpaceOk(tempFolder, info) && FindRoomierTempDrive() && !AltTempFolder().empty())
    tempFolder = AltTempFolder();
  Dbg() << "========= ForegroundOp=" << BoolText(foregroundOp) << " ==========" << '\n';
  TRunOutcome outcome = foregroundOp ? AskAboutSpace(tempFolder, info) : TRunOutcome{};
  if (outcome.what == TOutcome::Done)
    outcome = ExtractThenLaunch(tempFolder, packagePath, info, agentFileName, params, foregroundOp,
                                engineRemovedAtom);
  RemoveAltTempFolder();
  return outcome;
}

TRunOutcome StartSetup(const TSetupRun& run) {
  StopMainTimer();
  // A silent run waits for nobody: its errors go to the debug stream, its exit code says it.
  if (run.silent) SetMsgBoxUnattended(true);
  const TEyePausesOff unseen(run.silent);
  const TGFileInfo& self = StartupInfo();
  TRunOutcome outcome;
  if (TempSetupFolder().empty()) {
    // Nothing may be extracted into a folder that is not this run's own.
    outcome = FailureOutcome(TOutcome::WriteFailed);
  } else if (self.IsInternetSetup()) {
    const TInternetSetupRun net{self,         run.exePath, run.params, run.silent, TempSetupFolder(),
                                MainWindowOwner(), SetStatusText};
    outcome = InternetSetup(net);
  } else {
    const std::string agentFile = self.CreateAgentCopy() ? self.AgentExeName() : "";
    outcome = ExtractAndLaunch(TempSetupFolder(), run.packagePath, agentFile, run.params, !run.silent);
  }
  RemoveMadeTempSetupFolder();
  return outcome;
}
