// The update cycle of the X_ copy (agent/AgentCycle.h): one tick a second decides whether
// to probe; a probe fetches the update description, tests it and performs the update (or
// the notice).
#include <windows.h>

#include <algorithm>

#include "agent/AgentCycle.h"
#include "agent/AutoInform.h"
#include "agent/Process.h"
#include "agent/Rollback.h"
#include "agent/StubAU.h"
#include "env/MelvoxBridge.h"
#include "language/LangRes0.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "setup/StubSetup.h"
#include "setup/UpdateInfo.h"
#include "support/Files.h"
#include "support/Launch_win.h"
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
// Pauses that only let a person see a state (off where nobody is shown anything).
constexpr int64_t kAfterQuestionMs = 500;      // the question's box is gone before the transfer shows
constexpr int64_t kAfterInstallQuestionMs = 100;
constexpr int64_t kResultBeforeHideMs = 1000;  // a manual check's last status, before the window goes
// The relaunched agent's start, before this copy's window goes (it may still post to it).
constexpr int64_t kRelaunchHandOverMs = 1000;

TSavedDescription Saved() { return TSavedDescription(AgentSavedPath()); }
TUpdateDescription Description() { return TUpdateDescription(AgentDescriptionPath()); }

void Notify(TAgentNotification what, intptr_t value) { NotifyListener(static_cast<int>(what), value); }

// ---- Boxes with the looks of [MsgBox] ----

void AttentionBox(intptr_t mode, const std::string& text) {
  const TAgentMsgBox look = GetAgentMsgBox(AgentSavedPath());
  MsgBoxAttention(mode, text, look.attention, 0, look.charset, look.btnText);
}

bool ConfirmBox(intptr_t mode, const std::string& text) {
  const TAgentMsgBox look = GetAgentMsgBox(AgentSavedPath());
  return MsgBoxConfirm(mode, text, look.confirm, 0, look.charset, look.btnText);
}

void ShowStubWindow(bool show) {
  ShowMainWindow(show ? TWindowShow::Show : TWindowShow::Hide);
}

void Marker(const char* text) { DbgPid() << " ==== " << text << " ====" << '\n'; }

// The product's name in the agent's texts (never "PROG_NAME").
std::string ProgramName(const TUpdateDescription& d) {
  return AgentProgramName(d.ProgramName(), Saved().ProgramName(), StartupInfo().AgentExeName());
}

// The product as a process to end and start again: a bare name ("Prod.exe") is the one
// in the product's own folder (the saved description's TargetDir, else the agent's),
// asked, ended and awaited like a path: a lookup by name alone matches any program.
std::string ProductProcessPath(const TUpdateDescription& d, const TSavedDescription& s) {
  const std::string path = ExpandMacros(d.RunningProcess(), "\\", false, false, true);
  if (path.empty() || path.find_first_of("\\/:") != std::string::npos) return path;
  const std::string folder = TrimText(s.TargetDir()).empty() ? ExeDir() : TrimText(s.TargetDir());
  return TrailingBackslash(folder, true) + path;
}

// Starts the product again by its path, in its own folder; its process, which the
// rollback watches for a while.
TKernelHandle StartProduct(const std::string& processPath) {
  const std::string path = NormalizeProcessPath(processPath);
  if (!IsFile(path)) {
    DbgPid() << " StartProduct: no program at " << path << '\n';
    return {};
  }
  TLaunch launch;
  launch.program = path;
  launch.folder = ExtractFilePath(path);
  launch.shown = true;
  uint32_t error = 0;
  TKernelHandle process = StartProcess(launch, &error);
  if (!process) DbgPid() << " StartProduct: " << WindowsErrorText(error) << '\n';
  return process;
}

}  // namespace

int64_t NowSeconds() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  const TDateTime t{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  return SecondsOfLocalTime(t, st.wMilliseconds);
}

