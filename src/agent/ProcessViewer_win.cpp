// Top-level windows of running processes, their list and the main window of one process.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "agent/Process.h"
#include "agent/ProcessViewer.h"
#include "support/Handles_win.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"

namespace {

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto& out = *reinterpret_cast<std::vector<uintptr_t>*>(param);
  out.push_back(reinterpret_cast<uintptr_t>(window));
  return out.size() < static_cast<size_t>(kMaxWindowsWalked);
}

// Executable names of all processes by id, from one snapshot (not one per window).
std::unordered_map<DWORD, std::string> ExeNamesById() {
  std::unordered_map<DWORD, std::string> names;
  TFileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return names;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32First(snap.Get(), &e); ok && names.size() < static_cast<size_t>(kMaxProcessesWalked);
       ok = Process32Next(snap.Get(), &e))
    names.emplace(e.th32ProcessID, ExtractFileName(e.szExeFile));
  return names;
}

HWND AsWindow(uintptr_t w) { return reinterpret_cast<HWND>(w); }

}  // namespace

std::vector<uintptr_t> TopLevelWindows() {
  std::vector<uintptr_t> out;
  out.reserve(1024);
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&out));
  return out;
}

TProcessData ProcessWindowList() {
  TProcessData data;
  const auto names = ExeNamesById();
  std::unordered_set<std::string> listed;  // upper-cased names, instead of a scan of list 2
  for (uintptr_t w : TopLevelWindows()) {
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(AsWindow(w), &pid);
    auto name = names.find(pid);
    const std::string exe = name == names.end() ? "" : name->second;
    if (!listed.insert(UpperCase(TrimText(exe))).second) continue;
    AppendProcessData(data, pid, exe, WindowClassName(AsWindow(w)), w, thread,
                      WindowText(AsWindow(w)), IsWindowVisible(AsWindow(w)) != FALSE);
  }
  return data;
}

uintptr_t FindMainWindow(const std::string& path, bool fullPathOnly) {
  const uint32_t id = FindProcessId(path, fullPathOnly);
  if (id == 0) return 0;
  auto analizer = std::make_unique<TAnalizer>(id);
  std::vector<uintptr_t> mine;
  for (uintptr_t w : TopLevelWindows()) {
    DWORD pid = 0;
    GetWindowThreadProcessId(AsWindow(w), &pid);
    if (pid == analizer->TargetProcessId()) mine.push_back(w);
  }
  // More windows than the analysis holds: keep the unowned ones first, as only they can
  // be top owners. Owned windows lie above their owner in the enumeration, so a main
  // window with thousands of dialogs would otherwise be cut off behind them.
  if (mine.size() > static_cast<size_t>(kAnalizerWindows))
    std::stable_partition(mine.begin(), mine.end(),
                          [](uintptr_t w) { return GetWindow(AsWindow(w), GW_OWNER) == nullptr; });
  for (uintptr_t w : mine)
    if (!analizer->Add(w)) break;
  std::vector<uintptr_t> owners;
  std::vector<bool> titled, visible;
  for (int i = 0; i < analizer->Count(); ++i) {
    HWND w = AsWindow(analizer->Window(i));
    owners.push_back(reinterpret_cast<uintptr_t>(TopOwner(w)));
    // GetWindowText reads another process's title without a message, so a hung
    // product cannot block the lookup (GetWindowTextLength would send one).
    titled.push_back(!WindowText(w).empty());
    visible.push_back(IsWindowVisible(w) != FALSE);
  }
  analizer->ScoreWindows(owners, titled, visible);
  return analizer->Best();
}

bool PostProcessMessage(const std::string& path, bool fullPathOnly, unsigned message,
                        uintptr_t wParam, intptr_t lParam) {
  const uintptr_t w = FindMainWindow(path, fullPathOnly);
  return w != 0 && PostMessageA(AsWindow(w), message, wParam, lParam) != FALSE;
}

bool CloseProcessWindow(const std::string& path, bool fullPathOnly) {
  return PostProcessMessage(path, fullPathOnly, WM_CLOSE, 15, 255);
}

bool QuitProcessWindow(const std::string& path, bool fullPathOnly) {
  return PostProcessMessage(path, fullPathOnly, WM_QUIT, 15, 255);
}
