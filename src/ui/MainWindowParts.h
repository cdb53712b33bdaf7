// What the flows below the entry know of the stub's main window: its message numbers, the
// status listener, and the hooks through which a flow shows the window, its status line
// and its activity bar. The window itself (its class, handles, procedure and loop) belongs
// to startup, which installs the hooks when it creates the window and removes them when it
// ends; with none installed (no window yet, a test) each call does nothing.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/Handles_win.h"

constexpr UINT wm_ShutDown = WM_USER + 99;   // 0x463: first parameter = quit countdown
constexpr UINT wm_LocalMsg = WM_USER + 100;  // 0x464: register a status listener
constexpr UINT wm_AgentMsg = WM_USER + 101;  // 0x465: value commands of the agent
constexpr UINT_PTR kMainTimer = 1;

// Codes posted to the status listener (message = its registered identifier).
constexpr int kNotifyMainWindow = 50;  // value: the main window's handle
constexpr int kNotifyAgentMsg = 51;    // value: wm_AgentMsg
constexpr int kNotifyLoopEnded = 43;   // value: 0

// Forward: shown as it was last placed and brought to the front, where a person's keys go.
enum class TWindowShow { Hide, Show, Forward };

// The main window's side of the hooks; startup fills them in.
struct TMainWindowFace {
  std::function<uintptr_t()> owner;
  std::function<void(TWindowShow how)> show;
  std::function<void()> showActivityBar;
  std::function<void(const std::string& text, const std::string& fontName, int charset,
                     int fontSize)> status;
  // The transfer and activity bars: event 0 sets up, event 1 steps (DriveProgressBars).
  std::function<void(int event, int64_t maximum, int64_t position, int step)> bars;
  std::function<void()> stopTimer;
  std::function<void()> endLater;
};
// Installed by the window when it is created; an empty face when it ends.
void SetMainWindowFace(const TMainWindowFace& face);

// The flows' side. The window as the owner of boxes and downloads (0 while there is none).
uintptr_t MainWindowOwner();
void ShowMainWindow(TWindowShow how);
void ShowMainActivityBar();
// Shows a text in the status line in the given font; right-to-left charsets are shown
// right-aligned.
void SetStatusText(const std::string& text, const std::string& fontName, int charset,
                   int fontSize);
// Stops the one-second timer (the setup flow does so before it starts).
void StopMainTimer();
// Posts the window its end: the loop ends once the message at hand is done (the agent's
// last step runs inside the window's timer).
void EndMainWindowLater();
// The bars' hook (DriveProgressBars uses it).
void MoveMainBars(int event, int64_t maximum, int64_t position, int step);

// Charsets 177 (Hebrew) and 178 (Arabic) read right to left.
bool IsRtlCharset(int charset);

// The status line control and its font ("Tahoma", 8 points until a flow sets its own),
// which is made again at the window's DPI.
class TStatusLine {
public:
  // The control to drive; nullptr forgets it, its font and the font asked for.
  void Attach(HWND control);
  HWND Handle() const { return control_; }
  void SetText(const std::string& text, const std::string& fontName, int charset, int fontSize,
               int dpi);
  // The font as last asked for, made again at this DPI: when the window is created and
  // when its DPI changes.
  void ApplyFont(int dpi);

private:
  HWND control_ = nullptr;
  TGdiObject font_;
  std::string fontName_ = "Tahoma";
  int charset_ = DEFAULT_CHARSET;
  int size_ = 8;
};

// The status listener of another process (registered through wm_LocalMsg).
void SetStatusListener(HWND listener, UINT message);
// Posts (code, value) to the registered status listener, if there is one.
void NotifyListener(int code, intptr_t value);
