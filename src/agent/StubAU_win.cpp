// The update cycle of the X_ copy: one tick a second decides whether to probe; a probe
// fetches the update description, tests it and performs the update (or the notice).
#include "agent/StubAU.h"

#include <windows.h>

#include <algorithm>

#include "agent/AutoInform.h"
#include "agent/Process.h"
#include "env/MelvoxBridge.h"
#include "language/LangRes0.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "setup/InternetSetup.h"
#include "setup/StubSetup.h"
#include "setup/UpdateInfo.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/MainWindowParts.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

namespace {

// Test mode points the agent, which runs with administrator rights, at another folder
// of updates: only what the user cannot write without those rights may switch it on.
constexpr char kTestModeKey[] = "HKEY_LOCAL_MACHINE\\Software\\Lorvane\\Melvox\\AutoUpdate";
constexpr DWORD kTestModeReadEveryMs = 30000;

// Notification codes for the status listener: value 1 at the start of a phase, 2 at its end.
constexpr int kNotifyInfoFetch = 40;
constexpr int kNotifyFileFetch = 41;
constexpr int kNotifySetupRun = 42;

enum TKind : int { kInfoFile = 1, kUpdateFile = 2, kInformFile = 3 };
enum TRunMode : int { kBackground = 0, kManualRunning = 1, kManualRequested = 2 };

bool g_testMode = false;
std::string g_testFolder;
DWORD g_testModeReadTick = 0;
int g_agentState = 0;
int g_runMode = kBackground;
int32_t g_quitCountdown = -1;
int32_t g_timerCount = -3;
bool g_probingEnabled = true;
bool g_forceProbe = false;
bool g_justFetch = false;
bool g_tickBusy = false;
bool g_updateFailed = false;

// How the last PerformAutoUpdate ended, beyond its boolean.
enum class TUpdateEnd { Installed, NothingToDo, Declined, Failed };
TUpdateEnd g_lastUpdateEnd = TUpdateEnd::NothingToDo;

std::string SavedPath() { return SavedDescriptionPath(OwnExeName(), StartupInfo()); }
std::string InfoPath() { return UpdateDescriptionPath(OwnExeName(), StartupInfo()); }
TSavedDescription Saved() { return TSavedDescription(SavedPath()); }
TUpdateDescription Description() { return TUpdateDescription(InfoPath()); }

// ---- Boxes with the looks of [MsgBox] ----

void ErrorBox(intptr_t mode, const std::string& text) {
  const TAgentMsgBox look = GetAgentMsgBox(SavedPath());
  MsgBoxError(mode, text, look.error, look.charset, look.btnText);
}

void AttentionBox(intptr_t mode, const std::string& text) {
  const TAgentMsgBox look = GetAgentMsgBox(SavedPath());
  MsgBoxAttention(mode, text, look.attention, 0, look.charset, look.btnText);
}

bool ConfirmBox(intptr_t mode, const std::string& text) {
  const TAgentMsgBox look = GetAgentMsgBox(SavedPath());
  return MsgBoxConfirm(mode, text, look.confirm, 0, look.charset, look.btnText);
}

void ShowStubWindow(bool show) {
  if (MainWindow()) ShowWindow(MainWindow(), show ? SW_SHOW : SW_HIDE);
}

void Marker(const char* text) { DbgPid() << " ==== " << text << " ====" << '\n'; }

// ---- DownloadFileAU, one step each ----

// Replaces the target with the data in one step: a reader never meets half a file, and
// a failed write leaves the old file as it was.
bool WriteWholeFile(const std::string& target, const std::string& data) {
  const std::string part = target + ".part";
  if (!WriteFileData(part, data, 0, false, nullptr)) {
    DeleteFileA(part.c_str());
    return false;
  }
  if (!MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(part.c_str());
    return false;
  }
  return true;
}

// Ten steps 300 ms apart, so that a copy from a folder shows as a transfer too.
void ShowFolderCopyProgress() {
  DriveProgressBars(0, 0, 10, 0, 1, nullptr);
  for (int i = 0; i < 10; ++i) {
    DriveProgressBars(1, 0, 10, i + 1, 1, nullptr);
    Delay(0, 300);
  }
  DriveProgressBars(0, 0, 0, 0, 1, nullptr);
}

void FetchFromFolder(const std::string& source, const std::string& target, int kind, bool visible,
                     std::string& content, std::string& error) {
  if (kind == kInfoFile) {
    if (!ReadFilePart(source, 0, content, 0)) content.clear();
    return;
  }
  // Update and inform files are copied in pieces (an update may be larger than this
  // process can hold at once), under a name of their own until complete.
  const int64_t size = FileSizeByName(source);
  if (size <= 0) return;  // nothing to copy: "File Not Found" follows
  const std::string part = target + ".part";
  if (!CopyFileStart(source, size, part, "") || !MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(part.c_str());
    error = target + " --- Error writing file";
    return;
  }
  if (visible) ShowFolderCopyProgress();
}

void FetchFromWeb(const std::string& location, const std::string& name, const std::string& target,
                  std::string& source, std::string& content, std::string& error) {
  Delay(0, 500);
  source = location + "/" + name;
  SetDownloadAbort(false);
  const uintptr_t parent = g_runMode == kManualRunning ? reinterpret_cast<uintptr_t>(MainWindow()) : 0;
  DownloadFile(parent, source, target, content, &GetProgressReporter(), error);
  Delay(0, 500);
}

// Why a fetched file does not match the SHA-256 its description names, or empty when
// it does or when no SHA-256 is named (descriptions of older builders name none; an agent
// with a public key has already refused a description without one).
std::string PayloadHashProblem(const std::string& target, const std::string& expected) {
  if (expected.empty()) return "";
  std::string actual, why;
  if (!IsSha256Text(expected)) why = "the update description names a damaged SHA-256";
  else if (!Sha256File(target, actual, why)) why = "its SHA-256 could not be computed: " + why;
  else if (!SameSha256(actual, expected)) why = "SHA-256 " + actual + " is not the " + expected + " announced";
  if (why.empty()) return "";
  DbgPid() << " DownloadFileAU: refused " << target << ": " << why << '\n';
  return ExtractFileName(target) + " was refused: " + why + ".";
}

// Why a fetched update file must not run, or empty when it may: it is a package of this
// product (its token is the agent's own) of about the size announced. A cut file has no
// trailer and so no token; an agent without a token accepts no file at all.
std::string UpdateFileProblem(const std::string& target) {
  const TGFileInfo fetched(target);
  const std::string own = StartupInfo().UpdateToken(true);
  if (!fetched.HasPackage() || own.empty() || fetched.UpdateToken(true) != own)
    return "Bad Secret Token!";
  const TUpdateDescription d = Description();
  if (!UpdateFileSizeOk(FileSizeByName(target), d.SizeOfUpdateFile()))
    return UpdateOfferReason(kAUSizeError);
  return PayloadHashProblem(target, d.SHA256OfUpdateFile());
}

// The inform file carries the agent's token in its header.
std::string InformFileProblem(const std::string& target) {
  std::string text;
  if (!ReadFilePart(target, 0, text, 0) || !InformTokenMatches(text, StartupInfo().UpdateToken(true)))
    return "Bad Secret Token!";
  return PayloadHashProblem(target, Description().SHA256OfInformFile());
}

// ---- Where fetched files go ----

// The folder this probe fetches update and inform files into, made fresh inside the run's
// private folder: a fetched file never lands on, or deletes, anything that was there,
// least of all a file of the product ("NameOfUpdateFile=MelvoxDemo.exe").
std::string g_fetchFolder;
// The fetched update or inform file, held unchanged from its checks to the end of its use.
std::string g_fetchedPath;
TFileHandle g_fetchedHold;

std::string FetchFolder() {
  if (g_fetchFolder.empty() && !TempSetupFolder().empty())
    g_fetchFolder = MakeFreshFolder(TempSetupFolder() + "\\DL_" + RandomNumberText(10000, 99999));
  return g_fetchFolder;
}

// Lets go of what this probe fetched, and removes the run's private folder holding it.
void EndFetches() {
  g_fetchedHold.Reset();
  g_fetchedPath.clear();
  g_fetchFolder.clear();
  RemoveMadeTempSetupFolder();
}

// ---- Signed update descriptions (a package that carries a public key) ----

// The signature lies beside the description: its address + ".sig", read from the same
// folder or fetched from the same server. Empty when there is none.
std::string FetchSignatureText(const std::string& source, bool fromFolder) {
  const std::string sigSource = source + kSignatureSuffix;
  std::string text, error;
  if (fromFolder) {
    if (!ReadFilePart(sigSource, 0, text, 0)) text.clear();
    return text;
  }
  DownloadFile(0, sigSource, "", text, nullptr, error);
  return error.empty() ? text : std::string();
}

// Why a keyed agent must not act on the fetched description, empty when it may: it is
// signed with the package's key, it is not older than the installed version (an old
// signed description replayed by a mirror), and it names the SHA-256 of the file it
// announces (the signature then covers that file too).
// staged is the fetched text written to a file of the probe's own: read as the agent
// reads it, before it takes the place of the saved one.
std::string SignedDescriptionProblem(const std::string& content, const std::string& source, bool fromFolder,
                                     const std::string& staged) {
  std::string why;
  if (!VerifySignedText(StartupInfo().UpdatePublicKey(), content, FetchSignatureText(source, fromFolder), why))
    return why;
  const TUpdateDescription d(staged);
  const int32_t installed = Saved().VersionOriginal();
  if (installed > 0 && d.VersionNew() < installed)
    return "VersionNew " + std::to_string(d.VersionNew()) + " is older than the installed version " +
           std::to_string(installed) + " (an old description replayed)";
  if (!IsSha256Text(d.FetchFileSha256()))
    return std::string("it names no SHA-256 of the ") + (d.InformMode() ? "inform file" : "update file");
  return "";
}

bool PerformAutoInformStep() {
  TAutoInformRun run{OwnExeName(), StartupInfo(), reinterpret_cast<uintptr_t>(MainWindow()),
                     [](const std::string& url, const std::string& name, int kind, std::string& path,
                        std::string& error) {
                       const bool fetched = DownloadFileAU(url, name, kind, error);
                       path = g_fetchedPath;
                       return fetched;
                     }, [](int state) { g_agentState = state; }};
  return PerformAutoInform(run);
}

}  // namespace