TAgentCycle::TAgentCycle() {
  ReadTestMode(true);
  // An update that never finished is undone before anything else.
  rollbackPending_ = !recovery_.Run();
  TAgentFetch::RemoveLeftRunFolder();
}

bool TAgentCycle::ReadTestMode(bool force) {
  const DWORD now = GetTickCount();
  if (force || now - testModeReadTick_ > kTestModeReadEveryMs) {
    // The machine's own view, also where a 32-bit agent runs on 64-bit Windows.
    testMode_ = TestModeValuesOn(ReadRegistryString(kTestModeKey, "TestMode", "0", true),
                                 ReadRegistryString(kTestModeKey, "TestModeDate", "", true), NowDateTime());
    testFolder_ = ReadRegistryString(kTestModeKey, "TestModeURL", "", true);
  }
  testModeReadTick_ = now;
  return testMode_;
}

TFetchContext TAgentCycle::FetchContext() const {
  return {testMode_, testFolder_, runMode_ == TRunMode::ManualRunning};
}

// ---- Telling the user ----

void TAgentCycle::ErrorBox(const std::string& text) {
  DbgPid() << " Agent error: " << text << '\n';
  AgentLog("ERROR: " + text);
  if (Background()) return;
  const TAgentMsgBox look = GetAgentMsgBox(AgentSavedPath());
  MsgBoxError(0, text, look.error, look.charset, look.btnText);
}

void TAgentCycle::ReportFetchFailure(const TFetchResult& r, bool confirmDownload) {
  if (r.end == TFetchEnd::Refused) {
    ErrorBox(r.error);
  } else if (r.end == TFetchEnd::NotFetched && confirmDownload && r.source.size() > 2) {
    const std::string message = FetchFailureMessage(r.source, DownloadAbortRequested(), GetAgentText("s3"),
                                                    GetAgentText("s4"), GetAgentText("s5"));
    ErrorBox(message);
  }
}

// ---- Decision ----

bool TAgentCycle::JustDownloadInfoFile() {
  Notify(TAgentNotification::DescriptionFetch, 1);
  const TFetchResult r =
      fetch_.Fetch(FetchContext(), StartupInfo().UpdateLocation(), AgentDescriptionPath(), TFetchKind::Description);
  fetch_.End();
  Notify(TAgentNotification::DescriptionFetch, 2);
  return r.ok();
}

