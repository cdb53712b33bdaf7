#include <windows.h>

#include <algorithm>

#include "support/MessagePump.h"
#include "support/VnDebug.h"

void YieldX(unsigned ms) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Keep the quit for the loop that owns it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  Sleep(ms);
}

void Delay(unsigned stepMs, int64_t durationMs) {
  if (stepMs == 0) stepMs = static_cast<unsigned>(std::clamp<int64_t>(durationMs / 10, 1, 25));
  LARGE_INTEGER freq{}, start{}, now{};
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  if (freq.QuadPart <= 0) freq.QuadPart = 1000;
  do {
    YieldX(stepMs);
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000 / freq.QuadPart < durationMs);
}