// ---- Clock and test mode ----

int64_t NowSeconds() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  const TDateTime t{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  return SecondsOfLocalTime(t, st.wMilliseconds);
}

bool TestMode(bool force) {
  const DWORD now = GetTickCount();
  if (force || now - g_testModeReadTick > kTestModeReadEveryMs) {
    // The machine's own view, also where a 32-bit agent runs on 64-bit Windows.
    g_testMode = TestModeValuesOn(ReadRegistryString(kTestModeKey, "TestMode", "0", true),
                                  ReadRegistryString(kTestModeKey, "TestModeDate", "", true),
                                  NowDateTime());
    g_testFolder = ReadRegistryString(kTestModeKey, "TestModeURL", "", true);
  }
  g_testModeReadTick = now;
  return g_testMode;
}

// ---- Fetch ----

namespace {

// Why a description that was fetched must not take the place of the saved one; a keyed
// agent checks it from a file of the probe's own first. Empty when it may.
std::string DescriptionProblem(const std::string& content, const std::string& source, bool fromFolder) {
  if (StartupInfo().UpdatePublicKey().empty()) return "";
  const std::string staged = FetchFolder().empty() ? std::string() : FetchFolder() + "\\" + ExtractFileName(InfoPath());
  if (staged.empty() || !WriteWholeFile(staged, content)) return "it could not be written for its checks";
  const std::string why = SignedDescriptionProblem(content, source, fromFolder, staged);
  DeleteFileA(staged.c_str());
  return why;
}

// The fetched description replaces the saved one only when it is sound; otherwise the
// saved one is removed, so that nothing unchecked or stale is read in its place.
bool StoreDescription(const std::string& content, const std::string& source, bool fromFolder,
                      std::string& error) {
  const std::string local = InfoPath();
  if (error.empty() && !content.empty()) HtmlErrorPageMessage("", content, source, "", false, error);
  bool stored = error.empty() && !content.empty();
  if (stored) {
    const std::string why = DescriptionProblem(content, source, fromFolder);
    if (!why.empty()) {
      error = "The update description " + source + " was refused: " + why + ".";
      stored = false;
    } else if (!WriteWholeFile(local, content)) {
      error = "The update description could not be written to " + local + ": " + LastErrorText();
      stored = false;
    } else if (!StartupInfo().UpdatePublicKey().empty()) {
      DbgPid() << " DownloadFileAU: signature OK: " << source << kSignatureSuffix << '\n';
      AgentLog("Signature OK: " + source + kSignatureSuffix);
    }
  }
  if (!stored) {
    DeleteFileA(local.c_str());
    if (!error.empty()) {
      DbgPid() << " DownloadFileAU: " << error << '\n';
      AgentLog("ERROR: " + error);
    }
  }
  // A redirect status ("3xx") names no failure the user could act on.
  if (!error.empty() && error[0] == '3') error.clear();
  return stored;
}

// The fetched update or inform file, held unchanged from here on, and checked: a file that
// fails is removed and the user told why. True when it may be used.
bool AcceptFetchedFile(int kind, const std::string& target, const std::string& source) {
  g_fetchedHold.Reset(HoldFileUnchanged(target));
  std::string problem;
  if (!g_fetchedHold) problem = "it cannot be held unchanged for its checks: " + LastErrorText();
  else problem = kind == kUpdateFile ? UpdateFileProblem(target) : InformFileProblem(target);
  if (problem.empty()) {
    g_fetchedPath = target;
    return true;
  }
  g_fetchedHold.Reset();
  std::string message;
  HtmlErrorPageMessage(target, "", source, problem, false, message);
  DeleteFileA(target.c_str());
  AgentLog("ERROR: " + message);
  ErrorBox(0, message);
  return false;
}

// Where an update or inform file of this name is fetched to; empty, with the reason in
// error, when the name is no plain file name or no private folder can be made.
std::string FetchTarget(const std::string& name, std::string& error) {
  const std::string why = PlainFileNameProblem(name);
  if (!why.empty()) {
    error = "The update description names no plain file name to fetch: \"" + name + "\" (" + why + ")";
  } else if (FetchFolder().empty()) {
    error = "No private folder for the download could be made in " + TempSetupFolder();
  } else {
    return FetchFolder() + "\\" + name;
  }
  DbgPid() << " DownloadFileAU: refused: " << error << '\n';
  return "";
}

}  // namespace

