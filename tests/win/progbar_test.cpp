// The progress reporter: what its handler and its sink receive, and in which order.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MessagePump.h"
#include "ui/VnProgBar.h"

namespace {

std::vector<std::string> g_log;

// Milliseconds on the clock Delay measures with: GetTickCount moves in steps of up to
// 16 ms, so a wait that is long enough may look short on it.
int64_t ClockMs() {
  LARGE_INTEGER f{}, c{};
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return c.QuadPart * 1000 / f.QuadPart;
}


void Sink(int event, intptr_t, int64_t maximum, int64_t position, int step, void* text) {
  g_log.push_back("sink " + std::to_string(event) + " " + std::to_string(maximum) + " " +
                  std::to_string(position) + " " + std::to_string(step) +
                  (event == 1 && text ? std::string(" ") + static_cast<const char*>(text) : ""));
}

void Handler(void*, TProgBar&, int kind, int64_t v1, int64_t v2, const std::string& text) {
  g_log.push_back("event " + std::to_string(kind) + " " + std::to_string(v1) + " " +
                  std::to_string(v2) + " " + text);
}

TEST(ProgBar, ForwardsEventsToHandlerThenSink) {
  g_log.clear();
  {
    TProgBar bar(Sink);
    bar.handler.proc = Handler;
    bar.Start(3, 40);
    bar.Progress("1.0/2.0 MB");
    bar.AnnounceFile("setup.exe");
    bar.Finish();
  }  // the destructor finishes once more
  const std::vector<std::string> want = {
      "event 1 3 40 ",  "sink 0 40 3 1",  "event 2 0 0 1.0/2.0 MB", "sink 1 0 0 0 1.0/2.0 MB",
      "event 5 0 0 setup.exe", "event 3 0 0 ", "sink 0 0 0 1", "event 3 0 0 ", "sink 0 0 0 1",
  };
  EXPECT_EQ(g_log, want);
}

TEST(ProgBar, ProcessWideReporterIsOneAndQuietWithoutWindow) {
  TProgBar& a = GetProgressReporter();
  EXPECT_EQ(&a, &GetProgressReporter());
  a.Start(0, 100);  // no main window: the bars are simply not there
  a.Progress("x");
  a.Finish();
}

// A pause for the eye is skipped while a scope turns them off, and comes back after it,
// nested scopes included.
TEST(EyePauses, OffForAScopeThenBack) {
  ASSERT_TRUE(EyePausesOn());
  {
    const TEyePausesOff unseen;
    EXPECT_FALSE(EyePausesOn());
    {
      const TEyePausesOff notAsked(false);  // a run that shows its window changes nothing
      EXPECT_FALSE(EyePausesOn());
      const TEyePausesOff again;
      EXPECT_FALSE(EyePausesOn());
    }
    EXPECT_FALSE(EyePausesOn());
    const DWORD t0 = GetTickCount();
    PauseForEye(20000);  // skipped: far less than its 20 s even on a loaded machine
    EXPECT_LT(GetTickCount() - t0, 10000u);
  }
  EXPECT_TRUE(EyePausesOn());
  const int64_t t0 = ClockMs();
  PauseForEye(60);
  EXPECT_GE(ClockMs() - t0, 60);
}

DWORD WINAPI SetLater(LPVOID event) {
  Sleep(100);
  SetEvent(static_cast<HANDLE>(event));
  return 0;
}

// The wait ends when the object is signalled, ends false at its limit, and a quit message
// that comes meanwhile stays for the loop that owns it.
TEST(EyePauses, WaitForObjectWithMessages) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(event);
  PostQuitMessage(7);
  EXPECT_FALSE(WaitForObjectWithMessages(event, 100));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  HANDLE thread = CreateThread(nullptr, 0, SetLater, event, 0, nullptr);
  ASSERT_TRUE(thread);
  EXPECT_TRUE(WaitForObjectWithMessages(event, INFINITE));
  EXPECT_TRUE(WaitForObjectWithMessages(event, 0));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);
}

}  // namespace
