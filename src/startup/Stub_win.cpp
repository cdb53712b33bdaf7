#include <windows.h>

#include <string>

#include "package/PackX.h"
#include "startup/Roles.h"
#include "startup/Stub.h"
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
  DbgPid() << " ==== STUB START ====> " << cmd << "<" << '\n';
  DbgPid() << " ==== STUB END ====> " << cmd << "<" << '\n';
  Dbg() << '\n';
  return g_exitCode;
}
