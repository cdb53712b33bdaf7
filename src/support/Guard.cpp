#include "support/Guard.h"

#include "support/VnDebug.h"

namespace {
TCallbackFailureHook g_failureHook = nullptr;
bool g_reporting = false;
}  // namespace

void SetCallbackFailureHook(TCallbackFailureHook hook) { g_failureHook = hook; }

void ReportCallbackFailure(const char* where, const char* what) {
  TraceException(where, "", what);
  // The hook closes windows, whose callbacks may fail again: report those, don't recurse.
  if (!g_failureHook || g_reporting) return;
  g_reporting = true;
  g_failureHook(where);
  g_reporting = false;
}
