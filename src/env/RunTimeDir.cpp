/*
 * Portable helpers for run-time directories: cutting text at its last backslash and choosing
 * registry views.
 */
#include "env/RunTimeDir.h"

std::string TextBeforeLastBackslash(const std::string& text) {
  const size_t cut = text.rfind('\\');
  return cut == std::string::npos ? std::string() : text.substr(0, cut);
}

// For example, 1 gives the default view only, and 3 gives the default view, then the 64-bit view.
TRegistryViews RegistryViewsOf(int viewValue, bool processView64) {
  if (viewValue == 0) return {processView64, false};
  if (viewValue == 2) return {true, false};
  return {false, viewValue >= 3};
}
