// melvox-uitest: opens one of the stub's windows as a script asks and prints what the
// user chose. Used by the end-to-end window tests (they press keys with xdotool).
//
//   melvox-uitest box [--mode N] [--style N] [--timeout MS] [--charset N] [--title T]
//                     [--text T] [--text-repeat N] [--buttons LIST] [--font NAME,SIZE,CHARSET]
//       prints "box=WxH text=WxH bold=0|1" once the box is up, then "result=N", and exits with N.
//   melvox-uitest main [--status TEXT] [--charset N] [--lang-charset N] [--lang-title T]
//       runs the stub's main window; its first tick shows it with the text and bars set
//       and prints "shown status=X,Y activity=X,Y"; prints "abort asked" once a close
//       has asked to abort downloads and the window is still there. --lang-*: as if the
//       package's language block had that charset and title ("s0").
//   melvox-uitest selfdelete [--folder]
//       removes its own file (and folder) after it has ended.
//   melvox-uitest window CLASS
//       holds a hidden window of that class (a stand-in for another program's single-
//       instance window, such as a running X_ copy's) until it is closed; prints "ready".
//   melvox-uitest inform FILE --token T [...]
//       the inform dialog on an inform file (see uitest_inform_win.cpp).
//   melvox-uitest listen
//       registers as status listener of the main window of "main" and prints each
//       notification ("code=N ..."), and what wm_AgentMsg answers, until code 43.
//   melvox-uitest agent CLASS|--inbox [--seconds N] [CODE=VALUE ...]
//       with a class: registers as status listener of that window (an agent's X_ copy),
//       sends each agent value and prints "reply CODE=RESULT" (an argument @MSG,WPARAM,
//       LPARAM posts that message instead, prints "posted MSG=1"); with --inbox it only
//       prints "inbox window=W message=M" for a relay's "/WM_MSG=". Then prints each
//       notification ("note CODE VALUE") until code 43 or N seconds (default 60).
#include <windows.h>
#include <richedit.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/InetHTTP.h"
#include "startup/StubRoles.h"
#include "startup/StubWindow.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"
#include "package/PackX.h"

namespace {

int Usage() {
  std::fputs("usage: melvox-uitest box [--mode N] [--style N] [--timeout MS] [--charset N]\n"
             "         [--title T] [--text T] [--text-repeat N] [--buttons LIST]\n"
             "         [--font NAME,SIZE,CHARSET]\n",
             stderr);
  return 100;
}

long Number(const char* s) { return std::strtol(s, nullptr, 0); }

// Runs inside the box's own message loop: reports the sizes the box gave itself.
void CALLBACK ReportSizes(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = static_cast<HWND>(CurrentMsgBoxWindow());
  if (!box) return;
  KillTimer(nullptr, id);
  RECT b{}, t{};
  GetWindowRect(box, &b);
  HWND text = FindWindowExA(box, nullptr, "RICHEDIT", nullptr);
  if (text) GetWindowRect(text, &t);
  // Whether the first character is bold (the heading of mode 0, or a text that starts bold).
  CHARFORMATA cf{};
  cf.cbSize = sizeof cf;
  CHARRANGE first{0, 1};
  if (text) {
    SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageA(text, EM_GETCHARFORMAT, TRUE, reinterpret_cast<LPARAM>(&cf));
    first = {0, 0};
    SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&first));
  }
  std::printf("box=%ldx%ld text=%ldx%ld bold=%d\n", b.right - b.left, b.bottom - b.top,
              t.right - t.left, t.bottom - t.top, (cf.dwEffects & CFE_BOLD) ? 1 : 0);
  std::fflush(stdout);
}

int RunBox(int argc, char** argv) {
  long mode = 1, style = 0, timeout = 0, charset = 0, repeat = 1;
  std::string title = "Melvox", text, buttons;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--mode") mode = Number(v);
    else if (a == "--style") style = Number(v);
    else if (a == "--timeout") timeout = Number(v);
    else if (a == "--charset") charset = Number(v);
    else if (a == "--title") title = v;
    else if (a == "--text") text = v;
    else if (a == "--text-repeat") repeat = Number(v);
    else if (a == "--buttons") buttons = v;
    else if (a == "--font") {
      std::string f = v;
      const size_t c1 = f.find(','), c2 = f.find(',', c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) return Usage();
      SetMsgBoxFont(f.substr(0, c1), static_cast<int>(Number(f.c_str() + c1 + 1)),
                    static_cast<int>(Number(f.c_str() + c2 + 1)));
    } else return Usage();
  }
  std::string body;
  for (long i = 0; i < repeat; ++i) body += text;
  SetTimer(nullptr, 0, 200, ReportSizes);
  const int result = ShowMsgBox(mode, body, title, buttons, static_cast<int>(charset),
                                static_cast<uint32_t>(style), static_cast<int>(timeout));
  std::printf("result=%d\n", result);
  std::fflush(stdout);
  return result;
}

