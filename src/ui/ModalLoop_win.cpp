/*
 * Pumps messages for a modal window until done is set; a WM_QUIT is reposted with its exit code so
 * the outer loop ends too, while a GetMessage error only tears the window down.
 */
#include "ui/ModalLoop_win.h"

bool RunModalLoop(HWND window, HWND owner, const bool& done, bool (*handleKey)(const MSG&)) {
  MSG msg;
  while (!done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      if (owner) EnableWindow(owner, TRUE);
      DestroyWindow(window);
      return false;
    }
    if (handleKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}
