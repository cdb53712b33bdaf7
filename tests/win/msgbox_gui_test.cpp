// The message box, the waiting routines and the main window, driven from inside the
// test process: a thread timer acts while the box's own loop runs.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "startup/StubRoles.h"
#include "startup/StubWindow.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

namespace {

// Runs the action once the box is up (from inside its message loop).
std::function<void(HWND)> g_action;
void CALLBACK WhenBoxIsUp(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = static_cast<HWND>(CurrentMsgBoxWindow());
  if (!box || !IsWindowVisible(box)) return;
  KillTimer(nullptr, id);
  auto action = std::move(g_action);
  g_action = nullptr;
  if (action) action(box);
}
int Box(intptr_t mode, const std::string& text, uint32_t style, int timeout,
        std::function<void(HWND)> action, const std::string& title = "T", int charset = 0) {
  g_action = std::move(action);
  SetTimer(nullptr, 0, 50, WhenBoxIsUp);
  return ShowMsgBox(mode, text, title, "", charset, style, timeout);
}

std::vector<HWND> Buttons(HWND box) {
  std::vector<HWND> out;
  for (HWND b = nullptr; (b = FindWindowExA(box, b, "BUTTON", nullptr));) out.push_back(b);
  return out;
}
HWND TextOf(HWND box) { return FindWindowExA(box, nullptr, "RICHEDIT", nullptr); }
RECT Rect(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return r;
}

TEST(MsgBox, ButtonsGiveTheirResults) {
  struct Case {
    uint32_t style;
    int click, result;
  } cases[] = {{0x02, 2, 5}, {0x02, 0, 3}, {0x03, 1, 7}, {0x03, 2, 2}, {0x05, 0, 4}, {0x00, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Box(1, "Pick one.", c.style, 0, [&](HWND box) {
                auto b = Buttons(box);
                ASSERT_GT(b.size(), static_cast<size_t>(c.click));
                SendMessageA(b[c.click], BM_CLICK, 0, 0);
              }),
              c.result)
        << c.style;
  }
}

TEST(MsgBox, TimeoutPicksLeftmostOrNothing) {
  EXPECT_EQ(Box(1, "Retry?", 0x05, 300, nullptr), 4);
  EXPECT_EQ(Box(1, "No buttons.", 0x0F, 300, nullptr), 0);
}

TEST(MsgBox, CloseCommandGivesZeroUnlessGreyed) {
  EXPECT_EQ(Box(1, "Close me.", 0x24, 0,
                [](HWND box) { PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0); }),
            0);
  UINT state = 0;
  EXPECT_EQ(Box(2, "Cannot close.", 0x24, 0,
                [&](HWND box) {
                  state = GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND);
                  SendMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);  // ignored
                  SendMessageA(Buttons(box)[1], BM_CLICK, 0, 0);
                }),
            7);
  EXPECT_TRUE(state & MF_GRAYED);
}