bool DownloadFileAU(const std::string& locationIn, const std::string& nameIn, int kind,
                    std::string& error) {
  std::string content;
  error.clear();
  const std::string name = ExtractFileName(nameIn);
  const std::string location = g_testMode ? g_testFolder : locationIn;
  std::string source = location + "\\" + name;
  DbgPid() << " DownloadFileAU: " << source << '\n';
  AgentLog("TestMode=" + BoolText(g_testMode));
  AgentLog("Download START: " + source);

  const TUpdateDescription d = Description();
  const bool confirmDownload = d.RequestConfirmationBeforeDownload();
  const bool visible = kind == kUpdateFile && confirmDownload && g_runMode != kManualRunning;
  if (visible) ShowStubWindow(true);
  const TAgentMsgBox look = GetAgentMsgBox(SavedPath());
  const char* statusKey = kind == kInfoFile ? "s31" : kind == kUpdateFile ? "s32" : "s33";
  SetStatusText(GetAgentText(statusKey), look.fontName, look.charset, look.fontSize);

  const std::string target = kind == kInfoFile ? std::string() : FetchTarget(name, error);
  const bool named = kind == kInfoFile || !target.empty();
  if (!named) {
    AgentLog("ERROR: " + error);
    ErrorBox(0, error);
    return false;
  }
  if (!target.empty()) DbgPid() << " DownloadFileAU: into " << target << '\n';
  std::string reason;
  const bool fromFolder = IsFile(source);
  if (fromFolder) {
    FetchFromFolder(source, target, kind, visible, content, error);
  } else if (!g_testMode && InternetConnected(reason)) {
    FetchFromWeb(location, name, target, source, content, error);
  }
  if (visible) ShowStubWindow(false);
  AgentLog("Download END:   " + source);

  if (kind == kInfoFile) return StoreDescription(content, source, fromFolder, error);

  // Kinds 2 and 3: nothing fetched is no file, whatever the source said.
  if (error.empty() && !IsFile(target)) error = source + " --- File Not Found !";
  if (error.empty()) return AcceptFetchedFile(kind, target, source);
  // Nothing to remove: a failed transfer never leaves a file under the target's name (a
  // partial download stays under its own name, a folder copy is renamed when complete).
  if (source.size() > 2 && confirmDownload) {
    const std::string message = FetchFailureMessage(source, DownloadAbortRequested(), GetAgentText("s3"),
                                                    GetAgentText("s4"), GetAgentText("s5"));
    AgentLog("ATTENTION: " + message);
    AttentionBox(0, message);
  }
  return false;
}

