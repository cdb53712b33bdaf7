// What the flows below the entry know of the stub's main window: its handles, the status
// line, the status listener and the window's message numbers. The window itself (its
// class, procedure and loop) belongs to startup, which registers the handles here when it
// creates the window and clears them when it ends.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

constexpr UINT wm_ShutDown = WM_USER + 99;   // 0x463: first parameter = quit countdown
constexpr UINT wm_LocalMsg = WM_USER + 100;  // 0x464: register a status listener
constexpr UINT wm_AgentMsg = WM_USER + 101;  // 0x465: value commands of the agent
constexpr UINT_PTR kMainTimer = 1;

// Codes posted to the status listener (message = its registered identifier).
constexpr int kNotifyMainWindow = 50;  // value: the main window's handle
constexpr int kNotifyAgentMsg = 51;    // value: wm_AgentMsg
constexpr int kNotifyLoopEnded = 43;   // value: 0

struct TMainWindowParts {
  HWND main = nullptr;
  HWND status = nullptr;
  HWND transfer = nullptr;
  HWND activity = nullptr;
};
// Registered by the window when it is created; all null while there is no window.
void SetMainWindowParts(const TMainWindowParts& parts);

// Handles of the window and its children; null while there is no window.
HWND MainWindow();
HWND StatusLine();
HWND TransferBar();
HWND ActivityBar();
// Stops the one-second timer (the setup flow does so before it starts).
void StopMainTimer();

// Charsets 177 (Hebrew) and 178 (Arabic) read right to left.
bool IsRtlCharset(int charset);
// Shows a text in the status line in the given font; right-to-left charsets are shown
// right-aligned.
void SetStatusText(const std::string& text, const std::string& fontName, int charset,
                   int fontSize);
// The status line's font ("Tahoma", 8 points until a flow sets its own) made again at the
// main window's DPI: when the window is created and when its DPI changes.
void ApplyStatusFont();

// The status listener of another process (registered through wm_LocalMsg).
void SetStatusListener(HWND listener, UINT message);
// Posts (code, value) to the registered status listener, if there is one.
void NotifyListener(int code, intptr_t value);
