// The stub's main window and its message loop.
#include "startup/StubWindow.h"

#include <commctrl.h>

#include "language/LangRes0.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/StubRoles.h"
#include "support/Guard.h"
#include "support/Handles_win.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"

namespace {

TGdiObject g_statusFont;
bool g_destroyed = false;
TMainWindowHooks g_hooks;
TRunOutcome g_outcome;
bool g_failed = false;  // a callback failed: the run's outcome stays InternalError

HICON MainIcon() {
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
  return icon ? icon : LoadIconA(nullptr, IDI_APPLICATION);
}

HWND CreateChild(const char* cls, DWORD style, const TChildPlace& at, HWND parent) {
  return CreateWindowExA(0, cls, "", style, at.x, at.y, at.cx, at.cy, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

void CreateChildren(HWND w) {
  const bool rtl = IsRtlCharset(GetLangCharset(StartupInfo()));
  TMainWindowParts parts;
  parts.main = w;
  parts.status = CreateChild("Static", WS_CHILD | WS_VISIBLE, StatusLinePlace(rtl), w);
  // About 8 points until a flow sets its own font.
  g_statusFont.Reset(CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma"));
  SendMessageA(parts.status, WM_SETFONT, reinterpret_cast<WPARAM>(g_statusFont.Get()), FALSE);
  parts.transfer = CreateChild(PROGRESS_CLASSA, WS_CHILD | WS_VISIBLE, TransferBarPlace(), w);
  parts.activity = CreateChild(PROGRESS_CLASSA, WS_CHILD, ActivityBarPlace(rtl), w);
  SetMainWindowParts(parts);
}

void Paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawIcon(dc, 18, 20, MainIcon());
  EndPaint(w, &ps);
}

void TimerWork() {
  if (ThisIs_AutoUpdateProg()) {
    if (g_hooks.agentTick) g_hooks.agentTick();
    return;
  }
  TRunOutcome outcome;
  if (g_hooks.setupTick && g_hooks.setupTick(outcome)) EndRun(outcome);
}

LRESULT HandleMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE:
      CreateChildren(w);
      SetTimer(w, kMainTimer, 1000, nullptr);
      break;
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_TIMER:
      if (wp == kMainTimer) TimerWork();
      break;
    case WM_CLOSE:
      if (!CloseMainWindow()) return 0;
      break;
    case WM_DESTROY:
      DbgPid() << " - wm_Destroy -" << '\n';
      DestroyMainWindow();
      break;
    case WM_QUIT:
      DbgPid() << " - wm_Quit -" << '\n';
      DestroyMainWindow();
      break;
    case wm_ShutDown:
      if (g_hooks.shutDown) g_hooks.shutDown(static_cast<intptr_t>(wp));
      break;
    case wm_LocalMsg:
      SetStatusListener(reinterpret_cast<HWND>(wp), static_cast<UINT>(lp));
      NotifyListener(kNotifyMainWindow, reinterpret_cast<intptr_t>(w));
      NotifyListener(kNotifyAgentMsg, wm_AgentMsg);
      break;
    case wm_AgentMsg:
      return g_hooks.agentValue ? g_hooks.agentValue(static_cast<intptr_t>(wp), lp) : 0;
    default:
      if (AutoPlayCancelMessage() && m == AutoPlayCancelMessage()) return 1;
      break;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Nothing may leave a window procedure: the failure hook ends the run in order.
LRESULT CALLBACK MainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return Guarded<LRESULT>("MainWindowProc", 0, [&] { return HandleMessage(w, m, wp, lp); });
}

std::string ClassName() {
  std::string name = MainWindowClassName();
  return name.empty() ? MainWindowClassNameFor(OwnExeName(), ThisIs_AutoUpdateProg()) : name;
}

HWND CreateMainWindow(const std::string& cls, HINSTANCE inst) {
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = MainProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconA(inst, "MainIcon");
  wc.lpszClassName = cls.c_str();
  RegisterClassA(&wc);
  const std::string title = GetLangText(StartupInfo(), "s0", "Melvox Installation Suite");
  const POINT at = CenterInWorkArea(kMainWindowWidth, kMainWindowHeight);
  return CreateWindowExA(0, cls.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                         at.x, at.y, kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, inst,
                         nullptr);
}

void RunLoop() {
  ShowWindow(MainWindow(), SW_HIDE);
  MSG msg;
  while (!g_destroyed && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ReleaseMainWindow(const std::string& cls, HINSTANCE inst) {
  HWND main = MainWindow();
  if (main) KillTimer(main, kMainTimer);
  SetDownloadAbort(true);
  NotifyListener(kNotifyLoopEnded, 0);
  if (main && IsWindow(main)) DestroyWindow(main);
  SetMainWindowParts(TMainWindowParts{});
  g_statusFont.Reset();
  UnregisterClassA(cls.c_str(), inst);
  // The window was the last place a transfer could run from.
  UnloadWinInet();
  // The quit posted by DestroyMainWindow was for this loop; left pending it would end
  // the first message box shown after it at once.
  MSG quit;
  while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

}  // namespace

TChildPlace StatusLinePlace(bool rtl) { return {rtl ? 122 : 70, 20, 340, 18}; }
TChildPlace TransferBarPlace() { return {70, 38, 392, 13}; }
TChildPlace ActivityBarPlace(bool rtl) { return {rtl ? 70 : 416, 20, 46, 13}; }

void SetMainWindowHooks(const TMainWindowHooks& hooks) { g_hooks = hooks; }

void EndRun(const TRunOutcome& outcome) {
  if (!g_failed) g_outcome = outcome;
  DbgPid() << " Run outcome: " << OutcomeName(g_outcome.what) << '\n';
  if (MainWindow() && IsWindow(MainWindow())) DestroyWindow(MainWindow());
  else DestroyMainWindow();
}

void EndRunAfterFailure() {
  g_outcome = FailureOutcome(TOutcome::InternalError);
  g_failed = true;
  EndRun(g_outcome);
}

bool CloseMainWindow() {
  AgentLog(".. CloseMainWindow() - Start");
  const bool result = DownloadAbortRequested();
  if (!result) SetDownloadAbort(true);
  AgentLog(".. CloseMainWindow() - End");
  return result;
}

void DestroyMainWindow() {
  AgentLog(".. DestroyMainWindow() - Start");
  SetDownloadAbort(true);
  if (g_hooks.cleanUp) g_hooks.cleanUp();
  PostQuitMessage(0);
  g_destroyed = true;
  AgentLog(".. DestroyMainWindow() - End");
}

TRunOutcome RunMainWindow() {
  const int64_t sleepX = GetSwitchInt("/SleepX=", -1);
  if (sleepX >= 0 && g_hooks.setTimerCount) g_hooks.setTimerCount(-sleepX);

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  HINSTANCE inst = GetModuleHandleA(nullptr);
  const std::string cls = ClassName();
  g_destroyed = false;
  g_outcome = TRunOutcome{};
  g_failed = false;
  const TGFileInfo& info = StartupInfo();
  HWND w = CreateMainWindow(cls, inst);
  SetMsgBoxFont(GetLangFontName(info), GetLangFontSize(info), GetLangCharset(info));
  if (w) {
    RunLoop();
  } else {
    DbgPid() << " RunMainWindow: no main window: " << LastErrorText() << '\n';
    g_outcome = FailureOutcome(TOutcome::InternalError);
  }
  ReleaseMainWindow(cls, inst);
  return g_outcome;
}
