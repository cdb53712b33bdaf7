// The only ways the program waits: the one thread keeps its windows alive by draining
// its message queue while it waits.
#pragma once
#include <cstdint>

// Dispatches every waiting message of the thread, then sleeps ms (0: no sleep at all). A
// quit message is left for the loop that owns it.
void YieldX(unsigned ms);
// Dispatches the waiting messages when kPumpIntervalMs have passed since the last time
// it did: what a loop of fast steps (reads, writes) calls after each step. A hundred
// times a second keeps the windows alive and an abort prompt; after every step would cost
// a server round trip each under Wine.
constexpr unsigned kPumpIntervalMs = 10;
void YieldIfDue();
// Waits at least durationMs while dispatching messages every stepMs (0: a tenth of
// the duration, 1 to 25 ms). Dispatches at least once.
void Delay(unsigned stepMs, int64_t durationMs);

// ---- Pauses for the eye ----
// A pause that only lets a person see a state (a full bar, a status line) is made with
// PauseForEye and a constant that names what it shows. A run that shows nobody anything
// ("/hide", a background update) turns these pauses off; the work itself never depends
// on them. Waits for a condition (a process, a window, a file) are not such pauses.
//
//   constexpr int64_t kShowFullBarMs = 1000;   // the finished bar, before it goes
//   PauseForEye(kShowFullBarMs);
//   TEyePausesOff quiet(!foreground);          // in a run that shows nothing
void PauseForEye(int64_t durationMs);
// Whether pauses for the eye are made (the default).
bool EyePausesOn();
// Turns them off or on for the process; returns what it was.
bool SetEyePauses(bool on);

// Turns pauses for the eye off for a scope when `off` is true, and restores the state
// before it at the scope's end.
class TEyePausesOff {
public:
  explicit TEyePausesOff(bool off = true) : was_(off ? SetEyePauses(false) : EyePausesOn()) {}
  ~TEyePausesOff() { SetEyePauses(was_); }
  TEyePausesOff(const TEyePausesOff&) = delete;
  TEyePausesOff& operator=(const TEyePausesOff&) = delete;

private:
  bool was_;
};

// Waits until the kernel object (a process or event handle) is signalled or timeoutMs
// has passed (0xFFFFFFFF: no limit), dispatching the thread's messages as they come. It
// returns as soon as the object is signalled: no polling step. True when signalled.
bool WaitForObjectWithMessages(void* handle, uint32_t timeoutMs);
