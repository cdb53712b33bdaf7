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
#include "startup/StubWindow.h"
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
  const DWORD t0 = GetTickCount();
  Delay(0, 200);
  EXPECT_GE(GetTickCount() - t0, 190u);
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
} g_main;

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

}  // namespace
