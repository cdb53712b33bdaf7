/*
 * Connects the switch-reading functions to the running process. Each call reads the process
 * command line afresh, strips the program name and hands the text to the portable rules declared
 * in CommandLine.h. GetExeVersion reads a file's fixed version through version.dll functions bound
 * at run time, and gives an empty text on any failure.
 */
#include <windows.h>

#include <vector>

#include "startup/CommandLine.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

std::string CommandLineParams() { return CommandLineParamsOf(GetCommandLineA(), OwnExeName()); }

std::string GetSwitchValue(const std::string& name, const std::string& def) {
  return SwitchValueIn(CommandLineParams(), name, def);
}

int64_t GetSwitchInt(const std::string& name, int64_t def) {
  return SwitchIntIn(CommandLineParams(), name, def);
}

bool HasSwitch(const std::string& name) { return HasSwitchIn(CommandLineParams(), name); }

std::string GetExeVersion(const std::string& file, int width, int parts) {
  // version.dll is no known system DLL: bound at run time from the system folder, so a
  // planted copy beside a downloaded setup.exe is never loaded.
  using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  auto getSize = reinterpret_cast<SizeFn>(BindSystemFunction("version.dll", "GetFileVersionInfoSizeA"));
  auto getInfo = reinterpret_cast<InfoFn>(BindSystemFunction("version.dll", "GetFileVersionInfoA"));
  auto query = reinterpret_cast<QueryFn>(BindSystemFunction("version.dll", "VerQueryValueA"));
  // If any of the three functions cannot be bound, the version comes back empty instead of failing
  // the run.
  if (!getSize || !getInfo || !query) return {};
  const std::string path = file.empty() ? OwnExeName() : file;
  DWORD handle = 0;
  DWORD size = getSize(path.c_str(), &handle);
  if (size == 0) return {};
  // The buffer is at least 16384 bytes even when the reported size is smaller.
  std::vector<char> buf(size < 16384 ? 16384 : size);
  if (!getInfo(path.c_str(), 0, static_cast<DWORD>(buf.size()), buf.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The "\\" query yields the fixed file information; a block shorter than that structure is
  // refused, so the fields read below lie inside it.
  if (!query(buf.data(), "\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO))
    return {};
  return FormatExeVersion(info->dwFileVersionMS, info->dwFileVersionLS, width, parts);
}
