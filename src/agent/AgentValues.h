// The protocol between the agent's X_ copy and other processes. A program (the product,
// the plain agent relaying "/TEST=", a test) sends wm_AgentMsg with a value's code in
// wParam and, for the setters, the new value in lParam; the copy answers the value read
// or 0. A listener registered with wm_LocalMsg receives the notifications, posted with
// the notification in wParam and 1 at the start of a phase, 2 at its end, in lParam.
//
// Any program may send these, and the copy runs with administrator rights: a setter
// takes only values in its range (a "last probe" in the future would stop probes for
// ever, an interval of -1 would end timed probes for good).
#pragma once
#include <cstdint>

enum class TAgentValue : int64_t {
  VersionOriginal = 4,       // read: the installed version
  VersionNew = 5,            // read: the version the fetched description announces
  AgentState = 7,            // read: a TAgentState
  ProbeSecondsInterval = 8,  // read, low 32 bits, like the three that follow
  ReAskSecondsInterval = 9,
  ProbeSecondsLast = 10,
  ReAskSecondsLast = 11,
  SetProbeSecondsInterval = 12,  // 0 to kMaxAgentInterval
  SetReAskSecondsInterval = 13,  // 0 to kMaxAgentInterval
  SetProbeSecondsLast = 14,      // a time from 0 to now
  SetReAskSecondsLast = 15,      // a time from 0 to now
  SetOverrideFirst = 20,         // 20 to 25: override byte 1 to 6, 0 to 255 (255: not set)
  SetOverrideLast = 25,
  QuitCountdown = 30,            // ticks until the copy ends, -1 (never) to one day
  Probe = 31,                    // probe at the next tick; 2: a manual check (0 to 2)
  FetchDescription = 32,         // fetch the description at the next tick, nothing else
};

// What the copy is doing (value 7).
enum class TAgentState : int { Idle = 0, FetchingDescription = 1, FetchingFile = 2, RunningSetup = 3 };

// wParam of the notifications to the listener.
enum class TAgentNotification : int {
  DescriptionFetch = 40,  // 1 and 2 around the fetch of the update description
  FileFetch = 41,         // around the fetch of the update or inform file
  SetupRun = 42,          // around the update's setup run
  LoopEnded = 43,         // 0: the copy's message loop has ended
};

constexpr int64_t kMaxAgentInterval = 366LL * 24 * 3600;

// True when a value sent with the code may be applied (reads take any value); now is
// NowSeconds. Unknown codes are not accepted.
bool AgentValueAccepted(int64_t code, int64_t value, int64_t now);
