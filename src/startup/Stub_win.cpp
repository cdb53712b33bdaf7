#include <windows.h>

#include <string>

#include "startup/Stub.h"
#include "support/VnDebug.h"

void RestrictDllSearch() {
  SetDllDirectoryA("");
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

int StubMain() {
  RestrictDllSearch();
  const std::string cmd = GetCommandLineA();
  DbgPid() << " ==== STUB START ====> " << cmd << "<" << '\n';
  DbgPid() << " ==== STUB END ====> " << cmd << "<" << '\n';
  Dbg() << '\n';
  return 0;
}
