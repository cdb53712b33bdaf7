// Run-time directories: folders of other installed programs, each located by a
// descriptor and computed at most once per process.
//
// A descriptor is a delimited list of 22 fields (a switch field is on when it is exactly
// "1"):
//   0/1   look up the App Paths entry of the executable named in field 1
//   2/3   read the registry path in field 3 (its default value, else the value named by
//         its last component)
//   4/5   search drives for the file named in field 5 (6: fixed drives, 7: network drives)
//   8/9   search drives for the folder named in field 9 (10: fixed, 11: network)
//   12/13 use the fixed path in field 13
//   16    tell the user when nothing was found; 17 raise the missing flag then
//   18/19 call the host's search-progress callback before a file / folder search
//   20/21 registry view of the App Paths / registry-path lookup: 0 the process setting,
//         2 the 64-bit view, other values the default view; 3 and more retry once in
//         the other view when the first read finds nothing
// Steps run in that order while the result is still empty. A host that never sets
// descriptors gets empty run-time directories.
#pragma once
#include <string>

constexpr int kRunTimeDirCount = 8;

// Run-time directory n (1 to 8), without a trailing backslash; computed on first use and
// then kept, an empty result too. Empty for another n.
std::string RunTimeDir(int n);

// ---- Host side ----
// Sets descriptor n; its result is computed afresh at the next use.
void SetRunTimeDirDescriptor(int n, const std::string& descriptor);
// Called before a drive search (fields 18, 19) with the display name.
using TRunTimeDirSearchProgress = void (*)(const std::string& displayName);
// Called after every computation with n and the result.
using TRunTimeDirDone = void (*)(int n, const std::string& result);
void SetRunTimeDirCallbacks(TRunTimeDirSearchProgress progress, TRunTimeDirDone done);
// Raised when a descriptor with field 17 found nothing.
bool RunTimeDirMissing();
void ClearRunTimeDirMissing();

// ---- Portable rules ----
// The text before the last backslash (quotes left alone: "\"C:\P\a.exe\"" -> "\"C:\P");
// empty when there is none.
std::string TextBeforeLastBackslash(const std::string& text);
struct TRegistryViews {
  bool first64;  // read first in the 64-bit view
  bool retry;    // read again in the other view when the first finds nothing
};
// The views of a descriptor's view value, with the process-wide 64-bit setting.
TRegistryViews RegistryViewsOf(int viewValue, bool processView64);