bool JustDownloadInfoFile() {
  NotifyListener(kNotifyInfoFetch, 1);
  std::string error;
  const bool result = DownloadFileAU(StartupInfo().UpdateLocation(), InfoPath(), kInfoFile, error);
  EndFetches();
  NotifyListener(kNotifyInfoFetch, 2);
  return result;
}

// ---- Decision ----

namespace {

bool CheckUpdateFileSize() {
  const TUpdateDescription d = Description();
  const int64_t expected = d.FetchFileSize();
  const std::string name = ExtractFileName(d.FetchFileName());
  // The inform file lies beside the update file (DownloadURL_INFORM is the address the
  // notice offers, not where it is fetched from).
  const std::string location = g_testMode ? g_testFolder : d.DownloadURL_UPDATE();
  int64_t actual = -1;
  std::string path = location + "\\" + name;
  std::string reason;
  if (IsFile(path)) {
    actual = FileSizeByName(path);
  } else if (!g_testMode && InternetConnected(reason)) {
    path = location + "/" + name;
    actual = HTTP_GetFileSize(path);
  }
  const bool ok = UpdateFileSizeOk(actual, expected);
  if (!ok) {
    AgentLog("  InfoSize=" + std::to_string(expected));
    AgentLog("  HttpSize=" + std::to_string(actual));
    AgentLog("  URL=" + path);
  }
  return ok;
}

bool GetOkToPerformAU(bool fetched, int& code, std::string& reason) {
  const TUpdateDescription d = Description();
  const TSavedDescription s = Saved();
  TUpdateOffer offer;
  offer.fetched = fetched;
  // A notice is compared with the notices seen as well, an update only with what is installed.
  const int32_t installed = s.VersionOriginal();
  offer.versionOriginal = d.InformMode() ? std::max(installed, s.VersionInformed()) : installed;
  offer.versionNew = d.VersionNew();
  offer.stampNew = d.Stamp();
  offer.stampSaved = s.Stamp();
  offer.reAskDue = ReAskDue(NowSeconds(), s.ReAskSecondsLast(), s.ReAskSecondsInterval());
  offer.manualCheck = g_runMode == kManualRunning;
  offer.validVersionsMatch = ValidVersionsMatch(d.ValidVersions(), installed);
  offer.sizeOk = CheckUpdateFileSize;
  code = UpdateOfferCode(offer);
  reason = UpdateOfferReason(code);
  DbgPid() << " GetOkToPerformAU=" << code << '\n';
  AgentLog("GetOkToPerformAU = " + std::to_string(code) + " - " + reason);
  return code == kAUOk;
}

int ProbeDueNow() {
  const TSavedDescription s = Saved();
  TProbeState p;
  p.probingEnabled = g_probingEnabled;
  p.forceProbe = g_forceProbe;
  p.testMode = g_testMode;
  p.probeInterval = s.ProbeSecondsInterval();
  p.probeLast = s.ProbeSecondsLast();
  p.now = NowSeconds();
  g_forceProbe = false;
  return ProbeDue(p);
}

void ConfirmProbe(int& status) {
  const bool test = TestMode(true);
  const std::string source = test ? g_testFolder : StartupInfo().UpdateLocation();
  const std::string text =
      ConfirmProbeText(GetAgentText("s22", ""), GetAgentText("s23", ""), GetAgentText("s24", ""),
                       source, test, Saved().ProgramName());
  if (!ConfirmBox(1, text)) status = 0;
}

// ---- PerformAutoUpdate, one step each ----

// The question before the download; true to go on.
bool AskBeforeDownload(const TUpdateDescription& d) {
  Marker("PerformAutoUpdate-5");
  const bool install = d.RequestConfirmationBeforeInstall();
  std::string second = GetAgentText(install ? "s13" : "s12");
  if (d.RequestConfirmationBeforeDownloadForce()) second = GetAgentText(install ? "s19" : "s18");
  const std::string text = ReplaceText(GetAgentText("s11") + second, "PROG_NAME", d.ProgramName());
  bool proceed = true;
  if (d.RequestConfirmationBeforeDownload() && g_runMode != kManualRunning) {
    if (d.RequestConfirmationBeforeDownloadForce()) AttentionBox(2, text);
    else proceed = ConfirmBox(0, text);
  }
  Delay(0, 500);
  return proceed;
}

bool FetchUpdateFile(const TUpdateDescription& d) {
  Marker("PerformAutoUpdate-6");
  g_agentState = 2;
  NotifyListener(kNotifyFileFetch, 1);
  std::string error;
  const bool fetched = DownloadFileAU(d.DownloadURL_UPDATE(), d.NameOfUpdateFile(), kUpdateFile, error);
  NotifyListener(kNotifyFileFetch, 2);
  return fetched;
}

bool AskBeforeInstall(const TUpdateDescription& d) {
  const bool force = d.RequestConfirmationBeforeInstallForce();
  const std::string text = ReplaceText(GetAgentText(force ? "s20" : "s14"), "PROG_NAME", d.ProgramName());
  bool proceed = true;
  if (d.RequestConfirmationBeforeInstall() && g_runMode != kManualRunning) {
    if (force) AttentionBox(2, text);
    else proceed = ConfirmBox(0, text);
  }
  Delay(0, 100);
  return proceed;
}

// Ends the product; true when it should be started again afterwards.
bool EndProduct(const TUpdateDescription& d, const std::string& processPath) {
  int running = IsProcessRunning(processPath) ? 1 : 0;
  ShutDownProcess(processPath, d.ShutDownMethod(), SavedPath());
  if (running == 1 && !IsProcessRunning(processPath)) running = 2;
  return d.RestartProcess() && running == 2;
}

// Runs the fetched update through the setup flow; true when its engine finished the install.
bool RunUpdateSetup(const TUpdateDescription& d, const std::string& updateFile) {
  const std::string extra = "/OriginalInfoFile=\"" + d.Path() + "\"";
  g_agentState = 3;
  NotifyListener(kNotifySetupRun, 1);
  Marker("PerformAutoUpdate-10");
  // Each update gets a folder made fresh for it (removed again below), never one that
  // was there before.
  const std::string folder = TempSetupFolder();
  if (folder.empty()) {
    DbgPid() << " Update setup: no fresh folder at " << folder << '\n';
    Marker("PerformAutoUpdate-11");
    NotifyListener(kNotifySetupRun, 2);
    return false;
  }
  bool atomRemoved = false;
  const TRunOutcome outcome = ExtractAndLaunch(folder, updateFile, StartupInfo().AgentExeName(),
                                               extra, !d.BackgroundUpdate(), &atomRemoved);
  DbgPid() << " Update setup: " << OutcomeName(outcome.what) << " " << outcome.engineExitCode
           << " atom removed=" << atomRemoved << '\n';
  EndFetches();
  Marker("PerformAutoUpdate-11");
  NotifyListener(kNotifySetupRun, 2);
  return outcome.what == TOutcome::EngineRan && atomRemoved;
}

// The finish message; true when the product may be started again.
bool TellFinished(const TUpdateDescription& d, bool installed, bool restart) {
  const std::string text = ReplaceText(GetAgentText("s16"), "PROG_NAME", d.ProgramName());
  bool answer = true;
  if (installed && (d.InformFinish() || g_runMode == kManualRunning)) {
    if (restart) answer = ConfirmBox(1, text + GetAgentText("s17"));
    else AttentionBox(1, text);
  }
  return answer;
}

void StartProduct(const std::string& processPath) {
  const std::string path = NormalizeProcessPath(processPath);
  if (!IsFile(path)) {
    WinExec(processPath.c_str(), SW_SHOWNORMAL);
    return;
  }
  // Quoted, in its own folder: an unquoted "C:\Program Files\..." would try
  // "C:\Program.exe" first.
  std::string cmd = "\"" + path + "\"";
  const std::string folder = ExtractFilePath(path);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    DbgPid() << " StartProduct: " << LastErrorText() << '\n';
  }
}

