// The product's shutdown against the real demo product running from an installed folder,
// beside a same-named copy in another folder that must never be touched. Message boxes
// (the agent's and the product's own) are answered with real key presses by xdotool.
//
// MELVOX_DEMO_DIR names a folder where the demo's real setup installed it (the end-to-end
// scenario sets it); without it the test installs the demo by copying it into a folder of
// its own, with a saved update description of the same keys.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/Process.h"
#include "agent/ProcessViewer.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "support/VnSUB.h"
#include "ui/VnMsgBox.h"

namespace {

std::string WinPath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---- Trace capture ----

std::string g_trace;
void CaptureTrace(const char* text, size_t length) { g_trace.append(text, length); }

// ---- Actions run from inside the waits (thread timers fire while Delay dispatches) ----

struct TTimed {
  DWORD atMs;
  std::function<void()> action;
  bool done = false;
};
std::vector<TTimed> g_plan;
DWORD g_planStart = 0;
void CALLBACK RunPlan(HWND, UINT, UINT_PTR, DWORD) {
  for (auto& step : g_plan)
    if (!step.done && GetTickCount() - g_planStart >= step.atMs) {
      step.done = true;  // first, as the action may open a box and nest this timer
      step.action();
    }
}
struct TPlanTimer {
  explicit TPlanTimer(std::vector<TTimed> plan) {
    g_plan = std::move(plan);
    g_planStart = GetTickCount();
    id = SetTimer(nullptr, 0, 100, RunPlan);
  }
  ~TPlanTimer() {
    KillTimer(nullptr, id);
    g_plan.clear();
  }
  UINT_PTR id;
};

// ---- Unix helpers (Wine starts a Unix program given by its path like a Windows one) ----

// Starts the command line without waiting: under Wine a Unix child's handle cannot be
// waited for, so callers watch for what the program does instead.
bool StartDetached(std::string cmd) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// ---- Real key presses ----

// The X window behind a Wine window (kept by Wine's X11 driver as a window property).
uintptr_t XWindowOf(HWND w) { return reinterpret_cast<uintptr_t>(GetPropA(w, "__wine_x11_whole_window")); }

// Focuses the window and presses the keys with xdotool, as a person would. There is no
// window manager on the virtual display, so windowactivate would fail: focus, then keys.
// The keys arrive while the caller's thread goes on dispatching messages (a box's own loop).
void PressKeys(HWND w, const std::string& keys) {
  const uintptr_t x = XWindowOf(w);
  ASSERT_NE(x, 0u) << "no X window for " << reinterpret_cast<uintptr_t>(w) << " " << WindowClassName(w);
  const std::string id = std::to_string(x);
  const std::string cmd = "/usr/bin/xdotool windowfocus " + id + " sleep 0.2 key --delay 120 " + keys;
  ASSERT_TRUE(StartDetached(cmd)) << cmd << ": " << LastErrorText();
}

// A screenshot of the whole virtual display into $MELVOX_OUT/test-output/shutdown/, to look
// at what a person sees. Waits up to five seconds for it, dispatching messages meanwhile.
void Screenshot(const std::string& name) {
  const std::string dir = Env("MELVOX_OUT") + "/test-output/shutdown";
  const std::string file = dir + "/" + name;
  std::string cmd = "/bin/sh -c \"mkdir -p '" + dir + "' && import -window root '" + file + "'\"";
  DeleteFileA(WinPath(file).c_str());
  if (!StartDetached(cmd)) return;
  for (int i = 0; i < 100 && !Exists(WinPath(file)); ++i) Delay(0, 50);
  Delay(0, 300);  // the file appears before import has finished writing it
}

// ---- The product ----

std::vector<HWND> WindowsOf(DWORD pid) {
  std::vector<HWND> out;
  for (uintptr_t w : TopLevelWindows()) {
    DWORD p = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(w), &p);
    if (p == pid) out.push_back(reinterpret_cast<HWND>(w));
  }
  return out;
}

HWND WindowOfClass(DWORD pid, const std::string& cls) {
  for (HWND w : WindowsOf(pid))
    if (WindowClassName(w) == cls) return w;
  return nullptr;
}