std::string g_status = "Extracting Files...";
int g_statusCharset = 0;

// Runs in the window's loop: it sees the abort only while the window is still there.
void CALLBACK WatchAbort(HWND w, UINT, UINT_PTR id, DWORD) {
  if (!DownloadAbortRequested()) return;
  KillTimer(w, id);
  std::printf("abort asked\n");
  std::fflush(stdout);
}

bool ShowMainWindowOnce(TRunOutcome&) {
  StopMainTimer();
  SetStatusText(g_status, "Tahoma", g_statusCharset, 8);
  DriveProgressBars(0, 0, 10, 0, 1, nullptr);
  for (int i = 0; i < 4; ++i) DriveProgressBars(1, 0, 0, 0, 0, nullptr);
  ShowWindow(ActivityBar(), SW_SHOW);
  ShowWindow(MainWindow(), SW_SHOWNORMAL);
  SetForegroundWindow(MainWindow());
  POINT status{}, activity{};
  RECT r;
  GetWindowRect(StatusLine(), &r);
  status = {r.left, r.top};
  GetWindowRect(ActivityBar(), &r);
  activity = {r.left, r.top};
  ScreenToClient(MainWindow(), &status);
  ScreenToClient(MainWindow(), &activity);
  std::printf("shown status=%ld,%ld activity=%ld,%ld\n", status.x, status.y, activity.x, activity.y);
  std::fflush(stdout);
  constexpr UINT_PTR kWatchAbortTimer = kMainTimer + 1;
  SetTimer(MainWindow(), kWatchAbortTimer, 50, WatchAbort);
  return false;
}

int RunMain(int argc, char** argv) {
  std::string langCharset, langTitle;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--status") g_status = argv[i + 1];
    else if (a == "--charset") g_statusCharset = static_cast<int>(Number(argv[i + 1]));
    else if (a == "--lang-charset") langCharset = argv[i + 1];
    else if (a == "--lang-title") langTitle = argv[i + 1];
    else return Usage();
  }
  if (!langCharset.empty() || !langTitle.empty()) {
    std::string section = "\x01Test\x01";
    if (!langCharset.empty()) section += "Charset=" + langCharset + "\x01";
    if (!langTitle.empty()) section += "s0=" + langTitle + "\x01";
    StartupInfo().langBlock = "\x02" + section + "\x02";
  }
  TMainWindowHooks hooks;
  hooks.setupTick = ShowMainWindowOnce;
  SetMainWindowHooks(hooks);
  RunMainWindow();
  std::printf("ended abort=%d\n", DownloadAbortRequested() ? 1 : 0);
  return 0;
}

int RunListener() {
  HWND main = nullptr;
  const std::string cls = MainWindowClassNameFor(OwnExeName(), false);
  for (int i = 0; i < 100 && !main; ++i, Sleep(100)) main = FindWindowA(cls.c_str(), nullptr);
  if (!main) {
    std::printf("no main window\n");
    return 1;
  }
  const UINT msg = RegisterWindowMessageA("MelvoxUiTestListener");
  HWND me = CreateWindowExA(0, "STATIC", "listener", 0, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  SendMessageA(main, wm_LocalMsg, reinterpret_cast<WPARAM>(me), msg);
  std::printf("agent=%ld\n", static_cast<long>(SendMessageA(main, wm_AgentMsg, 9999, 1)));
  std::fflush(stdout);
  const DWORD until = GetTickCount() + 60000;
  MSG m;
  while (GetTickCount() < until) {
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      Sleep(10);
      continue;
    }
    if (m.message == msg) {
      if (m.wParam == kNotifyMainWindow)
        std::printf("code=50 value=%s\n", reinterpret_cast<HWND>(m.lParam) == main ? "main" : "other");
      else
        std::printf("code=%ld value=%ld\n", static_cast<long>(m.wParam), static_cast<long>(m.lParam));
      std::fflush(stdout);
      if (m.wParam == kNotifyLoopEnded) return 0;
    } else {
      DispatchMessageA(&m);
    }
  }
  std::printf("timeout\n");
  return 1;
}

