// Helpers for Windows tests: run the prefix's own tools (cmd, reg) and read what they print.
#pragma once
#include <windows.h>

#include <string>

// Runs the command line, waits for it and returns what it wrote to its standard output;
// exitCode gets its exit code (-1 when it could not start).
inline std::string RunAndCapture(const std::string& commandLine, int* exitCode = nullptr) {
  if (exitCode) *exitCode = -1;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return {};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string cmd = commandLine;
  const BOOL started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  std::string out;
  if (started) {
    char buf[4096];
    DWORD n;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (exitCode) *exitCode = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(readEnd);
  return out;
}

// The output's first line without its line end.
inline std::string FirstLine(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// What cmd prints for an environment variable ("%APPDATA%").
inline std::string CmdEcho(const std::string& variable) {
  return FirstLine(RunAndCapture("cmd.exe /c echo %" + variable + "%"));
}

// The data of one registry value as reg.exe lists it; empty when reg finds none.
inline std::string RegQuery(const std::string& key, const std::string& value) {
  const std::string out = RunAndCapture("reg.exe query \"" + key + "\" /v \"" + value + "\"");
  for (const char* type : {"REG_EXPAND_SZ", "REG_SZ"}) {
    const size_t at = out.find(std::string("    ") + type + "    ");
    if (at != std::string::npos) return FirstLine(out.substr(at + 8 + strlen(type)));
  }
  return {};
}

// reg.exe with the arguments; true on exit code 0.
inline bool Reg(const std::string& args) {
  int code;
  RunAndCapture("reg.exe " + args, &code);
  return code == 0;
}