// A running copy of the demo, ended by the test (exit code 99) if still running at the end.
class TDemo {
public:
  TDemo(const std::string& exe, const std::string& args) : exe_(exe) {
    // The restart after an update starts the product with its path as the command line.
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    started_ = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
    // Up once its main window exists (a hanging product never idles, so no WaitForInputIdle);
    // one without windows is given a second.
    if (args == "/windowless") Delay(0, 1000);
    for (int i = 0; started_ && i < 200 && args != "/windowless" && !MainWindow(); ++i) Delay(0, 50);
  }
  ~TDemo() {
    if (started_) {
      if (Running()) TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 5000);
      CloseHandle(pi_.hThread);
      CloseHandle(pi_.hProcess);
    }
  }
  bool Started() const { return started_ && MainWindow() != nullptr; }
  bool Running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD Pid() const { return pi_.dwProcessId; }
  HWND MainWindow() const { return WindowOfClass(pi_.dwProcessId, "MelvoxDemoWindow"); }
  // Waits for the end, with messages dispatched; the exit code, or -1 when it still runs.
  long ExitCode(DWORD waitMs = 5000) const {
    for (DWORD t = GetTickCount(); Running() && GetTickCount() - t < waitMs;) Delay(0, 50);
    DWORD code = 0;
    if (Running() || !GetExitCodeProcess(pi_.hProcess, &code)) return -1;
    return static_cast<long>(code);
  }
  void End(UINT code) { TerminateProcess(pi_.hProcess, code); }
  const std::string& Exe() const { return exe_; }

private:
  std::string exe_;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

// ---- The installed product ----

class Shutdown : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string out = Env("MELVOX_OUT");
    ASSERT_FALSE(out.empty()) << "MELVOX_OUT is not set";
    const std::string demo = WinPath(out + "/bin/melvox-demo.exe");
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    root_ = std::string(temp) + "melvox-shutdown-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(root_.c_str(), nullptr);
    const std::string given = Env("MELVOX_DEMO_DIR");
    if (!given.empty()) {
      product_ = TrailingBackslash(given, true) + "MelvoxDemo.exe";
      original_ = TrailingBackslash(given, true) + "melvox-demo.original";
    } else {
      const std::string dir = root_ + "\\Melvox Demo";
      CreateDirectoryA(dir.c_str(), nullptr);
      product_ = dir + "\\MelvoxDemo.exe";
      original_ = dir + "\\melvox-demo.original";
      ASSERT_TRUE(CopyFileA(demo.c_str(), product_.c_str(), FALSE));
      // The keys the demo's setup writes for the box (examples/demo/melvox-demo.ini).
      WriteIniString(original_, "AutoUpdate", "s15",
                     "<B>PROG_NAME</B> is still running.<P>Please close it so that its update can "
                     "be installed, then press OK.");
      WriteIniString(original_, "MsgBox", "Attention", "Melvox Demo Update");
      WriteIniString(original_, "MsgBox", "BtnText", "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|");
    }
    // The same program under the same file name in another folder.
    const std::string other = root_ + "\\Elsewhere";
    CreateDirectoryA(other.c_str(), nullptr);
    twin_ = other + "\\MelvoxDemo.exe";
    ASSERT_TRUE(CopyFileA(demo.c_str(), twin_.c_str(), FALSE));
  }

  static void TearDownTestSuite() {
    // Only what SetUpTestSuite made: the copies and their folders (a given folder stays).
    if (Env("MELVOX_DEMO_DIR").empty()) {
      DeleteFileA(product_.c_str());
      DeleteFileA(original_.c_str());
      RemoveDirectoryA((root_ + "\\Melvox Demo").c_str());
    }
    DeleteFileA(twin_.c_str());
    RemoveDirectoryA((root_ + "\\Elsewhere").c_str());
    RemoveDirectoryA(root_.c_str());
  }

  void SetUp() override {
    ASSERT_TRUE(Exists(product_)) << product_;
    g_trace.clear();
    SetDebugSink(CaptureTrace);
  }
  void TearDown() override { SetDebugSink(nullptr); }

  static std::string root_, product_, original_, twin_;
};
std::string Shutdown::root_, Shutdown::product_, Shutdown::original_, Shutdown::twin_;

