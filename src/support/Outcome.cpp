#include "support/Outcome.h"

namespace {
struct TOutcomeRow {
  TOutcome what;
  uint32_t exitCode;
  const char* name;
};

// The one table of exit codes. Codes are part of the interface: never renumber a row,
// never give a retired code (9113) to another outcome.
constexpr TOutcomeRow kOutcomes[] = {
    {TOutcome::Done, 0, "Done"},
    {TOutcome::EngineRan, 0, "EngineRan"},  // the engine's own code, see ExitCodeFor
    {TOutcome::DamagedPackage, 9101, "DamagedPackage"},
    {TOutcome::CutPackage, 9102, "CutPackage"},
    {TOutcome::RefusedEntry, 9103, "RefusedEntry"},
    {TOutcome::WriteFailed, 9104, "WriteFailed"},
    {TOutcome::Cancelled, 9105, "Cancelled"},
    {TOutcome::NoSpace, 9106, "NoSpace"},
    {TOutcome::EngineMissing, 9107, "EngineMissing"},
    {TOutcome::EngineNotStarted, 9108, "EngineNotStarted"},
    {TOutcome::RelaunchFailed, 9109, "RelaunchFailed"},
    {TOutcome::DownloadFailed, 9110, "DownloadFailed"},
    {TOutcome::BadToken, 9111, "BadToken"},
    {TOutcome::AlreadyRunning, 9112, "AlreadyRunning"},
    {TOutcome::AgentFailed, 9114, "AgentFailed"},
    {TOutcome::InternalError, 9115, "InternalError"},
    {TOutcome::NoMainWindow, 9116, "NoMainWindow"},
};

const TOutcomeRow& RowOf(TOutcome what) {
  for (const auto& row : kOutcomes)
    if (row.what == what) return row;
  // An unknown value is an internal error.
  for (const auto& row : kOutcomes)
    if (row.what == TOutcome::InternalError) return row;
  return kOutcomes[0];
}
}  // namespace

uint32_t ExitCodeFor(const TRunOutcome& o) {
  if (o.what == TOutcome::EngineRan) return o.engineExitCode;
  return RowOf(o.what).exitCode;
}

const char* OutcomeName(TOutcome what) { return RowOf(what).name; }
