// What one run of the stub came to, and the process exit code that says so.
//
// Flows return a TRunOutcome instead of setting process-wide flags; the entry maps the
// last one to the exit code through ExitCodeFor. An engine that ran passes its own code
// through unchanged (0 for a good install, whatever else it chose); every failure of the
// stub itself has its own code in the 9100 block, so a deployment tool that runs
// "setup.exe /hide" can tell a damaged package from a good install.
#pragma once
#include <cstdint>

enum class TOutcome : int {
  Done = 0,               // nothing failed and no engine ran (the relay handed its commands on)
  EngineRan,              // the engine ran; its exit code is in engineExitCode
  DamagedPackage,         // checksum mismatch or a damaged compressed entry
  CutPackage,             // the package ends before its file table does
  RefusedEntry,           // an entry name that would land outside the temp folder
  WriteFailed,            // a file could not be written (disk full, access denied)
  Cancelled,              // the user said no (space notice, missing part, a question)
  NoSpace,                // the user declined after the low-space warning
  EngineMissing,          // the package names no engine, or it was not extracted
  EngineNotStarted,       // the engine could not be started
  RelaunchFailed,         // the span relaunch copy could not be made or started
  DownloadFailed,         // the setup file could not be fetched
  BadToken,               // the fetched setup file is not the one this stub was built for
  AlreadyRunning,         // another run of the same setup owns the single-instance window
  AgentFailed,            // the update agent could not do its work
  InternalError,          // a fatal fault (memory exhausted, an internal error) ended the run
  NoMainWindow,           // the main window (its class or the window) could not be made
};

struct TRunOutcome {
  TOutcome what = TOutcome::Done;
  uint32_t engineExitCode = 0;  // meaningful only for EngineRan
  uint32_t windowsError = 0;    // the Windows error behind a failure, when one caused it
};

constexpr TRunOutcome EngineOutcome(uint32_t code) { return {TOutcome::EngineRan, code, 0}; }
constexpr TRunOutcome FailureOutcome(TOutcome what, uint32_t windowsError = 0) {
  return {what, 0, windowsError};
}
inline bool Succeeded(const TRunOutcome& o) {
  return o.what == TOutcome::Done || (o.what == TOutcome::EngineRan);
}

// The process exit code of an outcome (the table is in the README).
uint32_t ExitCodeFor(const TRunOutcome& o);
// The outcome's name for trace lines ("DamagedPackage").
const char* OutcomeName(TOutcome what);
