// The stub's main window and its message loop.
#include "startup/StubWindow.h"

#include <commctrl.h>

#include "language/LangRes0.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/StubRoles.h"
#include "support/Handles_win.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/Dpi_win.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

#include <algorithm>

namespace {

bool g_destroyed = false;
int g_dpi = kBaseDpi;  // the main window's DPI, its layout follows it
TMainWindowHooks g_hooks;
TRunOutcome g_outcome;
// The window's own controls; the flows below reach them only through the face it installs.
struct TMainParts {
  HWND main = nullptr;
  TStatusLine status;
  TMainBars bars;
};
TMainParts g_window;
// The main timer: the agent's cycle tick; a shown setup's window is seen for one tick
// before its work starts.
constexpr UINT kMainTickMs = 1000;

// The window's size at a DPI, cut to the work area (a 200 % screen of 800 pixels).
SIZE MainWindowSize(int dpi, const RECT& work) {
  return {std::min<LONG>(ScaleToDpi(kMainWindowWidth, dpi), work.right - work.left),
          std::min<LONG>(ScaleToDpi(kMainWindowHeight, dpi), work.bottom - work.top)};
}

// What the work area took off the window's width comes off the bars and the status line.
int Shrink(int dpi, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return std::max<int>(0, ScaleToDpi(kMainWindowWidth, dpi) - (r.right - r.left));
}

void PlaceChildren(HWND w) {
  const bool rtl = IsRtlCharset(GetLangCharset(StartupInfo()));
  const int shrink = Shrink(g_dpi, w);
  auto place = [](HWND child, const TChildPlace& at) {
    if (child) SetWindowPos(child, nullptr, at.x, at.y, at.cx, at.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(StatusLine(), StatusLinePlace(rtl, g_dpi, shrink));
  place(TransferBar(), TransferBarPlace(g_dpi, shrink));
  place(ActivityBar(), ActivityBarPlace(rtl, g_dpi, shrink));
  g_window.status.ApplyFont(g_dpi);
}

// Everything at the window's (new) DPI: its size, kept inside the work area, and its
// children.
void LayOutMainWindow(HWND w, RECT at, const RECT& work) {
  const SIZE size = MainWindowSize(g_dpi, work);
  at = KeepInside({at.left, at.top, at.left + size.cx, at.top + size.cy}, work);
  SetWindowPos(w, nullptr, at.left, at.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceChildren(w);
  InvalidateRect(w, nullptr, TRUE);
}

HWND CreateChild(const char* cls, DWORD style, const TChildPlace& at, HWND parent) {
  return CreateWindowExA(0, cls, "", style, at.x, at.y, at.cx, at.cy, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

void ShowAs(TWindowShow how) {
  HWND main = g_window.main;
  if (!main) return;
  ShowWindow(main, how == TWindowShow::Hide ? SW_HIDE : how == TWindowShow::Show ? SW_SHOW : SW_SHOWNORMAL);
  if (how == TWindowShow::Forward) SetForegroundWindow(main);
}

// What the flows may do with the window, for as long as it exists.
TMainWindowFace Face() {
  TMainWindowFace face;
  face.owner = [] { return reinterpret_cast<uintptr_t>(g_window.main); };
  face.show = ShowAs;
  face.showActivityBar = [] {
    if (g_window.bars.activity) ShowWindow(g_window.bars.activity, SW_SHOW);
  };
  face.status = [](const std::string& text, const std::string& fontName, int charset, int fontSize) {
    g_window.status.SetText(text, fontName, charset, fontSize, g_dpi);
  };
  face.bars = [](int event, int64_t maximum, int64_t position, int step) {
    g_window.bars.Move(event, maximum, position, step);
  };
  face.stopTimer = [] { KillTimer(g_window.main, kMainTimer); };
  face.endLater = [] { PostMessageA(g_window.main, WM_DESTROY, 0, 0); };
  return face;
}

void CreateChildren(HWND w) {
  g_dpi = WindowDpi(w);
  g_window.main = w;
  // A window nobody sees gets no controls: with the manifest's common controls even a
  // static text loads them.
  if (!g_hooks.neverShown) {
    g_window.status.Attach(CreateChild("Static", WS_CHILD | WS_VISIBLE, {0, 0, 1, 1}, w));
    g_window.bars = {CreateChild(PROGRESS_CLASSA, WS_CHILD | WS_VISIBLE, {0, 0, 1, 1}, w),
                     CreateChild(PROGRESS_CLASSA, WS_CHILD, {0, 0, 1, 1}, w)};
  }
  SetMainWindowFace(Face());
  PlaceChildren(w);  // with "Tahoma", 8 points until a flow sets its own font
}

void Paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const int size = ScaleToDpi(32, g_dpi);
  HICON icon = LoadIconAtSize(GetModuleHandleA(nullptr), "MainIcon", size);
  if (!icon) icon = LoadIconAtSize(nullptr, IDI_APPLICATION, size);
  if (icon) {
    DrawIconEx(dc, ScaleToDpi(18, g_dpi), ScaleToDpi(20, g_dpi), icon, size, size, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
  }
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
      SetTimer(w, kMainTimer, kMainTickMs, nullptr);
      // A setup that shows nobody its window starts its work at once, not a tick later.
      if (g_hooks.setupTick && !ThisIs_AutoUpdateProg() && !EyePausesOn())
        PostMessageA(w, WM_TIMER, kMainTimer, 0);
      break;
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another resolution: the layout at the new DPI, where
      // Windows suggests, inside that monitor's work area.
      const TDpiChange change = ReadDpiChange(w, g_dpi, wp, lp);
      g_dpi = change.dpi;
      LayOutMainWindow(w, change.rect, WorkAreaAround(change.rect));
      return 0;
    }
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

LRESULT CALLBACK MainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return HandleMessage(w, m, wp, lp); }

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
  if (!RegisterClassA(&wc)) {
    DbgPid() << " RunMainWindow: class not registered: " << LastErrorText() << '\n';
    return nullptr;
  }
  const std::string title = GetLangText(StartupInfo(), "s0");
  // Centred in the primary monitor's work area, at its DPI; should the window land at
  // another DPI, it is laid out again there.
  const RECT work = WorkAreaOf(nullptr);
  const int dpi = SystemDpi();
  const SIZE size = MainWindowSize(dpi, work);
  const int x = work.left + ((work.right - work.left) - size.cx) / 2;
  const int y = work.top + ((work.bottom - work.top) - size.cy) / 2;
  HWND w = CreateWindowExA(0, cls.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                           x, y, size.cx, size.cy, nullptr, nullptr, inst, nullptr);
  if (!w) {
    DbgPid() << " RunMainWindow: no main window: " << LastErrorText() << '\n';
    return nullptr;
  }
  if (g_dpi != dpi) LayOutMainWindow(w, {x, y, x + size.cx, y + size.cy}, work);
  return w;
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
  SetMainWindowFace(TMainWindowFace{});
  g_window.main = nullptr;
  g_window.status.Attach(nullptr);
  g_window.bars = {};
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

TChildPlace StatusLinePlace(bool rtl, int dpi, int shrink) {
  const auto S = [dpi](int px) { return ScaleToDpi(px, dpi); };
  return {S(rtl ? 122 : 70), S(20), std::max(0, S(340) - shrink), S(18)};
}
TChildPlace TransferBarPlace(int dpi, int shrink) {
  const auto S = [dpi](int px) { return ScaleToDpi(px, dpi); };
  return {S(70), S(38), std::max(0, S(392) - shrink), S(13)};
}
TChildPlace ActivityBarPlace(bool rtl, int dpi, int shrink) {
  const auto S = [dpi](int px) { return ScaleToDpi(px, dpi); };
  return {rtl ? S(70) : std::max(S(70), S(416) - shrink), S(20), S(46), S(13)};
}

void SetMainWindowHooks(const TMainWindowHooks& hooks) { g_hooks = hooks; }

HWND MainWindow() { return g_window.main; }
HWND StatusLine() { return g_window.status.Handle(); }
HWND TransferBar() { return g_window.bars.transfer; }
HWND ActivityBar() { return g_window.bars.activity; }

void EndRun(const TRunOutcome& outcome) {
  g_outcome = outcome;
  DbgPid() << " Run outcome: " << OutcomeName(g_outcome.what) << '\n';
  if (MainWindow() && IsWindow(MainWindow())) DestroyWindow(MainWindow());
  else DestroyMainWindow();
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

  if (!g_hooks.neverShown) LoadCommonControls(ICC_PROGRESS_CLASS);

  HINSTANCE inst = GetModuleHandleA(nullptr);
  const std::string cls = ClassName();
  g_destroyed = false;
  g_outcome = TRunOutcome{};
  const TGFileInfo& info = StartupInfo();
  HWND w = CreateMainWindow(cls, inst);
  SetMsgBoxFont(GetLangFontName(info), GetLangFontSize(info), GetLangCharset(info));
  if (w) {
    RunLoop();
  } else {
    // Nothing of the run can happen without the window: say so, never end quietly.
    g_outcome = FailureOutcome(TOutcome::NoMainWindow);
    MsgBoxError(1, kNoMainWindowText, "", GetLangCharset(info));
  }
  ReleaseMainWindow(cls, inst);
  return g_outcome;
}