TEST_F(Shutdown, LookupsMatchTheWholePathOnly) {
  TDemo product(product_, "");
  TDemo twin(twin_, "");  // started last: its window comes first in the enumeration
  ASSERT_TRUE(product.Started() && twin.Started());

  EXPECT_EQ(FindProcessId(product_, true), product.Pid());
  EXPECT_EQ(FindProcessId(twin_, true), twin.Pid());
  EXPECT_EQ(FindProcessId("  \"" + product_ + "\"  ", false), product.Pid());
  EXPECT_EQ(FindProcessId(UpperCase(product_), true), product.Pid());
  char shortForm[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameA(product_.c_str(), shortForm, MAX_PATH), 0u);
  EXPECT_EQ(FindProcessId(shortForm, true), product.Pid()) << shortForm;
  // A bare name is found by name, unless a full path is asked for.
  const uint32_t byName = FindProcessId("MelvoxDemo.exe", false);
  EXPECT_TRUE(byName == product.Pid() || byName == twin.Pid());
  EXPECT_EQ(FindProcessId("MelvoxDemo.exe", true), 0u);
  EXPECT_EQ(FindProcessId(root_ + "\\Nowhere\\MelvoxDemo.exe", false), 0u);
  EXPECT_EQ(FindProcessId("", false), 0u);
  EXPECT_EQ(FindProcessId("\"", false), 0u);
  EXPECT_TRUE(IsProcessRunning(product_));
  EXPECT_FALSE(IsProcessRunning(root_ + "\\Nowhere\\MelvoxDemo.exe"));
  EXPECT_TRUE(ProcessIdPresent(product.Pid()));
  EXPECT_EQ(SameText(ProcessImagePath(product.Pid()), product_), true) << ProcessImagePath(product.Pid());

  // The main window: the titled, visible demo window, not one of the twin's.
  EXPECT_EQ(reinterpret_cast<HWND>(FindMainWindow(product_, true)), product.MainWindow());
  EXPECT_EQ(reinterpret_cast<HWND>(FindMainWindow(twin_, true)), twin.MainWindow());
  EXPECT_EQ(FindMainWindow(root_ + "\\Nowhere\\MelvoxDemo.exe", false), 0u);
  EXPECT_FALSE(PostProcessMessage(root_ + "\\Nowhere\\MelvoxDemo.exe", true, WM_NULL, 0, 0));

  // The window list: one entry per executable name, seven lists of one length.
  const TProcessData list = ProcessWindowList();
  int entries = 0, at = -1;
  for (int i = 0; i < SUB::Count(list.exeNames); ++i)
    if (SameText(SUB::Item(list.exeNames, i), "MelvoxDemo.exe")) ++entries, at = i;
  ASSERT_EQ(entries, 1) << list.exeNames;
  for (const std::string* l : {&list.processIds, &list.classNames, &list.windows, &list.threadIds,
                               &list.titles, &list.visible})
    EXPECT_EQ(SUB::Count(*l), SUB::Count(list.exeNames));
  const int64_t pid = SUB::ItemAsInt(list.processIds, at, 0);
  EXPECT_TRUE(pid == product.Pid() || pid == twin.Pid());
  const HWND listed = reinterpret_cast<HWND>(SUB::ItemAsInt(list.windows, at, 0));
  DWORD owner = 0;
  EXPECT_EQ(GetWindowThreadProcessId(listed, &owner), static_cast<DWORD>(SUB::ItemAsInt(list.threadIds, at, 0)));
  EXPECT_EQ(owner, static_cast<DWORD>(pid));
}

