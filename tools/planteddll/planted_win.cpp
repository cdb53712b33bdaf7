// melvox-planted.dll: a test DLL, never shipped. Copied beside a program under the name of
// a system DLL (version.dll, uxtheme.dll, imm32.dll), it records that it was loaded: a
// marker file C:\melvox-planted\<its name>-<process name>.txt. The DLL-safety scenario
// counts the markers; it exports nothing, so a program that really needed it would not
// start either.
#include <windows.h>

namespace {

const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char dll[MAX_PATH] = {}, exe[MAX_PATH] = {};
  GetModuleFileNameA(self, dll, MAX_PATH);
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  CreateDirectoryA("C:\\melvox-planted", nullptr);
  char marker[3 * MAX_PATH];
  wsprintfA(marker, "C:\\melvox-planted\\%s-%s.txt", FileNameOf(dll), FileNameOf(exe));
  const HANDLE h = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD done = 0;
    WriteFile(h, dll, lstrlenA(dll), &done, nullptr);
    CloseHandle(h);
  }
  return TRUE;
}
