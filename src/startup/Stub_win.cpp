#include <windows.h>

#include <cstdlib>
#include <string>

#include "env/MelvoxBridge.h"
#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/Stub.h"
#include "startup/StubRoles.h"
#include "startup/StubWindow.h"
#include "support/Outcome.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {

// The run's command line and program path, for the end lines of a fatal end.
std::string g_cmd;
std::string g_exe;
// Freed by a fatal end, so that the end lines can still be written when memory ran out.
void* g_reserve = nullptr;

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

}  // namespace

void EndRunOnFatalError(const char* what) {
  static bool ending = false;
  const uint32_t exitCode = ExitCodeFor(FailureOutcome(TOutcome::InternalError));
  if (ending) ExitProcess(exitCode);  // failed again while ending: no second attempt
  ending = true;
  std::free(g_reserve);
  g_reserve = nullptr;
  TraceException("EndRunOnFatalError", "", what);
  DbgPid() << " Run outcome: " << OutcomeName(TOutcome::InternalError) << '\n';
  DestroyMainWindow();  // removes the run's temporary folder
  WriteEndLines(g_cmd, g_exe, exitCode);
  ExitProcess(exitCode);
}

int StubMain() {
  RestrictDllSearch();
  g_reserve = std::malloc(256 * 1024);
  g_cmd = GetCommandLineA();
  g_exe = OwnExeName();
  const std::string& cmd = g_cmd;
  const std::string& exe = g_exe;
  // Path macros read "/OriginExe" through the program's own switch lookup.
  SetMacroSwitchLookup(GetSwitchValue);
  WriteStartLines(cmd, exe);
  const TRunOutcome outcome = DoRunStubWin();
  if (outcome.windowsError != 0)
    DbgPid() << " " << OutcomeName(outcome.what) << ": Windows error " << outcome.windowsError << ": "
             << WindowsErrorText(outcome.windowsError) << '\n';
  const uint32_t exitCode = ExitCodeFor(outcome);
  WriteEndLines(cmd, exe, exitCode);
  return static_cast<int>(exitCode);
}
