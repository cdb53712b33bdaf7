// Window and shell helpers of the settings-access layer (Windows only).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Asks the shell to open a file with parameters and a show mode, owned by the desktop
// window; true when the shell's result is above 32.
bool RunDocument(const std::string& file, const std::string& params, int showCmd);
// Points to pixels of the screen's vertical resolution (read once).
int PointsToPixels(int points);
// The high-resolution counter in milliseconds, rounded (frequency read once).
int64_t MilliCounter();
// Class name and text of a window, up to 1024 characters; empty for no window.
std::string WindowClassName(HWND window);
std::string WindowText(HWND window);
// Registers the class of a box-like window of this program (the message box, the inform
// dialog): redrawn on resize, double clicks, the arrow cursor, a button-face background.
bool RegisterBoxClass(const char* className, WNDPROC proc);
// The desktop work area (the whole screen when the system cannot tell).
RECT WorkAreaRect();
// The top-left corner that centres a width and height in the desktop work area.
POINT CenterInWorkArea(int width, int height);
// The last window of the owner chain (the window itself when it has no owner).
HWND TopOwner(HWND window);
