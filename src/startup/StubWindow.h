// The stub's main window: hidden at first, a status line and two progress bars, a
// one-second timer that starts the role's work on the main thread, and the mailbox
// through which other processes talk to the agent.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "net/InetHTTP.h"

constexpr UINT wm_ShutDown = WM_USER + 99;   // 0x463: first parameter = quit countdown
constexpr UINT wm_LocalMsg = WM_USER + 100;  // 0x464: register a status listener
constexpr UINT wm_AgentMsg = WM_USER + 101;  // 0x465: value commands of the agent
constexpr UINT_PTR kMainTimer = 1;

// Codes posted to the status listener (message = its registered identifier).
constexpr int kNotifyMainWindow = 50;  // value: the main window's handle
constexpr int kNotifyAgentMsg = 51;    // value: wm_AgentMsg
constexpr int kNotifyLoopEnded = 43;   // value: 0

// What the agent plugs into the window. Empty entries do nothing (wm_AgentMsg answers 0).
struct TMainWindowHooks {
  void (*agentTick)() = nullptr;                                    // timer, agent roles
  intptr_t (*agentValue)(intptr_t code, intptr_t value) = nullptr;  // wm_AgentMsg
  void (*shutDown)(intptr_t countdown) = nullptr;                   // wm_ShutDown
  void (*setTimerCount)(int64_t count) = nullptr;                   // "/SleepX=": minus it
  void (*setupTick)() = nullptr;  // replaces StartSetup in the setup role when set
};
void SetMainWindowHooks(const TMainWindowHooks& hooks);

// Handles of the window and its children; null while there is no window.
HWND MainWindow();
HWND StatusLine();
HWND TransferBar();
HWND ActivityBar();
// Stops the one-second timer (the setup flow does so before it starts).
void StopMainTimer();

// Shows a text in the status line in the given font; charsets 177 and 178 read right
// to left, right-aligned.
void SetStatusText(const std::string& text, const std::string& fontName, int charset,
                   int fontSize);
// Posts (code, value) to the registered status listener, if there is one.
void NotifyListener(int code, intptr_t value);
// The first close request only aborts a download (false); the next one closes (true).
bool CloseMainWindow();
// Aborts downloads, removes the run's temporary folder and ends the message loop.
void DestroyMainWindow();

// The geometry of the children in client coordinates (x, y, width, height), which
// depends on whether the package's charset reads right to left.
struct TChildPlace {
  int x, y, cx, cy;
};
TChildPlace StatusLinePlace(bool rtl);
TChildPlace TransferBarPlace();
TChildPlace ActivityBarPlace(bool rtl);
constexpr int kMainWindowWidth = 492;
constexpr int kMainWindowHeight = 110;
bool IsRtlCharset(int charset);
