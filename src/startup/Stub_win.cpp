#include <windows.h>

#include <exception>
#include <string>

#include "env/MelvoxBridge.h"
#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/Stub.h"
#include "startup/StubRoles.h"
#include "startup/StubWindow.h"
#include "support/Guard.h"
#include "support/Outcome.h"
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

void WriteStartLines(const std::string& cmd, const std::string& exe) {
  DbgPid() << " ==== STUB START ====> " << cmd << "<" << '\n';
  TGFileInfo& self = StartupInfo();
  self.Create(exe);
  SetAgentLogEnabled(ThisIs_AutoUpdateProg() && self.AgentLogFlag());
  if (ThisIs_X_AutoUpdate_Exe()) SetAgentLogTag(" X ");
  AgentLog("");
  AgentLog("");
  AgentLog("=== START === " + exe);
  AgentLog("CommandLine=" + cmd);
  AgentLog("Agent Version=" + GetExeVersion("", 1, 4));
  DbgPid() << " ==== ThisIs_AutoUpdateProg=" << BoolText(ThisIs_AutoUpdateProg()) << '\n';
}

void WriteEndLines(const std::string& cmd, const std::string& exe, uint32_t exitCode) {
  StartupInfo().Clear();
  if (exitCode != 0) DbgPid() << " ==== STUB EXIT CODE ====> " << exitCode << '\n';
  DbgPid() << " ==== STUB END ====> " << cmd << "<" << '\n';
  Dbg() << '\n';
  AgentLog("=== EXIT === " + exe);
  AgentLog("");
}

TRunOutcome RunRole() {
  try {
    return DoRunStubWin();
  } catch (const std::exception& e) {
    TraceException("DoRunStubWin", "", e);
  } catch (...) {
    TraceException("DoRunStubWin", "", "unknown exception");
  }
  return FailureOutcome(TOutcome::InternalError);
}

}  // namespace

int StubMain() {
  RestrictDllSearch();
  const std::string cmd = GetCommandLineA();
  const std::string exe = OwnExeName();
  // A callback that fails ends the run in order: outcome recorded, window closed, temp
  // folder removed, end lines written below.
  SetCallbackFailureHook([](const char*) { EndRunAfterFailure(); });
  // Path macros read "/OriginExe" through the program's own switch lookup.
  SetMacroSwitchLookup(GetSwitchValue);
  WriteStartLines(cmd, exe);
  const TRunOutcome outcome = RunRole();
  const uint32_t exitCode = ExitCodeFor(outcome);
  WriteEndLines(cmd, exe, exitCode);
  return static_cast<int>(exitCode);
}
