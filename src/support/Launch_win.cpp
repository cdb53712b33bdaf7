/*
 * Starts programs through CreateProcessA with the cleaned program path given as the application
 * name, so nothing is searched for. WaitForProcess waits on a handle from StartProcess while
 * messages are pumped; StartDetached keeps only whether the program started.
 */
#include "support/Launch_win.h"

#include <windows.h>

#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

TKernelHandle StartProcess(const TLaunch& launch, uint32_t* windowsError) {
  *windowsError = 0;
  const std::string program = LaunchProgramPath(launch.program);
  // A whole commandLine, when given, replaces program and params; the file started is still the
  // cleaned path.
  std::string cmd =
      launch.commandLine.empty() ? LaunchCommandLine(program, launch.params) : launch.commandLine;
  if (program.empty()) {
    *windowsError = ERROR_BAD_PATHNAME;
    DbgPid() << " StartProcess: no valid program path in >" << launch.program << "<" << '\n';
    return TKernelHandle();
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = launch.shown ? SW_SHOWNORMAL : SW_HIDE;
  PROCESS_INFORMATION pi{};
  // No handles are inherited and no creation flags are passed; an empty folder passes null, so the
  // child gets this process's working folder.
  if (!CreateProcessA(program.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                      launch.folder.empty() ? nullptr : launch.folder.c_str(), &si, &pi)) {
    *windowsError = GetLastError();
    DbgPid() << " StartProcess: " << program << ": " << LastErrorText() << '\n';
    return TKernelHandle();
  }
  // Only the process handle is kept; the thread handle is closed at once so that it is not left
  // open.
  CloseHandle(pi.hThread);
  return TKernelHandle(pi.hProcess);
}

TLaunchResult StartDetached(const TLaunch& launch) {
  TLaunchResult result;
  // The returned handle is a temporary closed at the end of this statement; the child runs on
  // without it.
  result.started = static_cast<bool>(StartProcess(launch, &result.windowsError));
  return result;
}

TLaunchResult WaitForProcess(const TKernelHandle& process) {
  TLaunchResult result;
  result.started = true;
  WaitForObjectWithMessages(process.Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) result.windowsError = GetLastError();
  result.exitCode = code;
  return result;
}
