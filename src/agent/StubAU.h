// The update agent's cycle on the X_ copy's timer: when to probe, whether an update
// description offers something to do, and the update itself.
//
// A probe fetches the update description, and GetOkToPerformAU walks its tests in order,
// stopping at the first that fails: fetched (0), saved description usable (1), news or
// re-ask due or manual check (2), newer version (3), valid for the installed version (4),
// announced file of the right size (5); code 6 means all passed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "support/Outcome.h"
#include "support/Utils.h"

// ---- Portable rules ----

// NowSeconds of a local date and time: whole seconds since 30 December 1899 00:00, the
// milliseconds rounded to the nearest second (12:00:00.500 -> 12:00:01).
int64_t SecondsOfLocalTime(const TDateTime& t, int milliseconds);
// a + b, held at the 64-bit limits instead of wrapping: a hostile "ProbeSecondsLast" of
// 9223372036854775807 must not turn into a time long past.
int64_t SaturatingAdd(int64_t a, int64_t b);

// What ProbeDue weighs. The caller clears the force-probe flag after asking.
struct TProbeState {
  bool probingEnabled = true;
  bool forceProbe = false;
  bool testMode = false;
  int64_t probeInterval = 0;  // ProbeSecondsInterval
  int64_t probeLast = 0;      // ProbeSecondsLast
  int64_t now = 0;
};
// 0 not due, 1 due, 2 due once only (interval 0: probing ends after it). Test mode probes
// every 5 s, but -1 still stops timed probes and 0 still allows only one.
int ProbeDue(const TProbeState& s);
// The re-ask interval is positive and has passed since the last offer.
bool ReAskDue(int64_t now, int64_t reAskLast, int64_t reAskInterval);
// The file announced has about the size announced: less than 100 bytes apart (an
// unreachable file, -1, passes for an absent size, 0).
bool UpdateFileSizeOk(int64_t actual, int64_t expected);
// Test mode is on only with TestMode "1" and TestModeDate the text of today's date
// ("06-DEC-2026"), so a forgotten switch expires at midnight.
bool TestModeValuesOn(const std::string& testMode, const std::string& testModeDate,
                      const TDateTime& today);

// The values GetOkToPerformAU tests, read from the two description files. The size check
// may ask a server, so it is called only when every test before it has passed.
struct TUpdateOffer {
  bool fetched = false;
  int32_t versionOriginal = 0;
  int32_t versionNew = 0;
  int32_t stampNew = 0;    // of the update description
  int32_t stampSaved = 0;  // of the saved update description
  bool reAskDue = false;
  bool retryDue = false;     // the saved stamp's update failed and may be tried again
  bool manualCheck = false;  // run mode 1
  bool validVersionsMatch = false;
  std::function<bool()> sizeOk;
};
enum TAUCode : int {
  kAUNotFetched = 0,
  kAUNoOriginal = 1,
  kAUTooEarly = 2,
  kAUNotNewer = 3,
  kAUNotValidFor = 4,
  kAUSizeError = 5,
  kAUOk = 6,
};
int UpdateOfferCode(const TUpdateOffer& offer);
// Whether an update that failed may be offered again: its stamp is the one that failed,
// and the re-ask interval (the probe interval when that is 0 or less) has passed since.
bool RetryDue(int32_t stampNew, int32_t failedStamp, int64_t now, int64_t failedLast, int64_t reAskInterval,
              int64_t probeInterval);
// The reason text of a code ("OK" for 6); empty outside 0 to 6.
std::string UpdateOfferReason(int code);

// The confirmation asked before a probe: s22 + s23 + s24 + the test-mode notice, with
// "PROG_NAME" replaced. s23 (which names the source) is left out for a drive path.
std::string ConfirmProbeText(const std::string& s22, const std::string& s23,
                             const std::string& s24, const std::string& source, bool testMode,
                             const std::string& programName);
constexpr char kTestModeNotice[] =
    "<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!";

// The message of a failed update or inform file fetch shown when the user can see it:
// s3 for an abort, s4 for a folder source, s5 for a web source.
std::string FetchFailureMessage(const std::string& source, bool aborted, const std::string& s3,
                                const std::string& s4, const std::string& s5);

// The product's name in the agent's texts: the description's ProgramName, else the saved
// description's, else the agent's file name without its extension; never empty, so that
// no box shows "PROG_NAME".
std::string AgentProgramName(const std::string& described, const std::string& saved, const std::string& agentFile);
// The agent text with every "PROG_NAME" replaced.
std::string WithProgramName(const std::string& text, const std::string& programName);

// The command line the agent relaunches itself with after an update, its path quoted.
std::string RelaunchCommand(const std::string& agentPath, const std::string& transient);

// ---- Windows ----
// NowSeconds of the local clock.
int64_t NowSeconds();
// The X_ copy's cycle itself is TAgentCycle (agent/AgentCycle.h).
