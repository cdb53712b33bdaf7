#include <windows.h>

#include "agent/AgentCycle.h"
#include "agent/Process.h"
#include "agent/StubAU.h"
#include "language/LangRes0.h"
#include "package/PackX.h"
#include "setup/StubSetup.h"
#include "setup/UpdateInfo.h"
#include "startup/CommandLine.h"
#include "startup/StubRelay.h"
#include "startup/StubRoles.h"
#include "startup/StubWindow.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/Launch_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"

namespace {

std::string g_mainWindowClassName;

// "/hide" or the package's own silent setting.
bool SilentRun() { return HasSwitch("/hide") || StartupInfo().IsSilent(); }

TRunOutcome RunSetup() {
  TSetupRun run;
  run.exePath = OwnExeName();
  run.packagePath = GetSwitchValue("/SpanDiskFName1=", "");
  if (run.packagePath.empty()) run.packagePath = run.exePath;
  run.params = CommandLineParams();
  run.silent = SilentRun();
  return StartSetup(run);
}

TSetupWork g_setupWork = RunSetup;

bool SetupTick(TRunOutcome& outcome) {
  outcome = g_setupWork();
  return true;
}

// The setup role: the main window runs the setup flow on its first tick.
TRunOutcome RunSetupStub() {
  // A silent run shows nobody a status: no pause for the eye from its window's first tick on.
  const TEyePausesOff unseen(SilentRun());
  TMainWindowHooks hooks;
  hooks.setupTick = SetupTick;
  hooks.cleanUp = RemoveMadeTempSetupFolder;
  hooks.neverShown = SilentRun();
  SetMainWindowHooks(hooks);
  const TRunOutcome outcome = RunMainWindow();
  if (IsSpanRelaunchCopy()) DeleteMySelf(true);
  return outcome;
}

// The agent's X_ copy: its window's timer drives the update cycle until the loop ends.
TRunOutcome RunXCopyCycle() {
  AgentLog("CheckTestMode");
  TAgentCycle cycle;
  // The overrides the plain agent was started with travel here as "/TRANSIENTx=".
  const std::string transient = GetSwitchValue("/TRANSIENTx=", "");
  if (!transient.empty()) ApplyTransientText(transient);
  AgentLog("WinMain");
  TMainWindowHooks hooks;
  hooks.agentTick = [&cycle] { cycle.Tick(); };
  hooks.agentValue = [&cycle](intptr_t code, intptr_t value) { return cycle.Value(code, value); };
  hooks.shutDown = [&cycle](intptr_t countdown) { cycle.ShutDown(countdown); };
  hooks.setTimerCount = [&cycle](int64_t count) { cycle.SetTimerCount(count); };
  hooks.cleanUp = RemoveMadeTempSetupFolder;
  SetMainWindowHooks(hooks);
  TRunOutcome outcome = RunMainWindow();
  // The window is gone: nothing may call into the cycle any more.
  SetMainWindowHooks(TMainWindowHooks{});
  if (Succeeded(outcome) && cycle.UpdateFailed()) outcome = FailureOutcome(TOutcome::AgentFailed);
  return outcome;
}

TRunOutcome RunXCopy() {
  const TRunOutcome outcome = RunXCopyCycle();
  AgentLog("DeleteMySelf");
  DeleteMySelf(false);
  return outcome;
}

}  // namespace

void SetSetupWork(TSetupWork work) { g_setupWork = work ? work : RunSetup; }

std::string MainWindowClassName() { return g_mainWindowClassName; }

std::string AgentFileName() { return TrimText(StartupInfo().AgentExeName()); }

std::string X_ExePath() { return ExeDir() + "X_" + ExtractFileName(OwnExeName()); }

