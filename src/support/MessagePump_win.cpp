#include <windows.h>

#include <algorithm>

#include "support/MessagePump.h"
#include "support/VnDebug.h"

namespace {
bool g_eyePauses = true;
DWORD g_lastPump = 0;

// Dispatches what waits; true when a quit came (put back for the loop that owns it).
bool DrainMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return true;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return false;
}
}  // namespace

void YieldX(unsigned ms) {
  DrainMessages();
  g_lastPump = GetTickCount();
  if (ms) Sleep(ms);
}

void YieldIfDue() {
  if (GetTickCount() - g_lastPump >= kPumpIntervalMs) YieldX(0);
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

bool EyePausesOn() { return g_eyePauses; }

bool SetEyePauses(bool on) {
  const bool was = g_eyePauses;
  g_eyePauses = on;
  return was;
}

void PauseForEye(int64_t durationMs) {
  if (g_eyePauses && durationMs > 0) Delay(0, durationMs);
  else YieldX(0);
}

bool WaitForObjectWithMessages(void* handle, uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD left = INFINITE;
    if (timeoutMs != INFINITE) {
      const DWORD spent = GetTickCount() - start;  // unsigned: right across the wrap
      if (spent >= timeoutMs) return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
      left = timeoutMs - spent;
    }
    const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_OBJECT_0 + 1) {
      // A quit put back wakes the wait again at once: wait on the object alone a little.
      if (DrainMessages() && WaitForSingleObject(handle, 10) == WAIT_OBJECT_0) return true;
      continue;
    }
    if (r == WAIT_TIMEOUT) continue;
    return false;  // a handle that cannot be waited for
  }
}
