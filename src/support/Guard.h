// Win32 callbacks (window procedures, timer work) must not let an exception out: it
// cannot cross the system's frames and would end the process on the spot, with no end
// lines and the temp folder left behind. Each callback runs its work through Guarded,
// which writes the exception trace line and tells the installed failure hook, so that
// the run records its outcome and ends in order.
#pragma once
#include <exception>

// Called once per caught exception with the callback's name. The entry installs one that
// records the failure and closes the main window.
using TCallbackFailureHook = void (*)(const char* where);
void SetCallbackFailureHook(TCallbackFailureHook hook);
// Writes the exception trace line and calls the hook.
void ReportCallbackFailure(const char* where, const char* what);

// Runs work(); on an exception reports it and returns onFailure. The stub itself is built
// without exceptions (its allocation failure ends the run through the entry's fatal end),
// so there Guarded only runs the work; tests and tools that throw keep the handler.
template <class R, class F>
R Guarded(const char* where, R onFailure, F&& work) noexcept {
#if !defined(__cpp_exceptions)
  (void)where;
  (void)onFailure;
  return work();
#else
  try {
    return work();
  } catch (const std::exception& e) {
    ReportCallbackFailure(where, e.what());
  } catch (...) {
    ReportCallbackFailure(where, "unknown exception");
  }
  return onFailure;
#endif
}
