/*
 * Computes each of the eight run-time directories from its descriptor on first request and caches
 * the result per slot. Compute tries App Paths, a registry path, a file search, a folder search
 * and a fixed path in turn, and stops at the first non-empty result. Registry reads go through
 * ReadInViews, and drive searches go through SearchDrives. Setting a descriptor resets its slot,
 * so the next RunTimeDir call recomputes it. The progress and done callbacks and the missing flag
 * are shared by all slots.
 */
#include <windows.h>

#include "env/RunTimeDir.h"
#include "env/ShellDir.h"
#include "language/LangRes0.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "support/VnSUB.h"
#include "ui/VnMsgBox.h"

namespace {

// Marks a slot not yet computed. An empty string is a valid cached result, so it cannot serve as
// the marker.
constexpr char kNotComputed[] = "*";
// The executable name is appended directly, so the lookup reads the default value of the key named
// after the executable.
constexpr char kAppPathsKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr int kFixedDrives = 3;    // GetDriveType's DRIVE_FIXED
constexpr int kNetworkDrives = 4;  // DRIVE_REMOTE

std::string g_descriptors[kRunTimeDirCount];
std::string g_results[kRunTimeDirCount] = {kNotComputed, kNotComputed, kNotComputed, kNotComputed,
                                           kNotComputed, kNotComputed, kNotComputed, kNotComputed};
TRunTimeDirSearchProgress g_progress = nullptr;
TRunTimeDirDone g_done = nullptr;
bool g_missing = false;

// Fields are addressed by position. A missing field reads as "", so On gives false and View gives
// 0.
class TDescriptor {
public:
  explicit TDescriptor(const std::string& text) : text_(text) {}
  std::string Field(int i) const { return SUB::Item(text_, i, ""); }
  bool On(int i) const { return Field(i) == "1"; }
  // A missing or non-numeric field gives 0, the process-wide view setting.
  int View(int i) const { return static_cast<int>(SUB::ItemAsInt(text_, i, 0)); }

private:
  std::string text_;
};

// A registry read in the descriptor's views: the other view is tried only when the view
// value asks for it and the first read found nothing.
template <typename Read>
std::string ReadInViews(int viewValue, Read read) {
  const TRegistryViews views = RegistryViewsOf(viewValue, RegistryView64());
  std::string v = read(views.first64);
  if (v.empty() && views.retry) v = read(!views.first64);
  return v;
}

// The stored value is an executable path. "C:\P\a.exe" gives "C:\P", and a value without a
// backslash gives empty text.
std::string AppPathsDir(const std::string& exeName, int viewValue) {
  const std::string value = ReadInViews(
      viewValue, [&](bool view64) { return ReadRegistryString(kAppPathsKey + exeName, "", "", view64); });
  return TrailingBackslash(TextBeforeLastBackslash(value), false);
}

// The key's default value, else the value named by the path's last component.
std::string ReadRegistryPath(const std::string& path, bool view64) {
  // For "HKEY_LOCAL_MACHINE\Software\X\Dir", this reads the default value of key ...\X\Dir, then
  // the value "Dir" under ...\X.
  std::string v = ReadRegistryString(path, "", "", view64);
  const size_t cut = path.rfind('\\');
  if (v.empty() && cut != std::string::npos)
    v = ReadRegistryString(path.substr(0, cut), path.substr(cut + 1), "", view64);
  return v;
}

std::string RegistryPathDir(const std::string& path, int viewValue) {
  std::string v = ReadInViews(viewValue, [&](bool view64) { return ReadRegistryPath(path, view64); });
  // A stored program path names its folder.
  if (IsFile(v)) {
    const std::string folder = TextBeforeLastBackslash(v);
    // The path is shortened only when its folder exists; otherwise the file path itself is
    // returned.
    if (IsFolder(folder)) v = folder;
  }
  return TrailingBackslash(v, false);
}

template <typename Search>
std::string SearchDrives(const TDescriptor& d, int fixedField, int networkField, int progressField,
                         const std::string& displayName, Search search) {
  std::string hit;
  // Fixed drives are searched before network drives. The network search runs only when its field
  // is on and the fixed search found nothing.
  for (auto [field, type] : {std::pair{fixedField, kFixedDrives}, std::pair{networkField, kNetworkDrives}}) {
    if (!hit.empty() || !d.On(field)) continue;
    // The progress callback runs before each search actually made, so it can run twice for one
    // descriptor.
    if (d.On(progressField) && g_progress) g_progress(displayName);
    hit = search(type);
  }
  return hit;
}

std::string Compute(int n, const TDescriptor& d) {
  // display names the target in the log and message. The registry steps overwrite it, and the
  // search steps fill it only when still empty.
  std::string result, display;
  if (d.On(0)) {
    display = d.Field(1);
    result = AppPathsDir(d.Field(1), d.View(20));
  }
  if (result.empty() && d.On(2)) {
    display = d.Field(3);
    result = RegistryPathDir(d.Field(3), d.View(21));
  }
  if (result.empty() && d.On(4)) {
    if (display.empty()) display = d.Field(5);
    const std::string file = d.Field(5);
    // The search yields a file path; its folder is the text before the last backslash.
    result = TrailingBackslash(
        TextBeforeLastBackslash(SearchDrives(d, 6, 7, 18, display, [&](int type) {
          return FindFileOnDrives(file, type);
        })),
        false);
  }
  if (result.empty() && d.On(8)) {
    if (display.empty()) display = d.Field(9);
    const std::string dir = d.Field(9);
    result = TrailingBackslash(
        SearchDrives(d, 10, 11, 19, display, [&](int type) { return FindDirOnDrives(dir, type); }),
        false);
  }
  // The fixed path is taken as written, without checks or backslash trimming.
  if (result.empty() && d.On(12)) result = d.Field(13);
  if (result.empty()) {
    DbgPid() << " RunTimeDir_" << n << ": not found - " << display << '\n';
    if (d.On(16))
      MsgBoxError(1, ReadLanguageIniWith("RunTimeDir_01", "RunTimeDir (<?>)<P><P>Not Found!", display));
    if (d.On(17)) g_missing = true;
  }
  // Fires after every computation, an empty result too, but not on cached reads.
  if (g_done) g_done(n, result);
  return result;
}

}  // namespace

std::string RunTimeDir(int n) {
  // Out-of-range numbers touch no state.
  if (n < 1 || n > kRunTimeDirCount) return {};
  std::string& slot = g_results[n - 1];
  if (slot == kNotComputed) {
    // Writing through the reference stores the result, so even an empty result is not recomputed.
    slot = Compute(n, TDescriptor(g_descriptors[n - 1]));
  }
  return slot;
}

void SetRunTimeDirDescriptor(int n, const std::string& descriptor) {
  if (n < 1 || n > kRunTimeDirCount) return;
  g_descriptors[n - 1] = descriptor;
  // Resets the cache so the new descriptor takes effect at the next RunTimeDir call.
  g_results[n - 1] = kNotComputed;
}

void SetRunTimeDirCallbacks(TRunTimeDirSearchProgress progress, TRunTimeDirDone done) {
  g_progress = progress;
  g_done = done;
}

// Raised by any slot, and cleared only by ClearRunTimeDirMissing.
bool RunTimeDirMissing() { return g_missing; }
void ClearRunTimeDirMissing() { g_missing = false; }