TUpdateEnd UpdateSteps() {
  const TUpdateDescription d = Description();
  if (d.DownloadURL_UPDATE().empty() || d.NameOfUpdateFile().empty()) return TUpdateEnd::NothingToDo;
  if (!AskBeforeDownload(d)) return TUpdateEnd::Declined;
  const bool fetched = FetchUpdateFile(d);
  if (!fetched) return TUpdateEnd::Failed;
  // Held since its checks: what was checked is what runs, whatever the question's wait.
  const std::string updateFile = g_fetchedPath;
  if (!AskBeforeInstall(d)) return TUpdateEnd::Declined;
  Marker("PerformAutoUpdate-7");
  const TSavedDescription s = Saved();
  SetInstallFolders(s.TargetDir(), s.SharedDir(), s.AuxiliaryDir());
  const std::string processPath = ExpandMacros(d.RunningProcess(), "\\", false, false, true);
  const bool restart = EndProduct(d, processPath);
  const bool installed = RunUpdateSetup(d, updateFile);
  if (installed) s.SetVersionOriginal(d.VersionNew());
  const bool answer = TellFinished(d, installed, restart);
  Marker("PerformAutoUpdate-12");
  Dbg() << BoolText(restart) << " " << BoolText(answer) << " >" << processPath << "<" << '\n';
  // A product ended for an update that failed is started again too: the user had it open.
  if (restart && answer) StartProduct(processPath);
  return installed ? TUpdateEnd::Installed : TUpdateEnd::Failed;
}