bool TAgentCycle::CheckUpdateFileSize() {
  const TUpdateDescription d = Description();
  const int64_t expected = d.FetchFileSize();
  const std::string name = ExtractFileName(d.FetchFileName());
  // The inform file lies beside the update file (DownloadURL_INFORM is the address the
  // notice offers, not where it is fetched from).
  const std::string location = testMode_ ? testFolder_ : d.DownloadURL_UPDATE();
  int64_t actual = -1;
  std::string path = location + "\\" + name;
  std::string reason;
  if (IsFile(path)) {
    actual = FileSizeByName(path);
  } else if (!testMode_ && InternetConnected(reason)) {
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

bool TAgentCycle::GetOkToPerformAU(bool fetched, int& code, std::string& reason) {
  const TUpdateDescription d = Description();
  const TSavedDescription s = Saved();
  const int64_t now = NowSeconds();
  TUpdateOffer offer;
  offer.fetched = fetched;
  // A notice is compared with the notices seen as well, an update only with what is installed.
  const int32_t installed = s.VersionOriginal();
  offer.versionOriginal = d.InformMode() ? std::max(installed, s.VersionInformed()) : installed;
  offer.versionNew = d.VersionNew();
  offer.stampNew = d.Stamp();
  offer.stampSaved = s.Stamp();
  offer.reAskDue = ReAskDue(now, s.ReAskSecondsLast(), s.ReAskSecondsInterval());
  offer.retryDue = RetryDue(d.Stamp(), s.FailedStamp(), now, s.FailedSecondsLast(), s.ReAskSecondsInterval(),
                            s.ProbeSecondsInterval());
  offer.manualCheck = runMode_ == TRunMode::ManualRunning;
  offer.validVersionsMatch = ValidVersionsMatch(d.ValidVersions(), installed);
  offer.sizeOk = [this] { return CheckUpdateFileSize(); };
  code = UpdateOfferCode(offer);
  reason = UpdateOfferReason(code);
  DbgPid() << " GetOkToPerformAU=" << code << '\n';
  AgentLog("GetOkToPerformAU = " + std::to_string(code) + " - " + reason);
  return code == kAUOk;
}

void TAgentCycle::RefreshSaved() {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  const std::string path = AgentSavedPath();
  // The time and the size: a file system with coarse times (FAT: 2 s) may keep the time
  // over a quick rewrite.
  const uint64_t written = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)
                               ? ((static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                                  a.ftLastWriteTime.dwLowDateTime) * 31 + a.nFileSizeLow
                               : 1;  // missing: read once, which gives the defaults
  if (written == savedWriteTime_) return;
  savedWriteTime_ = written;
  const TSavedDescription s(path);
  probeInterval_ = s.ProbeSecondsInterval();
  probeLast_ = s.ProbeSecondsLast();
  probeNotBefore_ = s.ProbeNotBefore();
  spreadSeed_ = s.ProbeSpreadSeed();
  // Drawn once per installation, so that a fleet started at the same hour spreads its probes.
  if (spreadSeed_ == 0 && s.SetProbeSpreadSeed(static_cast<uint32_t>(RandomNumber(1, 0xFFFFFFFFll))))
    spreadSeed_ = s.ProbeSpreadSeed();
  const TAgentMsgBox look = GetAgentMsgBox(path);
  SetMsgBoxFont(look.fontName, look.fontSize, look.charset);
}

// Only Tick asks, right after it refreshed the saved values: an idle tick looks at the
// saved description's time once.
int TAgentCycle::ProbeDueNow() {
  TProbeState p;
  p.probingEnabled = probingEnabled_;
  p.forceProbe = forceProbe_;
  p.testMode = testMode_;
  p.probeInterval = probeInterval_;
  p.probeLast = probeLast_;
  p.now = NowSeconds();
  forceProbe_ = false;
  if (agentStart_ == 0) agentStart_ = p.now;
  return ProbeDueSpread(p, {spreadSeed_, agentStart_, probeNotBefore_});
}

void TAgentCycle::ConfirmProbe(int& status) {
  const bool test = ReadTestMode(true);
  const std::string source = test ? testFolder_ : StartupInfo().UpdateLocation();
  const std::string text = ConfirmProbeText(GetAgentText("s22", ""), GetAgentText("s23", ""),
                                            GetAgentText("s24", ""), source, test, ProgramName(Description()));
  if (!ConfirmBox(1, text)) status = 0;
}

// ---- PerformAutoUpdate, one step each ----

// The question before the download; true to go on.
bool TAgentCycle::AskBeforeDownload(const TUpdateDescription& d) {
  Marker("PerformAutoUpdate-5");
  const bool install = d.RequestConfirmationBeforeInstall();
  std::string second = GetAgentText(install ? "s13" : "s12");
  if (d.RequestConfirmationBeforeDownloadForce()) second = GetAgentText(install ? "s19" : "s18");
  const std::string text = WithProgramName(GetAgentText("s11") + second, ProgramName(d));
  bool proceed = true;
  if (d.RequestConfirmationBeforeDownload() && runMode_ != TRunMode::ManualRunning) {
    if (d.RequestConfirmationBeforeDownloadForce()) AttentionBox(2, text);
    else proceed = ConfirmBox(0, text);
  }
  PauseForEye(kAfterQuestionMs);
  return proceed;
}

TFetchResult TAgentCycle::FetchUpdateFile(const TUpdateDescription& d) {
  Marker("PerformAutoUpdate-6");
  state_ = TAgentState::FetchingFile;
  Notify(TAgentNotification::FileFetch, 1);
  const TFetchResult r = fetch_.Fetch(FetchContext(), d.DownloadURL_UPDATE(), d.NameOfUpdateFile(), TFetchKind::UpdateFile);
  Notify(TAgentNotification::FileFetch, 2);
  if (!r.ok()) ReportFetchFailure(r, d.RequestConfirmationBeforeDownload());
  return r;
}

bool TAgentCycle::AskBeforeInstall(const TUpdateDescription& d) {
  const bool force = d.RequestConfirmationBeforeInstallForce();
  const std::string text = WithProgramName(GetAgentText(force ? "s20" : "s14"), ProgramName(d));
  bool proceed = true;
  if (d.RequestConfirmationBeforeInstall() && runMode_ != TRunMode::ManualRunning) {
    if (force) AttentionBox(2, text);
    else proceed = ConfirmBox(0, text);
  }
  PauseForEye(kAfterInstallQuestionMs);
  return proceed;
}

// Ends the product; true when it should be started again afterwards.
bool TAgentCycle::EndProduct(const TUpdateDescription& d, const std::string& processPath) {
  int running = IsProcessRunning(processPath) ? 1 : 0;
  ShutDownProcess(processPath, d.ShutDownMethod(), AgentSavedPath());
  if (running == 1 && !IsProcessRunning(processPath)) running = 2;
  return d.RestartProcess() && running == 2;
}

// Runs the fetched update through the setup flow; true when its engine finished the install.
bool TAgentCycle::RunUpdateSetup(const TUpdateDescription& d, const std::string& updateFile) {
  const std::string extra = "/OriginalInfoFile=\"" + d.Path() + "\"";
  state_ = TAgentState::RunningSetup;
  Notify(TAgentNotification::SetupRun, 1);
  Marker("PerformAutoUpdate-10");
  // The fetch made the run's fresh private folder; the update is extracted into it.
  const std::string folder = TempSetupFolder();
  bool atomRemoved = false;
  TRunOutcome outcome = FailureOutcome(TOutcome::WriteFailed);
  if (folder.empty()) {
    DbgPid() << " Update setup: no fresh folder" << '\n';
  } else {
    outcome = ExtractAndLaunch(folder, updateFile, StartupInfo().AgentExeName(), extra, !d.BackgroundUpdate(),
                               &atomRemoved);
    DbgPid() << " Update setup: " << OutcomeName(outcome.what) << " " << outcome.engineExitCode
             << " atom removed=" << atomRemoved << '\n';
  }
  fetch_.End();
  Marker("PerformAutoUpdate-11");
  Notify(TAgentNotification::SetupRun, 2);
  return outcome.what == TOutcome::EngineRan && atomRemoved;
}

// The finish message; true when the product may be started again.
bool TAgentCycle::TellFinished(const TUpdateDescription& d, bool installed, bool restart) {
  const std::string text = WithProgramName(GetAgentText("s16"), ProgramName(d));
  bool answer = true;
  if (installed && (d.InformFinish() || runMode_ == TRunMode::ManualRunning)) {
    if (restart) answer = ConfirmBox(1, text + GetAgentText("s17"));
    else AttentionBox(1, text);
  }
  return answer;
}

TAgentCycle::TUpdateEnd TAgentCycle::UpdateSteps() {
  const TUpdateDescription d = Description();
  // An update nobody is asked about or shown makes no pause for the eye.
  const TEyePausesOff unseen(runMode_ != TRunMode::ManualRunning && !d.RequestConfirmationBeforeDownload() &&
                             !d.RequestConfirmationBeforeInstall() && !d.InformFinish());
  if (d.DownloadURL_UPDATE().empty() || d.NameOfUpdateFile().empty()) return TUpdateEnd::NothingToDo;
  if (!AskBeforeDownload(d)) return TUpdateEnd::Declined;
  const TFetchResult fetched = FetchUpdateFile(d);
  if (!fetched.ok()) return TUpdateEnd::Failed;
  // Held since its checks: what was checked is what runs, whatever the question's wait.
  if (!AskBeforeInstall(d)) return TUpdateEnd::Declined;
  Marker("PerformAutoUpdate-7");
  const TSavedDescription s = Saved();
  SetInstallFolders(s.TargetDir(), s.SharedDir(), s.AuxiliaryDir());
  const std::string processPath = ProductProcessPath(d, s);
  TRollback rollback(s, processPath, recovery_);
  if (!rollback.RoomForCopy()) {
    ErrorBox(rollback.Problem());
    return TUpdateEnd::Failed;
  }
  const bool restart = EndProduct(d, processPath);
  const bool copied = rollback.Take(TempSetupFolder());
  if (!copied) ErrorBox(rollback.Problem());
  bool installed = copied && RunUpdateSetup(d, fetched.path);
  if (!installed) rollbackPending_ = !rollback.Restore("the update setup failed");
  if (installed) s.SetVersionOriginal(d.VersionNew());
  const bool answer = TellFinished(d, installed, restart);
  Marker("PerformAutoUpdate-12");
  Dbg() << BoolText(restart) << " " << BoolText(answer) << " >" << processPath << "<" << '\n';
  // A product ended for an update that failed is started again too: the user had it open.
  if (restart && answer && !rollbackPending_ && !rollback.ProductStayedUp(StartProduct(processPath).Get())) {
    rollbackPending_ = !rollback.Restore("the product did not stay up after its restart");
    if (!rollbackPending_) StartProduct(processPath);
    // Whoever read "has been updated" learns that it no longer holds.
    if (installed && (d.InformFinish() || !Background()))
      AttentionBox(1, WithProgramName(GetAgentText(rollbackPending_ ? "RollbackPending" : "RolledBack"), ProgramName(d)));
    installed = false;
  }
  if (installed) rollback.Discard();
  return installed ? TUpdateEnd::Installed : TUpdateEnd::Failed;
}

bool TAgentCycle::PerformAutoUpdate() {
  AgentLog("PerformAutoUpdate() - START");
  Marker("PerformAutoUpdate-4");
  lastUpdateEnd_ = UpdateSteps();
  const bool result = lastUpdateEnd_ == TUpdateEnd::Installed;
  if (lastUpdateEnd_ == TUpdateEnd::Failed) updateFailed_ = true;
  if (result) updateFailed_ = false;
  Marker("PerformAutoUpdate-13");
  AgentLog("PerformAutoUpdate() - END    Result=" + BoolText(result));
  return result;
}

bool TAgentCycle::PerformAutoInformStep() {
  TAutoInformRun run{OwnExeName(), StartupInfo(), MainWindowOwner(),
                     [this](const std::string& url, const std::string& name, int, std::string& path,
                            std::string& error) {
                       const TFetchResult r = fetch_.Fetch(FetchContext(), url, name, TFetchKind::InformFile);
                       if (!r.ok()) ReportFetchFailure(r, false);
                       path = r.path;
                       error = r.error;
                       return r.ok();
                     },
                     [this](int state) { state_ = static_cast<TAgentState>(state); }};
  return PerformAutoInform(run);
}

void TAgentCycle::ReStartAutoUpdateExe() {
  AgentLog(".. ReStartAutoUpdateExe() - Start");
  if (quitCountdown_ <= 0) {
    const std::string agent = ExeDir() + TrimText(StartupInfo().AgentExeName());
    const std::string command = RelaunchCommand(agent, TransientText());
    AgentLog(".. WinExec - " + command);
    // Started by its full path, never searched for, with the agent's rights.
    TLaunch launch;
    launch.program = agent;
    launch.commandLine = command;
    const TLaunchResult r = StartDetached(launch);
    if (!r.started) DbgPid() << " ReStartAutoUpdateExe: " << WindowsErrorText(r.windowsError) << '\n';
    Delay(0, kRelaunchHandOverMs);
    AgentLog(".. PostMessage(WM_DESTROY)");
    EndMainWindowLater();
  }
  AgentLog(".. ReStartAutoUpdateExe() - End");
}

// ---- The probe ----

// What a manual check tells when nothing was done: why nothing could be fetched, or that
// nothing newer is there. A failure never reads as "nothing newer".
void TAgentCycle::TellProbeResult(bool fetched, const TFetchResult& fetch, int code, const std::string& reason) {
  std::string why;
  const bool online = InternetConnected(why);
  DbgPid() << " TestMode=" << BoolText(testMode_) << " InternetConnected=" << BoolText(online) << '\n';
  const std::string name = ProgramName(Description());
  if (!testMode_ && !online) {
    std::string text = GetAgentText("s2", "");
    if (!why.empty()) text += "<P><P>" + why;
    ErrorBox(WithProgramName(text, name));
  } else if (!fetched) {
    ErrorBox(fetch.error.empty() ? fetch.source + " --- File Not Found !" : fetch.error);
  } else if (code == kAUSizeError) {
    // The announced file is missing or not of the announced size: nothing can be installed.
    const TUpdateDescription d = Description();
    ErrorBox(d.DownloadURL_UPDATE() + "/" + ExtractFileName(d.FetchFileName()) + " --- " + reason);
  } else {
    std::string text = WithProgramName(GetAgentText("s21", ""), name);
    if (DeveloperDiagnostics()) text += "<P><P>(" + std::to_string(code) + " - " + reason + ")   ";
    AttentionBox(1, text);
  }
}

void TAgentCycle::PerformShot() {
  DbgPid() << " Fire  " << DateTimeText(NowDateTime(), UserTimeSeparator()) << '\n';
  ReadTestMode(true);
  bool performed = false;
  state_ = TAgentState::FetchingDescription;
  const TSavedDescription s = Saved();
  // Recorded before the fetch: a fetch that never ends must not make every later start
  // probe at once.
  s.SetProbeSecondsLast(NowSeconds());
  Notify(TAgentNotification::DescriptionFetch, 1);
  const TFetchResult fetch =
      fetch_.Fetch(FetchContext(), StartupInfo().UpdateLocation(), AgentDescriptionPath(), TFetchKind::Description);
  Notify(TAgentNotification::DescriptionFetch, 2);
  int code = 0;
  std::string reason;
  if (GetOkToPerformAU(fetch.ok(), code, reason)) {
    Marker("PerformShot-1");
    performed = true;
    const int32_t stamp = Description().Stamp();
    s.SetReAskSecondsLast(NowSeconds());
    if (Description().InformMode()) {
      PerformAutoInformStep();
      s.SetStamp(stamp);
    } else {
      const bool ok = PerformAutoUpdate();
      // Recorded when the update has ended: one whose agent was killed halfway is
      // offered again at the next probe; one that failed waits for the re-ask interval.
      s.SetStamp(stamp);
      s.SetFailure(lastUpdateEnd_ == TUpdateEnd::Failed ? stamp : 0, NowSeconds());
      if (ok) ReStartAutoUpdateExe();
    }
    Marker("PerformShot-2");
  }
  fetch_.End();
  if (runMode_ != TRunMode::ManualRunning) return;
  PauseForEye(kResultBeforeHideMs);
  ShowStubWindow(false);
  if (!performed) TellProbeResult(fetch.ok(), fetch, code, reason);
}

void TAgentCycle::Probe() {
  ReadTestMode(false);
  int status = ProbeDueNow();
  DbgPid() << " ShotTimeStatus=" << status << '\n';
  if (status == 2) probingEnabled_ = false;
  if (status >= 1 && (runMode_ == TRunMode::ManualRunning || Override(kOvrConfirmBeforeCheck) == 1))
    ConfirmProbe(status);
  if (status >= 1) PerformShot();
  if (runMode_ == TRunMode::ManualRunning) runMode_ = TRunMode::Background;
}

// ---- The window's hooks ----

void TAgentCycle::Tick() {
  if (tickBusy_) return;
  tickBusy_ = true;
  if (justFetch_) {
    Dbg() << "-------------- JustDownloadInfoFile ---------------" << '\n';
    justFetch_ = false;
    JustDownloadInfoFile();
  } else {
    if (rollbackPending_) rollbackPending_ = !recovery_.Run();
    RefreshSaved();
    state_ = TAgentState::Idle;
    if (runMode_ == TRunMode::ManualRequested) runMode_ = TRunMode::ManualRunning;
    if (runMode_ == TRunMode::ManualRunning) timerCount_ = 0;
    if (quitCountdown_ == 0) PostQuitMessage(0);
    if (quitCountdown_ >= 0) --quitCountdown_;
    ++timerCount_;
    DbgPid() << " AutoUpdateTimerCount=" << timerCount_ << '\n';
    if (timerCount_ >= 1 && !rollbackPending_) Probe();
  }
  state_ = TAgentState::Idle;
  tickBusy_ = false;
}

intptr_t TAgentCycle::Value(intptr_t code, intptr_t value) {
  DbgPid() << " wm_AgentMsg " << static_cast<long long>(code) << " " << static_cast<long long>(value) << '\n';
  const int64_t v = value;  // sign-extended
  if (!AgentValueAccepted(code, v, NowSeconds())) {
    DbgPid() << " wm_AgentMsg refused: " << static_cast<long long>(v) << " is outside the range of "
             << static_cast<long long>(code) << '\n';
    return 0;
  }
  const TSavedDescription s = Saved();
  switch (static_cast<TAgentValue>(code)) {
    case TAgentValue::VersionOriginal: return s.VersionOriginal();
    case TAgentValue::VersionNew: return Description().VersionNew();
    case TAgentValue::AgentState: return static_cast<intptr_t>(state_);
    case TAgentValue::ProbeSecondsInterval: return Low32(s.ProbeSecondsInterval());
    case TAgentValue::ReAskSecondsInterval: return Low32(s.ReAskSecondsInterval());
    case TAgentValue::ProbeSecondsLast: return Low32(s.ProbeSecondsLast());
    case TAgentValue::ReAskSecondsLast: return Low32(s.ReAskSecondsLast());
    case TAgentValue::SetProbeSecondsInterval: s.SetProbeSecondsInterval(v); return 0;
    case TAgentValue::SetReAskSecondsInterval: s.SetReAskSecondsInterval(v); return 0;
    case TAgentValue::SetProbeSecondsLast: s.SetProbeSecondsLast(v); return 0;
    case TAgentValue::SetReAskSecondsLast: s.SetReAskSecondsLast(v); return 0;
    case TAgentValue::QuitCountdown: quitCountdown_ = static_cast<int32_t>(value); return 0;
    case TAgentValue::Probe:
      forceProbe_ = true;
      if (timerCount_ < 1) timerCount_ = 1;
      if (value == 2) runMode_ = TRunMode::ManualRequested;
      return 0;
    case TAgentValue::FetchDescription: justFetch_ = true; return 0;
    default:
      // The override setters 20 to 25 (the range rule has let only those through).
      SetOverride(static_cast<int>(code) - static_cast<int>(TAgentValue::SetOverrideFirst) + 1, value & 0xFF);
      return 0;
  }
}

void TAgentCycle::ShutDown(intptr_t countdown) {
  DbgPid() << " wm_ShutDown " << static_cast<long long>(countdown) << '\n';
  quitCountdown_ = static_cast<int32_t>(countdown);
}

void TAgentCycle::SetTimerCount(int64_t count) { timerCount_ = static_cast<int32_t>(count); }