TEST(MsgBox, HeadingBoldAndGeometry) {
  std::string text;
  bool headingBold = false, restBold = true;
  RECT box{}, client{}, ctl{};
  EXPECT_TRUE(MsgBoxConfirm(0, "Go on?", "Confirm", 300));  // the timeout picks Yes, the leftmost
  g_action = [&](HWND b) {
    HWND t = TextOf(b);
    char buf[256] = {};
    GetWindowTextA(t, buf, sizeof buf);
    text = buf;
    CHARRANGE r{0, 7};
    SendMessageA(t, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    CHARFORMATA cf{};
    cf.cbSize = sizeof cf;
    SendMessageA(t, EM_GETCHARFORMAT, TRUE, reinterpret_cast<LPARAM>(&cf));
    headingBold = (cf.dwMask & CFM_BOLD) && (cf.dwEffects & CFE_BOLD);
    r = {9, 15};
    SendMessageA(t, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    SendMessageA(t, EM_GETCHARFORMAT, TRUE, reinterpret_cast<LPARAM>(&cf));
    restBold = cf.dwEffects & CFE_BOLD;
    box = Rect(b);
    GetClientRect(b, &client);
    ctl = Rect(t);
    MapWindowPoints(nullptr, b, reinterpret_cast<POINT*>(&ctl), 2);
    PostMessageA(b, WM_CLOSE, 0, 0);
  };
  SetTimer(nullptr, 0, 50, WhenBoxIsUp);
  MsgBoxConfirm(0, "Go on?", "Confirm", 0);
  EXPECT_EQ(text.substr(0, 17), "CONFIRM\r\n\r\nGo on?");
  EXPECT_TRUE(headingBold);
  EXPECT_FALSE(restBold);
  EXPECT_EQ(box.right - box.left, 360);  // a short text: the minimum width
  const int w = ctl.right - ctl.left;
  EXPECT_EQ(ctl.left, (client.right - 54 - w) / 2 + 54);
  EXPECT_EQ(ctl.bottom, client.bottom - 39);
}

TEST(MsgBox, LongLineMakesTextControl610Wide) {
  const std::string line(400, 'w');  // far beyond 600 pixels in one line
  int width = 0, height1 = 0, height2 = 0;
  Box(1, line, 0, 0, [&](HWND b) {
    width = Rect(TextOf(b)).right - Rect(TextOf(b)).left;
    height1 = Rect(b).bottom - Rect(b).top;
    PostMessageA(b, WM_CLOSE, 0, 0);
  });
  Box(1, line + line, 0, 0, [&](HWND b) {
    height2 = Rect(b).bottom - Rect(b).top;
    PostMessageA(b, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(width, 610);
  EXPECT_GT(height2, height1);
}

RECT ClientRectOf(HWND child) {
  RECT r = Rect(child);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Long captions in a large font: every button as wide as the widest caption needs, all of
// one width, and the box grows to hold them.
TEST(MsgBox, ButtonsFitLongCaptionsInTheBoxFont) {
  SetMsgBoxFont("Tahoma", 14, 1);
  const std::string german = "|&OK|&Abbrechen|&Ja|&Nein|Vorgang &abbrechen|&Wiederholen|&Ignorieren|";
  std::vector<int> widths, needed;
  int boxWidth = 0, clientWidth = 0, leftmost = 0;
  g_action = [&](HWND box) {
    RECT c;
    GetClientRect(box, &c);
    clientWidth = c.right;
    boxWidth = Rect(box).right - Rect(box).left;
    for (HWND b : Buttons(box)) {
      widths.push_back(Rect(b).right - Rect(b).left);
      char caption[64] = {};
      GetWindowTextA(b, caption, sizeof caption);
      HDC dc = GetDC(b);
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(b, WM_GETFONT, 0, 0)));
      RECT r{0, 0, 0, 0};
      DrawTextA(dc, caption, -1, &r, DT_CALCRECT | DT_SINGLELINE);
      SelectObject(dc, old);
      ReleaseDC(b, dc);
      needed.push_back(r.right);
    }
    leftmost = ClientRectOf(Buttons(box)[0]).left;
    PostMessageA(box, WM_CLOSE, 0, 0);
  };
  SetTimer(nullptr, 0, 50, WhenBoxIsUp);
  ShowMsgBox(1, "Der Vorgang ist fehlgeschlagen.", "Fehler", german, 0, 0x02, 0);
  SetMsgBoxFont("Tahoma", 8, 1);
  ASSERT_EQ(widths.size(), 3u);
  for (size_t i = 0; i < widths.size(); ++i) {
    EXPECT_EQ(widths[i], widths[0]);
    EXPECT_GE(widths[i], needed[i] + 16) << i;
  }
  EXPECT_GT(widths[0], 70);
  EXPECT_GT(boxWidth, 360);                    // grown for the buttons
  EXPECT_EQ(leftmost, clientWidth - 10 - 3 * widths[0]);
  EXPECT_GE(leftmost, 10);
}

// Moved to a monitor of twice the resolution, the box lays itself out again: font,
// buttons, band and size all doubled (the 96-DPI box is 360 wide).
TEST(MsgBox, DpiChangeLaysTheBoxOutAgain) {
  RECT before{}, after{}, button{}, client{};
  g_action = [&](HWND box) {
    before = Rect(box);
    RECT suggested = before;
    SendMessageA(box, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    after = Rect(box);
    button = ClientRectOf(Buttons(box)[1]);
    GetClientRect(box, &client);
    PostMessageA(box, WM_CLOSE, 0, 0);
  };
  SetTimer(nullptr, 0, 50, WhenBoxIsUp);
  ShowMsgBox(1, "Short.", "T", "", 0, 0x04, 0);
  EXPECT_EQ(before.right - before.left, 360);
  EXPECT_EQ(after.right - after.left, 720);
  EXPECT_EQ(button.right - button.left, 140);
  EXPECT_EQ(button.bottom - button.top, 46);
  EXPECT_EQ(button.right, client.right - 20);
  EXPECT_EQ(button.bottom, client.bottom - 12);
}

TEST(MsgBox, RightToLeftCharset) {
  LONG ex = 0, style = 0;
  Box(1, "Text", 0, 0, [&](HWND b) {
    ex = GetWindowLongA(TextOf(b), GWL_EXSTYLE);
    style = GetWindowLongA(TextOf(b), GWL_STYLE);
    PostMessageA(b, WM_CLOSE, 0, 0);
  }, "T", 177);
  EXPECT_TRUE(ex & WS_EX_RTLREADING);
  EXPECT_TRUE(style & ES_RIGHT);
}

TEST(MsgBox, OwnerDisabledWhileOpenAndNoSecondBox) {
  HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(owner);
  SetActiveWindow(owner);
  bool enabledDuring = true;
  int nested = -1;
  LRESULT autoPlay = -1;
  SetAutoPlayCancel(true);
  Box(1, "Owned.", 0, 0, [&](HWND b) {
    enabledDuring = IsWindowEnabled(owner);
    nested = ShowMsgBox(1, "second", "x", "", 0, 0, 100);
    autoPlay = SendMessageA(b, AutoPlayCancelMessage(), 0, 0);
    PostMessageA(b, WM_CLOSE, 0, 0);
  });
  SetAutoPlayCancel(false);
  EXPECT_FALSE(enabledDuring);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(autoPlay, 1);
  EXPECT_EQ(AutoPlayCancelMessage(), 0u);
  DestroyWindow(owner);
}

int g_posted = 0;
LRESULT CALLBACK CountProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 7) ++g_posted;
  return DefWindowProcA(w, m, wp, lp);
}

TEST(Waiting, YieldDispatchesAndDelayWaits) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountProc;
  wc.lpszClassName = "MelvoxYieldTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowA("MelvoxYieldTest", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) PostMessageA(w, WM_USER + 7, 0, 0);
  YieldX(0);
  EXPECT_EQ(g_posted, 3);
  PostMessageA(w, WM_USER + 7, 0, 0);
  // Measured on the clock Delay waits by: GetTickCount moves in steps of up to 16 ms.
  LARGE_INTEGER f{}, a{}, b{};
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  Delay(0, 200);
  QueryPerformanceCounter(&b);
  EXPECT_GE((b.QuadPart - a.QuadPart) * 1000 / f.QuadPart, 200);
  EXPECT_EQ(g_posted, 4);
  DestroyWindow(w);
}

// The main window's first tick checks it from inside and ends it.
struct MainFacts {
  bool hiddenAtFirst = false;
  std::string title;
  RECT rect{};
  LRESULT unknownAgentValue = -1;
  int transferMax = 0, transferPos = 0;
  std::vector<int> activity;
  LONG statusEx = 0, statusStyle = 0;
  bool keptAfterFirstClose = false;
  bool abortAfterFirstClose = false;
  RECT rect144{}, status144{}, transfer144{}, status96{}, transfer96{}, activity96{};
  std::vector<LONG> garbageWidths;
} g_main;

RECT ChildPlace(HWND child) {  // x, y, width, height in the parent's client area
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool InspectMainWindow(TRunOutcome&) {
  StopMainTimer();
  HWND w = MainWindow();
  g_main.hiddenAtFirst = !IsWindowVisible(w);
  char buf[128] = {};
  GetWindowTextA(w, buf, sizeof buf);
  g_main.title = buf;
  GetWindowRect(w, &g_main.rect);
  g_main.unknownAgentValue = SendMessageA(w, wm_AgentMsg, 9999, 5);
  DriveProgressBars(0, 0, 70000, 3, 1, nullptr);  // 70000 travels as 70000 - 65536
  g_main.transferMax = static_cast<int>(SendMessageA(TransferBar(), PBM_GETRANGE, FALSE, 0));
  DriveProgressBars(1, 0, 0, 0, 0, nullptr);
  g_main.transferPos = static_cast<int>(SendMessageA(TransferBar(), PBM_GETPOS, 0, 0));
  for (int i = 0; i < 6; ++i) {
    g_main.activity.push_back(static_cast<int>(SendMessageA(ActivityBar(), PBM_GETPOS, 0, 0)));
    DriveProgressBars(1, 0, 0, 0, 0, nullptr);
  }
  // At 144 DPI every child at one and a half times its place, and back.
  RECT suggested;
  GetWindowRect(w, &suggested);
  SendMessageA(w, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(w, &g_main.rect144);
  g_main.status144 = ChildPlace(StatusLine());
  g_main.transfer144 = ChildPlace(TransferBar());
  // Any program can post or send one with garbage: no rectangle is read from where it
  // cannot be, a DPI Windows never reports is the window's own, and the window is laid
  // out at the DPI with its own place instead.
  static const RECT kEmpty{10, 10, 5, 5};
  const struct {
    int dpi;
    LPARAM lp;
  } garbage[] = {{144, 0}, {144, 1}, {144, static_cast<LPARAM>(0xDEADBEEF)},
                 {144, static_cast<LPARAM>(0xFFFFFFF0)}, {144, reinterpret_cast<LPARAM>(&kEmpty)},
                 {0, 0}, {65535, 0}};
  for (const auto& g : garbage) {
    SendMessageA(w, 0x02E0, MAKEWPARAM(g.dpi, g.dpi), g.lp);
    RECT r{};
    GetWindowRect(w, &r);
    g_main.garbageWidths.push_back(r.right - r.left);
  }
  PostMessageA(w, 0x02E0, MAKEWPARAM(144, 144), static_cast<LPARAM>(0x12345678));
  YieldX(0);  // dispatches the posted one
  SendMessageA(w, 0x02E0, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  g_main.status96 = ChildPlace(StatusLine());
  g_main.transfer96 = ChildPlace(TransferBar());
  g_main.activity96 = ChildPlace(ActivityBar());
  SetStatusText("Status", "Tahoma", 178, 8);
  g_main.statusEx = GetWindowLongA(StatusLine(), GWL_EXSTYLE);
  g_main.statusStyle = GetWindowLongA(StatusLine(), GWL_STYLE);
  SetDownloadAbort(false);
  SendMessageA(w, WM_CLOSE, 0, 0);
  g_main.keptAfterFirstClose = IsWindow(w);
  g_main.abortAfterFirstClose = DownloadAbortRequested();
  SendMessageA(w, WM_CLOSE, 0, 0);
  return false;
}

TEST(MainWindow, ChildrenBarsStatusAndClose) {
  TMainWindowHooks hooks;
  hooks.setupTick = InspectMainWindow;
  SetMainWindowHooks(hooks);
  RunMainWindow();
  SetMainWindowHooks({});
  EXPECT_TRUE(g_main.hiddenAtFirst);
  EXPECT_EQ(g_main.title, "Melvox Installation Suite");
  EXPECT_EQ(g_main.rect.right - g_main.rect.left, 492);
  EXPECT_EQ(g_main.rect.bottom - g_main.rect.top, 110);
  EXPECT_EQ(g_main.rect144.right - g_main.rect144.left, 738);
  EXPECT_EQ(g_main.rect144.bottom - g_main.rect144.top, 165);
  EXPECT_TRUE(Same(g_main.status144, {105, 30, 510, 27}));
  EXPECT_TRUE(Same(g_main.transfer144, {105, 57, 588, 20}));
  // 144 DPI five times; then 0 and 65535: the window's own DPI (96 here).
  EXPECT_EQ(g_main.garbageWidths, (std::vector<LONG>{738, 738, 738, 738, 738, 492, 492}));
  EXPECT_TRUE(Same(g_main.status96, {70, 20, 340, 18}));
  EXPECT_TRUE(Same(g_main.transfer96, {70, 38, 392, 13}));
  EXPECT_TRUE(Same(g_main.activity96, {416, 20, 46, 13}));
  EXPECT_EQ(g_main.unknownAgentValue, 0);
  EXPECT_EQ(g_main.transferMax, 70000 - 65536);
  EXPECT_EQ(g_main.transferPos, 4);
  // The activity bar: the process-wide counter keeps cycling through its six positions.
  ASSERT_EQ(g_main.activity.size(), 6u);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(g_main.activity[i], (g_main.activity[i - 1] + 1) % 6);
  EXPECT_TRUE(g_main.statusEx & WS_EX_RTLREADING);
  EXPECT_TRUE(g_main.statusStyle & SS_RIGHT);
  EXPECT_TRUE(g_main.keptAfterFirstClose);
  EXPECT_TRUE(g_main.abortAfterFirstClose);
  EXPECT_EQ(MainWindow(), nullptr);  // the second close ended the loop
  // No quit is left behind to end the next box at once.
  EXPECT_EQ(ShowMsgBox(1, "After the main window.", "T", "", 0, 0x05, 300), 4);
}

// On a small screen at a high DPI the window is cut to the work area: the status line and
// the transfer bar give up what the window lost, the activity bar moves with their end.
TEST(MainWindow, ChildrenOfACutWindow) {
  struct Case {
    bool rtl;
    int dpi, shrink;
    TChildPlace status, transfer, activity;
  } cases[] = {
      {false, 96, 0, {70, 20, 340, 18}, {70, 38, 392, 13}, {416, 20, 46, 13}},
      {true, 96, 0, {122, 20, 340, 18}, {70, 38, 392, 13}, {70, 20, 46, 13}},
      {false, 192, 0, {140, 40, 680, 36}, {140, 76, 784, 26}, {832, 40, 92, 26}},
      {false, 192, 184, {140, 40, 496, 36}, {140, 76, 600, 26}, {648, 40, 92, 26}},  // 984 on 800
      {true, 192, 184, {244, 40, 496, 36}, {140, 76, 600, 26}, {140, 40, 92, 26}},
  };
  auto same = [](const TChildPlace& a, const TChildPlace& b) {
    return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + (c.rtl ? " rtl " : " ") + std::to_string(c.shrink));
    EXPECT_TRUE(same(StatusLinePlace(c.rtl, c.dpi, c.shrink), c.status));
    EXPECT_TRUE(same(TransferBarPlace(c.dpi, c.shrink), c.transfer));
    EXPECT_TRUE(same(ActivityBarPlace(c.rtl, c.dpi, c.shrink), c.activity));
  }
}

// A window that cannot be made (here: its class name is taken) ends the run with its own
// outcome after an error box, never quietly.
TEST(MainWindow, NotMadeTellsTheUserAndFails) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  const std::string cls = MainWindowClassNameFor(OwnExeName(), ThisIs_AutoUpdateProg());
  wc.lpszClassName = cls.c_str();
  ASSERT_TRUE(RegisterClassA(&wc));
  std::string shown;
  g_action = [&](HWND box) {
    char buf[512] = {};
    GetWindowTextA(TextOf(box), buf, sizeof buf);
    shown = buf;
    PostMessageA(box, WM_CLOSE, 0, 0);
  };
  SetTimer(nullptr, 0, 50, WhenBoxIsUp);
  const TRunOutcome outcome = RunMainWindow();
  UnregisterClassA(cls.c_str(), GetModuleHandleA(nullptr));
  EXPECT_EQ(outcome.what, TOutcome::NoMainWindow);
  EXPECT_EQ(ExitCodeFor(outcome), 9116u);
  EXPECT_NE(shown.find(kNoMainWindowText), std::string::npos) << shown;
}

}  // namespace