void PerformShot() {
  DbgPid() << " Fire  " << DateTimeText(NowDateTime(), UserTimeSeparator()) << '\n';
  TestMode(true);
  bool performed = false;
  g_agentState = 1;
  const TSavedDescription s = Saved();
  // Recorded before the fetch: a fetch that never ends (an endless body) must not make
  // every later start probe at once.
  s.SetProbeSecondsLast(NowSeconds());
  NotifyListener(kNotifyInfoFetch, 1);
  std::string error;
  const bool fetched = DownloadFileAU(StartupInfo().UpdateLocation(), InfoPath(), kInfoFile, error);
  NotifyListener(kNotifyInfoFetch, 2);
  int code = 0;
  std::string reason;
  if (GetOkToPerformAU(fetched, code, reason)) {
    Marker("PerformShot-1");
    performed = true;
    const int32_t stamp = Description().Stamp();
    s.SetReAskSecondsLast(NowSeconds());
    if (Description().InformMode()) {
      PerformAutoInformStep();
      s.SetStamp(stamp);
    } else {
      const bool ok = PerformAutoUpdate();
      // The stamp is recorded when the update has ended: one that failed (download,
      // token, setup) is not the user's answer, and one whose agent was killed halfway
      // is offered again at the next probe.
      if (g_lastUpdateEnd != TUpdateEnd::Failed) s.SetStamp(stamp);
      if (ok) ReStartAutoUpdateExe();
    }
    Marker("PerformShot-2");
  }
  EndFetches();
  if (g_runMode != kManualRunning) return;
  Delay(0, 1000);
  ShowStubWindow(false);
  if (performed) return;
  std::string why;
  const bool online = InternetConnected(why);
  DbgPid() << " TestMode=" << BoolText(g_testMode) << " InternetConnected=" << BoolText(online) << '\n';
  if (!g_testMode && !online) {
    std::string text = GetAgentText("s2", "");
    if (!why.empty()) text += "<P><P>" + why;
    ErrorBox(0, text);
  } else if (!g_testMode && !error.empty()) {
    ErrorBox(0, error);
  } else {
    std::string text = GetAgentText("s21", "");
    if (DeveloperDiagnostics())
      text += "<P><P>(" + std::to_string(code) + " - " + reason + ")   ";
    AttentionBox(1, text);
  }
}

}  // namespace