int RunAgent(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string target = argv[2];
  const UINT msg = RegisterWindowMessageA("MelvoxUiTestAgent");
  HWND me = CreateWindowExA(0, "STATIC", "agent listener", 0, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  DWORD seconds = 60;
  int first = 3;
  if (argc > 4 && std::string(argv[3]) == "--seconds") {
    seconds = static_cast<DWORD>(Number(argv[4]));
    first = 5;
  }
  if (target == "--inbox") {
    std::printf("inbox window=%lu message=%u\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(me)), msg);
  } else {
    HWND agent = nullptr;
    for (int i = 0; i < 300 && !agent; ++i, Sleep(100)) agent = FindWindowA(target.c_str(), nullptr);
    if (!agent) {
      std::printf("no agent window\n");
      return 1;
    }
    // "--listener=W:M" names another window and message as the listener, as a hostile
    // program might; the notifications then go there, if the agent takes them.
    WPARAM listener = reinterpret_cast<WPARAM>(me);
    LPARAM listenerMsg = msg;
    for (int i = first; i < argc; ++i) {
      const std::string a = argv[i];
      if (a.rfind("--listener=", 0) != 0) continue;
      const size_t colon = a.find(':');
      listener = static_cast<WPARAM>(Number(a.substr(11, colon - 11).c_str()));
      listenerMsg = colon == std::string::npos ? 0 : Number(a.substr(colon + 1).c_str());
    }
    SendMessageA(agent, wm_LocalMsg, listener, listenerMsg);
    for (int i = first; i < argc; ++i) {
      const std::string pair = argv[i];
      if (pair.rfind("--listener=", 0) == 0) continue;
      if (pair[0] == '@') {  // @MSG,WPARAM,LPARAM: posted, as any program can
        char* end = nullptr;
        const unsigned long m = std::strtoul(pair.c_str() + 1, &end, 0);
        const unsigned long wp = std::strtoul(end + (*end == ','), &end, 0);
        const unsigned long lp = std::strtoul(end + (*end == ','), &end, 0);
        std::printf("posted %lu=%d\n", m, PostMessageA(agent, m, wp, static_cast<LPARAM>(lp)) ? 1 : 0);
        continue;
      }
      const size_t eq = pair.find('=');
      const long code = Number(pair.substr(0, eq).c_str());
      const long value = eq == std::string::npos ? 0 : Number(pair.substr(eq + 1).c_str());
      const LRESULT r = SendMessageA(agent, wm_AgentMsg, code, value);
      std::printf("reply %ld=%ld\n", code, static_cast<long>(r));
    }
  }
  std::fflush(stdout);
  const DWORD until = GetTickCount() + seconds * 1000;
  MSG m;
  while (GetTickCount() < until) {
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      Sleep(10);
      continue;
    }
    if (m.message != msg) {
      DispatchMessageA(&m);
      continue;
    }
    std::printf("note %ld %ld\n", static_cast<long>(m.wParam), static_cast<long>(m.lParam));
    std::fflush(stdout);
    if (m.wParam == kNotifyLoopEnded) return 0;
  }
  std::printf("timeout\n");
  return 0;
}

int RunWindow(int argc, char** argv) {
  if (argc < 3) return Usage();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = argv[2];
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, argv[2], "stand-in", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
  if (!w) return 1;
  std::printf("ready\nwindow %lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w)));
  std::fflush(stdout);
  // "--hang": a window that stops answering, as a program that hangs would leave it.
  if (argc > 3 && std::string(argv[3]) == "--hang") {
    Sleep(INFINITE);
  }
  MSG msg;
  while (IsWindow(w) && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}

}  // namespace

int RunInform(int argc, char** argv);  // uitest_inform_win.cpp

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  if (what == "box") return RunBox(argc, argv);
  if (what == "inform") return RunInform(argc, argv);
  if (what == "main") return RunMain(argc, argv);
  if (what == "listen") return RunListener();
  if (what == "window") return RunWindow(argc, argv);
  if (what == "agent") return RunAgent(argc, argv);
  if (what == "selfdelete") {
    DeleteMySelf(argc > 2 && std::string(argv[2]) == "--folder");
    return 0;
  }
  return Usage();
}
