/*
 * Decides what this process does at startup and runs it. DoRunStubWin first records the main
 * window class name in g_mainWindowClassName, which MainWindowClassName hands to later readers. It
 * then checks whether an X_ copy of the agent already has a window, and sorts the own executable
 * into one of three kinds: the plain agent, its X_ copy, or a setup stub. From that it chooses one
 * path: launching an X_ copy, running the window loop and then deleting itself, relaunching from a
 * temporary copy for spanned media, or running the window loop directly.
 */
#include <windows.h>

#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/Roles.h"
#include "startup/StubWin.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {
// Empty until DoRunStubWin sets it, so MainWindowClassName returns "" before that.
std::string g_mainWindowClassName;
}  // namespace

std::string MainWindowClassName() { return g_mainWindowClassName; }

std::string AgentFileName() { return TrimText(StartupInfo().AgentExeName()); }

// The own file name with "X_" in front, placed in ExeDir(); for "Agent.exe" the file name part is
// "X_Agent.exe".
std::string X_ExePath() { return ExeDir() + "X_" + ExtractFileName(OwnExeName()); }

bool X_ExeIsRunning() {
  const std::string agent = AgentFileName();
  if (agent.empty()) return false;
  // Built from the agent's base name, so for "Agent.exe" the class searched for is
  // ".AutoUpdate.X_Agent"; an empty agent name returns false before any lookup.
  const std::string cls = ".AutoUpdate.X_" + FileNameWithoutExt(agent);
  return FindWindowA(cls.c_str(), nullptr) != nullptr;
}

bool ThisIs_Plain_AutoUpdate_Exe() {
  return ThisIs_AutoUpdateProg() &&
         IsAgentFileName(ExtractFileName(OwnExeName()), AgentFileName(), false);
}

bool ThisIs_X_AutoUpdate_Exe() {
  // Same test as the plain check except for the flag passed to IsAgentFileName.
  return ThisIs_AutoUpdateProg() &&
         IsAgentFileName(ExtractFileName(OwnExeName()), AgentFileName(), true);
}

bool NeedsSpanRelaunch() {
  // Only a run at level 1, whether the switch is absent or says 1, relaunches; the copy it starts
  // gets /SpanCdLvl=2, so it never relaunches again.
  return StartupInfo().SpanViaTempCopy() && GetSwitchInt("/SpanCdLvl=", 1) == 1;
}

bool IsSpanRelaunchCopy() { return GetSwitchInt("/SpanCdLvl=", 1) == 2; }

void RelaunchFromTempCopy() {
  const std::string exe = OwnExeName();
  // The folder comes without a trailing backslash, which is why the "\\Y_" below starts with one.
  const std::string folder = TrailingBackslash(TempSetupFolder(), false);
  if (folder.empty()) {
    DbgPid() << " RelaunchFromTempCopy() --- no temp folder" << '\n';
    return;
  }
  const std::string target = folder + "\\Y_" + ExtractFileName(exe);
  // FALSE lets an earlier Y_ copy of the same name be overwritten.
  CopyFileA(exe.c_str(), target.c_str(), FALSE);
  // The copy gets the original parameters plus level 2, the first disk file as this exe's path +
  // ".001", and this exe's path as /OriginExe.
  const std::string params = CommandLineParams() + " /SpanCdLvl=2 /SpanDiskFName1=\"" + exe +
                             ".001\"" + " /OriginExe=\"" + exe + "\"";
  // The copy's path goes in as the program to run and quoted on its command line: an
  // unquoted temp path with blanks ("C:\Documents and Settings\...") would let Windows
  // try "C:\Documents.exe" first.
  std::string cmd = "\"" + target + "\" " + TrimText(params);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // cmd is passed as a writable buffer because CreateProcessA may modify it; both handles are
  // closed at once, so this process never waits on the hidden copy.
  if (CreateProcessA(target.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void DoRunStubWin() {
  AgentLog("DoRunStubWin() --- Start");
  // Set before the window lookup below, so this check and the window's own ClassName use the same
  // name.
  g_mainWindowClassName = MainWindowClassNameFor(OwnExeName(), ThisIs_AutoUpdateProg());
  // Taken before any window of this run exists; HandleParamOK receives it at the end.
  const bool xWasRunning = X_ExeIsRunning();
  const bool plainAgent = ThisIs_Plain_AutoUpdate_Exe();
  const bool xCopy = ThisIs_X_AutoUpdate_Exe();
  AgentLog("X_ExeIsRunning=" + BoolText(xWasRunning));
  AgentLog("ThisIs_Plain_AutoUpdate_Exe=" + BoolText(plainAgent));
  AgentLog("ThisIs_X_AutoUpdate_Exe=" + BoolText(xCopy));

  // One window per setup stub (class = its full path) and per X_ copy; the plain agent
  // never creates a window of its own class, so this never stops it.
  if (FindWindowA(g_mainWindowClassName.c_str(), nullptr) == nullptr) {
    if (plainAgent) {
      CreateAndRun_X_Exe();
    } else if (xCopy) {
      AgentLog("CheckTestMode");
      TestMode(true);
      AgentLog("WinMain");
      StubWin::WinMain();
      AgentLog("DeleteMySelf");
      // The X_ copy removes its own file once its window loop has ended.
      DeleteMySelf(false, false);
    } else if (NeedsSpanRelaunch()) {
      RelaunchFromTempCopy();
    } else {
      StubWin::WinMain();
      // Only the temporary Y_ copy started by RelaunchFromTempCopy deletes itself; it passes true
      // where the X_ copy passes false.
      if (IsSpanRelaunchCopy()) DeleteMySelf(true, false);
    }
  }
  // Runs for the plain agent even when a window of its class already existed.
  if (plainAgent) HandleParamOK(xWasRunning);
  AgentLog("DoRunStubWin() --- End");
}