// A window of the X_ copy's class counts only when the process that owns it was started
// from the X_ copy's file in this folder: any program can make a window of that class,
// and one that did would otherwise stop every update.
bool X_ExeIsRunning() {
  const std::string agent = AgentFileName();
  if (agent.empty()) return false;
  const std::string cls = FitClassName(".AutoUpdate.X_" + FileNameWithoutExt(agent));
  const std::string copy = ExeDir() + "X_" + agent;
  for (HWND w = FindWindowExA(nullptr, nullptr, cls.c_str(), nullptr); w;
       w = FindWindowExA(nullptr, w, cls.c_str(), nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    const std::string image = ProcessImagePath(pid);
    if (ProcessPathMatches(copy, image, true)) return true;
    DbgPid() << " X_ copy: a window of its class belongs to " << image << ", not to " << copy
             << '\n';
  }
  return false;
}

bool ThisIs_Plain_AutoUpdate_Exe() {
  return ThisIs_AutoUpdateProg() &&
         IsAgentFileName(ExtractFileName(OwnExeName()), AgentFileName(), false);
}

bool ThisIs_X_AutoUpdate_Exe() {
  return ThisIs_AutoUpdateProg() &&
         IsAgentFileName(ExtractFileName(OwnExeName()), AgentFileName(), true);
}

bool NeedsSpanRelaunch() {
  return StartupInfo().SpanViaTempCopy() && GetSwitchInt("/SpanCdLvl=", 1) == 1;
}

bool IsSpanRelaunchCopy() { return GetSwitchInt("/SpanCdLvl=", 1) == 2; }

TRunOutcome RelaunchFromTempCopy() {
  const std::string exe = OwnExeName();
  const std::string folder = TrailingBackslash(TempSetupFolder(), false);
  if (folder.empty()) {
    DbgPid() << " RelaunchFromTempCopy() --- no temp folder" << '\n';
    return FailureOutcome(TOutcome::RelaunchFailed);
  }
  const std::string target = folder + "\\Y_" + ExtractFileName(exe);
  if (!CopyFileA(exe.c_str(), target.c_str(), FALSE)) {
    const DWORD error = GetLastError();
    DbgPid() << " RelaunchFromTempCopy() --- copy failed: " << LastErrorText() << '\n';
    return FailureOutcome(TOutcome::RelaunchFailed, error);
  }
  TLaunch launch;
  launch.program = target;
  launch.params = TrimText(CommandLineParams() + " /SpanCdLvl=2 /SpanDiskFName1=\"" + exe + ".001\"" +
                           " /OriginExe=\"" + exe + "\"");
  const TLaunchResult started = StartDetached(launch);
  if (!started.started) {
    DbgPid() << " RelaunchFromTempCopy() --- start failed" << '\n';
    return FailureOutcome(TOutcome::RelaunchFailed, started.windowsError);
  }
  // The copy carries the run on; this process has handed it over.
  return {};
}

// "setup.exe /?": the switches in a box, and nothing installed. A run with /hide shows
// no box that waits for a person, so there the text goes to the debug stream only.
TRunOutcome ShowSetupSwitches() {
  const TGFileInfo& self = StartupInfo();
  DbgPid() << " ShowSetupSwitches()\n";
  if (HasSwitch("/hide")) {
    DbgPid() << " " << SetupSwitchesText() << '\n';
    return {};
  }
  SetMsgBoxFont(GetLangFontName(self), GetLangFontSize(self), GetLangCharset(self));
  MsgBoxAttention(1, SetupSwitchesText(), GetLangText(self, "s0", "Setup"), 0, GetLangCharset(self),
                  GetLangText(self, "BtnText"));
  return {};
}

TRunOutcome DoRunStubWin() {
  AgentLog("DoRunStubWin() --- Start");
  g_mainWindowClassName = MainWindowClassNameFor(OwnExeName(), ThisIs_AutoUpdateProg());
  const bool xWasRunning = X_ExeIsRunning();
  const bool plainAgent = ThisIs_Plain_AutoUpdate_Exe();
  const bool xCopy = ThisIs_X_AutoUpdate_Exe();
  AgentLog("X_ExeIsRunning=" + BoolText(xWasRunning));
  AgentLog("ThisIs_Plain_AutoUpdate_Exe=" + BoolText(plainAgent));
  AgentLog("ThisIs_X_AutoUpdate_Exe=" + BoolText(xCopy));

  TRunOutcome outcome;
  // One window per setup stub (class = its full path) and per X_ copy; the plain agent
  // never creates a window of its own class, so this never stops it. An X_ copy counts
  // only as one started from its file, not as any window of its class.
  const bool taken = xCopy ? xWasRunning : FindWindowA(g_mainWindowClassName.c_str(), nullptr) != nullptr;
  if (taken) {
    if (!plainAgent) outcome = FailureOutcome(TOutcome::AlreadyRunning);
  } else if (plainAgent) {
    outcome = CreateAndRun_X_Exe();
  } else if (xCopy) {
    outcome = RunXCopy();
  } else if (HasSwitch("/?")) {
    outcome = ShowSetupSwitches();
  } else if (NeedsSpanRelaunch()) {
    outcome = RelaunchFromTempCopy();
  } else {
    outcome = RunSetupStub();
  }
  if (plainAgent) {
    const TRunOutcome handed = HandleParamOK(xWasRunning);
    if (Succeeded(outcome)) outcome = handed;
  }
  AgentLog("DoRunStubWin() --- End");
  return outcome;
}
