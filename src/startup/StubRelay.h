// The agent relay: the plain agent in the product's folder starts (or reuses) its
// transient X_ copy and hands it the switches of its command line.
//
//   Agent.exe /STOP=0 /WM_MSG=4660:55 /TEST=2
// posts to the X_ copy's window, in this order: wm_ShutDown (0), wm_LocalMsg (4660, 55),
// wm_AgentMsg (31, 2) and, when the copy was started for this check, wm_ShutDown (2).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/AgentValues.h"
#include "support/Outcome.h"

TRunOutcome CreateAndRun_X_Exe();
TRunOutcome HandleParamOK(bool xExeWasRunning);

// ---- Portable rules ----

enum class TRelayMessage { ShutDown, LocalMsg, AgentMsg };
struct TRelayPost {
  TRelayMessage message;
  int64_t wParam = 0;
  int64_t lParam = 0;
  std::string detail;  // what the agent log line adds after the X_ path (" - :4660:55:")
};
// "wm_ShutDown", "wm_LocalMsg", "wm_AgentMsg".
const char* RelayMessageName(TRelayMessage m);
// The posts the switches of params ask for, in order.
std::vector<TRelayPost> RelayPosts(const std::string& params, bool xExeWasRunning);
// "/WM_MSG=" value "4660:55": the listener's window and message, 0 for a missing part or
// one that is not a number.
void ParseListenerSwitch(const std::string& value, int64_t& window, int64_t& message);
// The X_ copy's parameters: " /TRANSIENTx=" + the overrides and " /SleepX=" + the delay,
// each only when given.
std::string XCopyParameters(const std::string& transient, const std::string& delay);
constexpr int64_t kAgentValueProbe = static_cast<int64_t>(TAgentValue::Probe);
