// Finding, ending and waiting for the product's process by the path of its executable.
#include <windows.h>
#include <psapi.h>

#include <unordered_set>
#include <vector>

#include "agent/Process.h"
#include "agent/ProcessViewer.h"
#include "language/LangRes0.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"

namespace {

// Enough for any path Windows hands out for an image (32767 wide characters at most).
constexpr DWORD kPathBuffer = 32768;
constexpr int64_t kCloseSettleMs = 1000;  // a closing product's last window goes before its process
constexpr int64_t kProcessPollMs = 1000;  // a process without a handle to wait on is looked for again

// The full, long form of a path with a folder part, so that "C:\PROGRA~1\x.exe" and
// "c:\program files\X.EXE" compare equal; a bare file name stays as it is.
std::string LongPathOf(const std::string& path) {
  if (path.find_first_of("\\/:") == std::string::npos) return path;
  std::vector<char> buf(kPathBuffer);
  std::string p = path;
  DWORD n = GetFullPathNameA(p.c_str(), kPathBuffer, buf.data(), nullptr);
  if (n > 0 && n < kPathBuffer) p.assign(buf.data(), n);
  n = GetLongPathNameA(p.c_str(), buf.data(), kPathBuffer);
  if (n > 0 && n < kPathBuffer) p.assign(buf.data(), n);
  return p;
}

std::string ImagePathOfHandle(HANDLE process) {
  std::vector<char> buf(kPathBuffer);
  DWORD size = kPathBuffer;
  if (QueryFullProcessImageNameA(process, 0, buf.data(), &size) && size > 0)
    return LongPathOf(std::string(buf.data(), size));
  return "";
}

bool FileExists(const std::string& path) {
  return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// NT family: processes through their top-level windows, in window order; each process is
// asked for its image once, however many windows it has.
uint32_t FindProcessIdByWindows(const std::string& wanted, bool fullPathOnly) {
  std::unordered_set<DWORD> asked;
  for (uintptr_t w : TopLevelWindows()) {
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(w), &pid);
    if (pid == 0 || !asked.insert(pid).second) continue;
    if (ProcessPathMatches(wanted, ProcessImagePath(pid), fullPathOnly)) return pid;
  }
  return 0;
}

// The process still runs: its handle is not signalled, or (without one) its id is listed.
bool StillRunning(HANDLE process, uint32_t id) {
  if (process) return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  return ProcessIdPresent(id);
}

// The shutdown step; ShutDownProcess catches what it may throw.
bool ShutDownProcessSteps(const std::string& path, const std::string& method,
                          const std::string& savedDescription) {
  AgentLog("Shut Down Process() - START  (" + path + ")  Method: " + method);
  const TShutDownMethod how = ShutDownMethodFromText(method);
  if (how == TShutDownMethod::AskByBox) {
    const std::string text = ShutDownBoxText(GetAgentTextFrom(savedDescription, "s15", ""), path);
    Dbg() << "s1=" << text << "<" << '\n';
    const TAgentMsgBox look = GetAgentMsgBox(savedDescription);
    while (IsProcessRunning(path)) {
      MsgBoxAttention(0, text, look.attention, 0, look.charset, look.btnText);
      // A box that could not open (another one is up) returns at once: no busy loop.
      Delay(0, 300);
    }
  }
  DbgPid() << " ==== PerformAutoUpdate-8 ====" << '\n';
  switch (how) {
    case TShutDownMethod::Close: CloseProcessWindow(path, true); break;
    case TShutDownMethod::Quit: QuitProcessWindow(path, true); break;
    case TShutDownMethod::Terminate: TerminateProcessByPath(path, true); break;
    default: break;
  }
  if (how != TShutDownMethod::DontShutDown) WaitForProcessEnd(path, 0);
  DbgPid() << " ==== PerformAutoUpdate-9 ====" << '\n';
  AgentLog("Shut Down Process() - END");
  return !IsProcessRunning(path);
}

}  // namespace

std::string ProcessImagePath(uint32_t id) {
  TKernelHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  return h ? ImagePathOfHandle(h.Get()) : "";
}

uint32_t FindProcessId(const std::string& path, bool fullPathOnly) {
  const std::string wanted = LongPathOf(NormalizeProcessPath(path));
  if (wanted.empty()) return 0;
  return FindProcessIdByWindows(wanted, fullPathOnly);
}

bool IsProcessRunning(const std::string& path) {
  const std::string p = NormalizeProcessPath(path);
  return FindProcessId(p, false) != 0;
}

bool ProcessIdPresent(uint32_t id) {
  // The buffer grows until the list fits; bounded, as no system has a million processes.
  for (DWORD bytes = 1024; bytes <= 4 * 1048576; bytes += 1024) {
    std::vector<DWORD> ids(bytes / sizeof(DWORD));
    DWORD returned = 0;
    if (!EnumProcesses(ids.data(), bytes, &returned)) return false;
    if (returned < bytes) {
      ids.resize(returned / sizeof(DWORD));
      for (DWORD i : ids)
        if (i == id) return true;
      return false;
    }
  }
  return false;
}

bool TerminateProcessByPath(const std::string& path, bool fullPathOnly) {
  const std::string wanted = NormalizeProcessPath(path);
  const uint32_t id = FindProcessId(wanted, fullPathOnly);
  Dbg() << "PID=" << id << "\t   Exists=" << BoolText(FileExists(wanted)) << "\t  >" << path
           << "<" << '\n';
  if (id == 0) return false;
  TKernelHandle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!h) return false;
  // The id may have been taken by another program since the lookup: check the handle's own
  // image before ending anything.
  if (!ProcessPathMatches(LongPathOf(wanted), ImagePathOfHandle(h.Get()), fullPathOnly)) {
    DbgPid() << " TerminateProcessByPath: PID=" << id << " is no longer " << wanted << '\n';
    return false;
  }
  return TerminateProcess(h.Get(), 0) != FALSE;
}

bool WaitForProcessEnd(const std::string& path, uint32_t limitMs) {
  const std::string p = NormalizeProcessPath(path);
  const DWORD start = GetTickCount();
  // Unsigned difference: right across the tick count's wrap after 49.7 days.
  auto timeUp = [&] { return limitMs != 0 && GetTickCount() - start > limitMs; };
  // A product told to close may drop its window before its process ends: looked for at
  // once, it could pass for gone while it still holds its files.
  Delay(0, kCloseSettleMs);
  const uint32_t id = FindProcessId(p, false);
  if (id == 0) return true;
  // A handle waits for this very process even if its id is reused after it ends, and
  // the wait ends the moment it does.
  TKernelHandle h(OpenProcess(SYNCHRONIZE, FALSE, id));
  if (h) {
    const DWORD spent = GetTickCount() - start;
    return WaitForObjectWithMessages(h.Get(), limitMs == 0 ? INFINITE : spent >= limitMs ? 0 : limitMs - spent);
  }
  for (;;) {
    Delay(0, kProcessPollMs);
    if (!StillRunning(nullptr, id)) return true;
    if (timeUp()) return false;
  }
}

bool ShutDownProcess(const std::string& path, const std::string& method,
                     const std::string& savedDescription) {
  return ShutDownProcessSteps(path, method, savedDescription);
}
