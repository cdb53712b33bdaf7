// melvox-idlewin.exe: the reference for the idle agent benchmark. A plain window program
// that idles the way the agent's X_ copy does (a hidden top-level window and a one-second
// timer) and does nothing at its ticks, so what it costs under Wine is the floor an idle
// agent can reach.
//   melvox-idlewin.exe [SECONDS [READY-FILE]]
// It ends after SECONDS (or on WM_CLOSE); READY-FILE is made once the window and its timer
// are there, so that a measurement starts after the program's start-up.
#include <windows.h>

#include <cstdlib>

namespace {

constexpr UINT kTickMs = 1000;  // the agent's tick
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kEndTimer = 2;

LRESULT CALLBACK IdleProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kEndTimer) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(w, msg, wp, lp);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmd, int) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = IdleProc;
  wc.hInstance = instance;
  wc.lpszClassName = ".Melvox.IdleWindow";
  if (!RegisterClassA(&wc)) return 1;
  HWND w = CreateWindowA(wc.lpszClassName, "idle", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                         instance, nullptr);
  if (!w) return 1;
  SetTimer(w, kTickTimer, kTickMs, nullptr);
  char* rest = cmd;
  const long seconds = cmd ? std::strtol(cmd, &rest, 10) : 0;
  if (seconds > 0) SetTimer(w, kEndTimer, static_cast<UINT>(seconds) * 1000, nullptr);
  while (rest && *rest == ' ') ++rest;
  if (rest && *rest) {
    HANDLE ready = CreateFileA(rest, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