// Each method against the product that it is meant for; the twin keeps running, and the
// product can be started again afterwards.
TEST_F(Shutdown, EachMethodEndsTheProductAndLeavesTheTwin) {
  const struct {
    const char* args;
    const char* method;
    long exitCode;  // -1: still running
  } cases[] = {
      {"", "Using WM_CLOSE", 0},
      {"/hidden", "Using WM_CLOSE", 0},      // no visible window: its hidden one is found
      {"/noclose", "Using WM_QUIT", 15},     // the quit message's first parameter
      {"", "Using Terminate Process", 0},
      {"/hang", "Using Terminate Process", 0},
      {"", "Don't Shut Down", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    g_trace.clear();
    TDemo twin(twin_, "");
    TDemo product(product_, c.args);
    ASSERT_TRUE(product.Started() && twin.Started());
    const DWORD start = GetTickCount();
    const bool gone = ShutDownProcess(product_, c.method, original_);
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(product.ExitCode(c.exitCode < 0 ? 0 : 5000), c.exitCode);
    EXPECT_EQ(gone, c.exitCode >= 0);
    EXPECT_TRUE(twin.Running());
    EXPECT_NE(g_trace.find(" ==== PerformAutoUpdate-8 ====\n"), std::string::npos) << g_trace;
    EXPECT_NE(g_trace.find(" ==== PerformAutoUpdate-9 ====\n"), std::string::npos);
    if (c.exitCode < 0) {
      EXPECT_LT(took, 1000u);  // no wait at all
      continue;
    }
    EXPECT_GE(took, 1000u);  // the first second of the wait always passes
    if (std::string(c.method) == "Using Terminate Process") {
      const std::string line = "PID=" + std::to_string(product.Pid()) + "\t   Exists=TRUE\t  >" + product_ + "<\n";
      EXPECT_NE(g_trace.find(line), std::string::npos) << g_trace;
    }
    TDemo again(product_, "");
    EXPECT_TRUE(again.Started());
    EXPECT_TRUE(IsProcessRunning(product_));
  }
}

// Processes are found through their top-level windows: a product without any counts as
// not running and is left alone.
TEST_F(Shutdown, WindowlessProductCountsAsNotRunning) {
  TDemo product(product_, "/windowless");
  ASSERT_TRUE(product.Running());
  EXPECT_EQ(FindProcessId(product_, true), 0u);
  EXPECT_FALSE(IsProcessRunning(product_));
  EXPECT_TRUE(ShutDownProcess(product_, "Using Terminate Process", original_));
  EXPECT_TRUE(product.Running());
}

TEST_F(Shutdown, TerminateNeverEndsASameNamedProgram) {
  TDemo twin(twin_, "");
  ASSERT_TRUE(twin.Started());
  EXPECT_FALSE(TerminateProcessByPath(product_, true));  // the product itself is not running
  EXPECT_FALSE(TerminateProcessByPath("MelvoxDemo.exe", true));
  EXPECT_NE(g_trace.find("PID=0\t   Exists=TRUE\t  >" + product_ + "<\n"), std::string::npos) << g_trace;
  EXPECT_TRUE(twin.Running());
  // Nothing runs from the path: the wait gives up after its first second.
  const DWORD start = GetTickCount();
  EXPECT_TRUE(WaitForProcessEnd(product_, 0));
  EXPECT_LT(GetTickCount() - start, 1900u);
  EXPECT_TRUE(twin.Running());
}

TEST_F(Shutdown, EmptyMethodWaitsUntilTheProductEndsByItself) {
  TDemo product(product_, "");
  ASSERT_TRUE(product.Started());
  const HWND main = product.MainWindow();
  TPlanTimer plan({{3000, [&] { PostMessageA(main, WM_CLOSE, 0, 0); }}});  // the user closes it
  DeleteFileA(AgentLogFileName().c_str());
  SetAgentLogEnabled(true);
  const DWORD start = GetTickCount();
  EXPECT_TRUE(ShutDownProcess(product_, "", original_));
  EXPECT_GE(GetTickCount() - start, 3000u);
  SetAgentLogEnabled(false);
  EXPECT_EQ(product.ExitCode(), 0);
  // The agent log brackets the step with its two lines.
  std::string log;
  ASSERT_TRUE(ReadFilePart(AgentLogFileName(), 0, log, 0));
  DeleteFileA(AgentLogFileName().c_str());
  const size_t startLine = log.find("Shut Down Process() - START  (" + product_ + ")  Method: \r\n");
  EXPECT_NE(startLine, std::string::npos) << log;
  EXPECT_NE(log.find("Shut Down Process() - END\r\n", startLine), std::string::npos) << log;
}

TEST_F(Shutdown, WaitLimitOnAHangingProduct) {
  TDemo product(product_, "/hang");
  ASSERT_TRUE(product.Started());
  EXPECT_TRUE(QuitProcessWindow(product_, true));  // posted, but a hung loop reads nothing
  const DWORD start = GetTickCount();
  EXPECT_FALSE(WaitForProcessEnd("\"" + product_ + "\"", 3000));
  const DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 3000u);
  EXPECT_LT(took, 9000u);  // the limit ends it at its next second, not never
  EXPECT_TRUE(product.Running());
  // Ended meanwhile: the wait sees it at its next second.
  TPlanTimer plan({{1500, [&] { product.End(5); }}});
  EXPECT_TRUE(WaitForProcessEnd(product_, 20000));
  EXPECT_EQ(product.ExitCode(), 5);
}