bool AgentCycleBuilt() { return true; }

bool AgentUpdateFailed() { return g_updateFailed; }

bool PerformAutoUpdate() {
  AgentLog("PerformAutoUpdate() - START");
  Marker("PerformAutoUpdate-4");
  g_lastUpdateEnd = UpdateSteps();
  const bool result = g_lastUpdateEnd == TUpdateEnd::Installed;
  if (g_lastUpdateEnd == TUpdateEnd::Failed) g_updateFailed = true;
  if (result) g_updateFailed = false;
  Marker("PerformAutoUpdate-13");
  AgentLog("PerformAutoUpdate() - END    Result=" + BoolText(result));
  return result;
}

void ReStartAutoUpdateExe() {
  AgentLog(".. ReStartAutoUpdateExe() - Start");
  if (g_quitCountdown <= 0) {
    const std::string agent = ExeDir() + TrimText(StartupInfo().AgentExeName());
    const std::string command = RelaunchCommand(agent, TransientText());
    AgentLog(".. WinExec - " + command);
    // Started by its full path and quoted: an unquoted "C:\Program Files\..." would try
    // "C:\Program.exe" first, with the agent's rights.
    std::string cmd = command;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(agent.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    } else {
      DbgPid() << " ReStartAutoUpdateExe: " << LastErrorText() << '\n';
    }
    Delay(0, 1000);
    AgentLog(".. PostMessage(WM_DESTROY)");
    if (MainWindow()) PostMessageA(MainWindow(), WM_DESTROY, 0, 0);
  }
  AgentLog(".. ReStartAutoUpdateExe() - End");
}

