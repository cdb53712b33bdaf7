// The stub's main window: hidden at first, a status line and two progress bars, a
// one-second timer that starts the role's work on the main thread, and the mailbox
// through which other processes talk to the agent. What lower layers may do with it (show
// it, its status line and bars, through the hooks it installs; the listener and message
// numbers) is in ui/MainWindowParts.h.
#pragma once
#include <cstdint>
#include <functional>

#include "support/Outcome.h"
#include "ui/MainWindowParts.h"

// The role's work, plugged into the window. Empty entries do nothing (wm_AgentMsg
// answers 0).
struct TMainWindowHooks {
  // Timer, setup role: true when the run's work is over; the window then ends the run
  // with the outcome.
  bool (*setupTick)(TRunOutcome& outcome) = nullptr;
  std::function<void()> agentTick;                                    // timer, agent roles
  std::function<intptr_t(intptr_t code, intptr_t value)> agentValue;  // wm_AgentMsg
  std::function<void(intptr_t countdown)> shutDown;                   // wm_ShutDown
  std::function<void(int64_t count)> setTimerCount;                   // "/SleepX=": minus it
  void (*cleanUp)() = nullptr;  // when the window is destroyed: the run's temp folder
  // A silent setup never shows the window: it gets no status line and no progress bars,
  // so the common controls are never loaded (a few hundred server requests under Wine, in
  // a run whose whole cost is its process).
  bool neverShown = false;
};
void SetMainWindowHooks(const TMainWindowHooks& hooks);

// The window's handles and its children's, for the window's own code, tools and tests;
// null while there is no window.
HWND MainWindow();
HWND StatusLine();
HWND TransferBar();
HWND ActivityBar();

// Creates the window, runs its message loop and returns the run's outcome when the loop
// ends: what the work reported, Done otherwise.
TRunOutcome RunMainWindow();
// Records the run's outcome and closes the window; the loop ends.
void EndRun(const TRunOutcome& outcome);

// The first close request only aborts a download (false); the next one closes (true).
bool CloseMainWindow();
// Aborts downloads, removes the run's temporary folder and ends the message loop.
void DestroyMainWindow();

// The geometry of the children in client coordinates (x, y, width, height), which
// depends on whether the package's charset reads right to left, scaled to the window's
// DPI. shrink: the pixels a small work area took off the window's width; the status line
// and the transfer bar give them up, and the activity bar moves left with them.
struct TChildPlace {
  int x, y, cx, cy;
};
TChildPlace StatusLinePlace(bool rtl, int dpi = 96, int shrink = 0);
TChildPlace TransferBarPlace(int dpi = 96, int shrink = 0);
TChildPlace ActivityBarPlace(bool rtl, int dpi = 96, int shrink = 0);
constexpr int kMainWindowWidth = 492;
constexpr int kMainWindowHeight = 110;
// The error box's text when the window cannot be made.
inline constexpr char kNoMainWindowText[] =
    "The setup window could not be created, so the setup cannot run.";
