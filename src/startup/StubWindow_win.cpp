// The stub's main window and its message loop.
#include "startup/StubWindow.h"

#include <commctrl.h>

#include "language/LangRes0.h"
#include "package/PackX.h"
#include "startup/CommandLine.h"
#include "startup/Roles.h"
#include "startup/StubWin.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "support/UtilsWin.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"

namespace {

HWND g_main = nullptr;
HWND g_status = nullptr;
HWND g_transfer = nullptr;
HWND g_activity = nullptr;
HFONT g_statusFont = nullptr;
bool g_destroyed = false;
HWND g_listener = nullptr;
UINT g_listenerMsg = 0;
TMainWindowHooks g_hooks;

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
  g_status = CreateChild("Static", WS_CHILD | WS_VISIBLE, StatusLinePlace(rtl), w);
  // About 8 points until a flow sets its own font.
  g_statusFont = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
  SendMessageA(g_status, WM_SETFONT, reinterpret_cast<WPARAM>(g_statusFont), FALSE);
  g_transfer = CreateChild(PROGRESS_CLASSA, WS_CHILD | WS_VISIBLE, TransferBarPlace(), w);
  g_activity = CreateChild(PROGRESS_CLASSA, WS_CHILD, ActivityBarPlace(rtl), w);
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
  } else if (g_hooks.setupTick) {
    g_hooks.setupTick();
  } else {
    StartSetup();
  }
}

LRESULT CALLBACK MainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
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
      g_listener = reinterpret_cast<HWND>(wp);
      g_listenerMsg = static_cast<UINT>(lp);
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

std::string ClassName() {
  std::string name = MainWindowClassName();
  return name.empty() ? MainWindowClassNameFor(OwnExeName(), ThisIs_AutoUpdateProg()) : name;
}

}  // namespace

bool IsRtlCharset(int charset) { return charset == 177 || charset == 178; }
TChildPlace StatusLinePlace(bool rtl) { return {rtl ? 122 : 70, 20, 340, 18}; }
TChildPlace TransferBarPlace() { return {70, 38, 392, 13}; }
TChildPlace ActivityBarPlace(bool rtl) { return {rtl ? 70 : 416, 20, 46, 13}; }

void SetMainWindowHooks(const TMainWindowHooks& hooks) { g_hooks = hooks; }
HWND MainWindow() { return g_main; }
HWND StatusLine() { return g_status; }
HWND TransferBar() { return g_transfer; }
HWND ActivityBar() { return g_activity; }
void StopMainTimer() {
  if (g_main) KillTimer(g_main, kMainTimer);
}

void SetStatusText(const std::string& text, const std::string& fontName, int charset,
                   int fontSize) {
  if (!g_status) return;
  const bool rtl = IsRtlCharset(charset);
  SetWindowLongA(g_status, GWL_EXSTYLE, rtl ? WS_EX_RTLREADING : 0);
  SetWindowLongA(g_status, GWL_STYLE, WS_CHILD | WS_VISIBLE | (rtl ? SS_RIGHT : 0));
  HFONT font = CreateFontA(-PointsToPixels(fontSize), 0, 0, 0, FW_NORMAL, 0,
                           0, 0, static_cast<BYTE>(charset), OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, fontName.c_str());
  SendMessageA(g_status, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (g_statusFont) DeleteObject(g_statusFont);
  g_statusFont = font;
  SetWindowTextA(g_status, text.c_str());
  InvalidateRect(g_status, nullptr, TRUE);
}

void NotifyListener(int code, intptr_t value) {
  if (g_listener && g_listenerMsg)
    PostMessageA(g_listener, g_listenerMsg, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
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
  // Only a folder this run made: asking for it here would make one just to remove it,
  // and wipe a folder of the same name that another run is using.
  const std::string temp = MadeTempSetupFolder();
  if (!temp.empty()) DeleteDirTree(temp, true, nullptr);
  PostQuitMessage(0);
  g_destroyed = true;
  AgentLog(".. DestroyMainWindow() - End");
}

namespace StubWin {

void WinMain() {
  const int64_t sleepX = GetSwitchInt("/SleepX=", -1);
  if (sleepX >= 0 && g_hooks.setTimerCount) g_hooks.setTimerCount(-sleepX);

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  HINSTANCE inst = GetModuleHandleA(nullptr);
  const std::string cls = ClassName();
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = MainProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconA(inst, "MainIcon");
  wc.lpszClassName = cls.c_str();
  RegisterClassA(&wc);

  const TGFileInfo& info = StartupInfo();
  const std::string title = GetLangText(info, "s0", "Melvox Installation Suite");
  RECT wa{};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &wa, 0))
    wa = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  g_destroyed = false;
  g_main = CreateWindowExA(0, cls.c_str(), title.c_str(), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                           wa.left + ((wa.right - wa.left) - kMainWindowWidth) / 2,
                           wa.top + ((wa.bottom - wa.top) - kMainWindowHeight) / 2,
                           kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, inst, nullptr);
  SetMsgBoxFont(GetLangFontName(info), GetLangFontSize(info), GetLangCharset(info));

  if (g_main) {
    ShowWindow(g_main, SW_HIDE);
    MSG msg;
    while (!g_destroyed && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  } else {
    DbgPid() << " WinMain: no main window: " << LastErrorText() << '\n';
  }

  if (g_main) KillTimer(g_main, kMainTimer);
  SetDownloadAbort(true);
  NotifyListener(kNotifyLoopEnded, 0);
  if (g_main && IsWindow(g_main)) DestroyWindow(g_main);
  g_main = g_status = g_transfer = g_activity = nullptr;
  if (g_statusFont) DeleteObject(g_statusFont);
  g_statusFont = nullptr;
  UnregisterClassA(cls.c_str(), inst);
  // The quit posted by DestroyMainWindow was for this loop; left pending it would end
  // the first message box shown after it at once.
  MSG quit;
  while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

}  // namespace StubWin