namespace {

// The busy flag is cleared however the tick ends (a throw is caught by the window).
struct TTickBusy {
  TTickBusy() { g_tickBusy = true; }
  ~TTickBusy() {
    g_agentState = 0;
    g_tickBusy = false;
  }
};

void Probe() {
  TestMode(false);
  int status = ProbeDueNow();
  DbgPid() << " ShotTimeStatus=" << status << '\n';
  if (status == 2) g_probingEnabled = false;
  if (status >= 1 && (g_runMode == kManualRunning || Override(kOvrConfirmBeforeCheck) == 1))
    ConfirmProbe(status);
  if (status >= 1) PerformShot();
  if (g_runMode == kManualRunning) g_runMode = kBackground;
}

}  // namespace

void AgentTick() {
  if (g_tickBusy) return;
  TTickBusy busy;
  if (g_justFetch) {
    Dbg() << "-------------- JustDownloadInfoFile ---------------" << '\n';
    g_justFetch = false;
    JustDownloadInfoFile();
    return;
  }
  const TAgentMsgBox look = GetAgentMsgBox(SavedPath());
  SetMsgBoxFont(look.fontName, look.fontSize, look.charset);
  g_agentState = 0;
  if (g_runMode == kManualRequested) g_runMode = kManualRunning;
  if (g_runMode == kManualRunning) g_timerCount = 0;
  if (g_quitCountdown == 0) PostQuitMessage(0);
  if (g_quitCountdown >= 0) --g_quitCountdown;
  ++g_timerCount;
  DbgPid() << " AutoUpdateTimerCount=" << g_timerCount << '\n';
  if (g_timerCount >= 1) Probe();
}

intptr_t AgentValue(intptr_t code, intptr_t value) {
  DbgPid() << " wm_AgentMsg " << static_cast<long long>(code) << " " << static_cast<long long>(value) << '\n';
  const TSavedDescription s = Saved();
  const int64_t v = value;  // sign-extended
  switch (code) {
    case 4: return s.VersionOriginal();
    case 5: return Description().VersionNew();
    case 7: return g_agentState;
    case 8: return Low32(s.ProbeSecondsInterval());
    case 9: return Low32(s.ReAskSecondsInterval());
    case 10: return Low32(s.ProbeSecondsLast());
    case 11: return Low32(s.ReAskSecondsLast());
    case 12: s.SetProbeSecondsInterval(v); return 0;
    case 13: s.SetReAskSecondsInterval(v); return 0;
    case 14: s.SetProbeSecondsLast(v); return 0;
    case 15: s.SetReAskSecondsLast(v); return 0;
    case 20: case 21: case 22: case 23: case 24: case 25:
      SetOverride(static_cast<int>(code) - 19, value & 0xFF);
      return 0;
    case 30: g_quitCountdown = static_cast<int32_t>(value); return 0;
    case 31:
      g_forceProbe = true;
      if (g_timerCount < 1) g_timerCount = 1;
      if (value == 2) g_runMode = kManualRequested;
      return 0;
    case 32: g_justFetch = true; return 0;
    default: return 0;
  }
}

void AgentShutDown(intptr_t countdown) {
  DbgPid() << " wm_ShutDown " << static_cast<long long>(countdown) << '\n';
  g_quitCountdown = static_cast<int32_t>(countdown);
}

void SetAgentTimerCount(int64_t count) { g_timerCount = static_cast<int32_t>(count); }