// A product that asks before closing and is told No stays; the agent posts WM_CLOSE once and
// then only waits, it neither asks again nor escalates to WM_QUIT or TerminateProcess.
TEST_F(Shutdown, RefusingProductIsNotEscalated) {
  TDemo product(product_, "/ask");
  ASSERT_TRUE(product.Started());
  int questions = 0;
  bool runningAfterNo = false, secondQuestion = true;
  TPlanTimer plan({
      {2500, [&] {
         HWND q = WindowOfClass(product.Pid(), "#32770");
         if (!q) return;
         ++questions;
         PressKeys(q, "n");  // No: the product refuses to close
       }},
      {4500, [&] {
         // Keys that got lost (the question was not focused yet): No again, same question.
         if (HWND q = WindowOfClass(product.Pid(), "#32770")) PressKeys(q, "n");
       }},
      {6500, [&] {
         runningAfterNo = product.Running();
         secondQuestion = WindowOfClass(product.Pid(), "#32770") != nullptr;
         product.End(77);  // ended by someone else: the agent's wait ends
       }},
  });
  const DWORD start = GetTickCount();
  EXPECT_TRUE(ShutDownProcess(product_, "Using WM_CLOSE", original_));
  EXPECT_GE(GetTickCount() - start, 6500u);
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(runningAfterNo);
  EXPECT_FALSE(secondQuestion);
  EXPECT_EQ(product.ExitCode(), 77);  // not 0 (terminated by the agent) nor 15 (its quit)
}

// "Issue a Message Box": the agent asks again as long as the product runs. OK while it
// still runs shows the box again; once the user has closed the product, OK ends the loop.
TEST_F(Shutdown, MessageBoxLoopAnsweredWithKeys) {
  TDemo product(product_, "");
  ASSERT_TRUE(product.Started());
  std::vector<std::string> boxes;  // title and text of each box as it came up
  bool boxGone = true;
  DWORD pressedAt = 0;
  bool busy = false;  // the waits below dispatch this timer again
  std::function<void()> watch = [&] {
    if (busy) return;
    busy = true;
    struct TBusy {
      bool& b;
      ~TBusy() { b = false; }
    } unbusy{busy};
    HWND box = static_cast<HWND>(CurrentMsgBoxWindow());
    if (!box || !IsWindowVisible(box)) {
      boxGone = true;
      return;
    }
    if (!boxGone) {
      // Keys that got lost (the box was not focused yet): press again, same round.
      if (GetTickCount() - pressedAt > 4000) {
        PressKeys(box, "Return");
        pressedAt = GetTickCount();
      }
      return;
    }
    boxGone = false;
    char title[256] = {};
    GetWindowTextA(box, title, sizeof title);
    HWND text = FindWindowExA(box, nullptr, "RICHEDIT", nullptr);
    char body[1024] = {};
    if (text) GetWindowTextA(text, body, sizeof body);
    boxes.push_back(std::string(title) + "|" + body);
    if (boxes.size() == 1) Screenshot("agent-box-product-running.png");
    if (boxes.size() > 1) {
      // The user closes the product (its close button sends WM_CLOSE), then presses OK.
      PostMessageA(product.MainWindow(), WM_CLOSE, 0, 0);
      product.ExitCode(5000);
    }
    PressKeys(box, "Return");  // the first time while the product still runs
    pressedAt = GetTickCount();
  };
  std::vector<TTimed> steps;
  for (DWORD t = 500; t < 60000; t += 200) steps.push_back({t, watch});
  TPlanTimer plan(std::move(steps));
  EXPECT_TRUE(ShutDownProcess(product_, "Issue a Message Box", original_));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], boxes[1]);
  EXPECT_EQ(boxes[0].substr(0, boxes[0].find('|')), "Melvox Demo Update");
  EXPECT_NE(boxes[0].find("MelvoxDemo.exe is still running."), std::string::npos) << boxes[0];
  EXPECT_EQ(product.ExitCode(), 0);
  EXPECT_NE(g_trace.find("s1=<B>MelvoxDemo.exe</B> is still running."), std::string::npos) << g_trace;
  EXPECT_LT(g_trace.find("s1="), g_trace.find(" ==== PerformAutoUpdate-8 ===="));
}

}  // namespace

