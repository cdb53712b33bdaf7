#include <windows.h>

#include <exception>
#include <string>

#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/Roles.h"
#include "startup/Stub.h"
#include "startup/StubWin.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

void RestrictDllSearch() {
  SetDllDirectoryA("");
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {
TGFileInfo g_startupInfo;
int g_exitCode = 0;
}  // namespace

TGFileInfo& StartupInfo() { return g_startupInfo; }
bool ThisIs_AutoUpdateProg() { return g_startupInfo.IsAutoUpdateProg(); }
void SetStubExitCode(int code) { g_exitCode = code; }
int StubExitCode() { return g_exitCode; }

int StubMain() {
  RestrictDllSearch();
  const std::string cmd = GetCommandLineA();
  const std::string exe = OwnExeName();
  DbgPid() << " ==== STUB START ====> " << cmd << "<" << '\n';

  g_startupInfo.Create(exe);
  SetAgentLogEnabled(ThisIs_AutoUpdateProg() && g_startupInfo.AgentLogFlag());
  if (ThisIs_X_AutoUpdate_Exe()) SetAgentLogTag(" X ");
  AgentLog("");
  AgentLog("");
  AgentLog("=== START === " + exe);
  AgentLog("CommandLine=" + cmd);
  AgentLog("Agent Version=" + GetExeVersion("", 1, 4));
  DbgPid() << " ==== ThisIs_AutoUpdateProg=" << BoolText(ThisIs_AutoUpdateProg()) << '\n';

  // Whatever a role throws, the end lines are still written and the process ends cleanly.
  try {
    DoRunStubWin();
  } catch (const std::exception& e) {
    TraceException("DoRunStubWin", "", e);
  } catch (...) {
    TraceException("DoRunStubWin", "", "unknown exception");
  }

  g_startupInfo.Clear();
  DbgPid() << " ==== STUB END ====> " << cmd << "<" << '\n';
  Dbg() << '\n';
  AgentLog("=== EXIT === " + exe);
  AgentLog("");
  return g_exitCode;
}
