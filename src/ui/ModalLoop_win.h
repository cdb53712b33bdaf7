// The own message loop of the stub's modal windows (the message box, the inform dialog).
#pragma once
#include <windows.h>

// Dispatches until *done is set; each message is offered to handleKey first, which takes
// it by returning true. When the program is ending (WM_QUIT, or GetMessage failing), the
// quit is posted again for the outer loop, owner is enabled, the window destroyed and the
// result is false.
bool RunModalLoop(HWND window, HWND owner, const bool& done, bool (*handleKey)(const MSG&));