// Thousands of windows in one process: the lookups stay correct and bounded, and their cost
// grows with the number of windows, not with its square. Prints the figures (no time limit:
// the ratios are the measure, against a bare EnumWindows pass of the same run).
class ManyWindows : public ::testing::Test {
protected:
  // One owner, and count - 1 hidden windows that it owns.
  void Make(int count) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MelvoxManyWindows";
    RegisterClassA(&wc);
    if (!owner_) {
      owner_ = CreateWindowExA(0, wc.lpszClassName, "Owner of many", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                               nullptr, wc.hInstance, nullptr);
      all_.push_back(owner_);
    }
    while (static_cast<int>(all_.size()) < count) {
      HWND w = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, owner_, nullptr,
                               wc.hInstance, nullptr);
      ASSERT_NE(w, nullptr) << all_.size() << " windows made: " << LastErrorText();
      all_.push_back(w);
    }
  }
  void TearDown() override {
    for (HWND w : all_) DestroyWindow(w);
  }
  static double Ms(const std::function<void()>& f) {
    LARGE_INTEGER fr, a, b;
    QueryPerformanceFrequency(&fr);
    QueryPerformanceCounter(&a);
    f();
    QueryPerformanceCounter(&b);
    return (b.QuadPart - a.QuadPart) * 1000.0 / fr.QuadPart;
  }
  HWND owner_ = nullptr;
  std::vector<HWND> all_;
};

TEST_F(ManyWindows, LookupsStayCorrectAndLinear) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  double perWindow[2] = {};
  const int sizes[2] = {1000, 4000};
  for (int k = 0; k < 2; ++k) {
    Make(sizes[k]);
    ASSERT_EQ(static_cast<int>(all_.size()), sizes[k]);
    ASSERT_NE(FindProcessId(self, true), 0u);
    uintptr_t main = 0;
    TProcessData list;
    const double enumMs = Ms([] { TopLevelWindows(); });
    const double mainMs = Ms([&] { main = FindMainWindow(self, true); });
    const double listMs = Ms([&] { list = ProcessWindowList(); });
    // The owner of every other window is the main one, also beyond the 2001 kept.
    EXPECT_EQ(reinterpret_cast<HWND>(main), owner_);
    int mine = 0;
    for (int i = 0; i < SUB::Count(list.exeNames); ++i)
      mine += SameText(SUB::Item(list.exeNames, i), ExtractFileName(self));
    EXPECT_EQ(mine, 1);
    perWindow[k] = (mainMs + listMs) / all_.size();
    EXPECT_GE(TopLevelWindows().size(), all_.size());
    printf("%5zu windows: EnumWindows %.1f ms, FindMainWindow %.1f ms (%.1fx), ProcessWindowList %.1f ms (%.1fx)\n",
           all_.size(), enumMs, mainMs, mainMs / enumMs, listMs, listMs / enumMs);
  }
  printf("cost per window, %d against %d windows: %.2fx (1 is linear, %d would be quadratic)\n", sizes[1],
         sizes[0], perWindow[1] / perWindow[0], sizes[1] / sizes[0]);
}
