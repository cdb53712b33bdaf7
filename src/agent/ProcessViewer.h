// The top-level windows of running processes: the list of one window per executable name,
// the choice of a process's main window, and messages posted to it.
//
// Every walk over windows is bounded (kMaxWindowsWalked), and each per-window step is a
// table lookup, so a desktop with thousands of windows costs one pass, not a square.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Seven delimited lists ("|" delimiter), one item per listed window, in this order.
struct TProcessData {
  std::string processIds = "|";    // decimal
  std::string exeNames = "|";      // executable names of the owning processes
  std::string classNames = "|";    // at most 1023 characters each
  std::string windows = "|";       // window handles, decimal
  std::string threadIds = "|";     // creating threads, decimal
  std::string titles = "|";        // at most 1023 characters each
  std::string visible = "|";       // "1" visible, "0" otherwise
};

constexpr int kMaxWindowsWalked = 65536;    // the system's own limit of window handles
constexpr int kMaxProcessesWalked = 65536;  // far above any real process count
constexpr int kAnalizerWindows = 2001;

// ---- Windows ----

// The top-level windows in enumeration order, at most kMaxWindowsWalked.
std::vector<uintptr_t> TopLevelWindows();
// The first top-level window of each executable name (letter case ignored).
TProcessData ProcessWindowList();
// The main window of the process running the path (see FindProcessId), 0 for none: the
// first of its top-level windows with the highest TAnalizer score. Of a process with more
// than kAnalizerWindows windows, the unowned ones are weighed first.
uintptr_t FindMainWindow(const std::string& path, bool fullPathOnly);
// Posts the message to the main window; true when one was found and the post worked.
bool PostProcessMessage(const std::string& path, bool fullPathOnly, unsigned message,
                        uintptr_t wParam, intptr_t lParam);
// WM_CLOSE, respectively WM_QUIT, with the parameters 15 and 255.
bool CloseProcessWindow(const std::string& path, bool fullPathOnly);
bool QuitProcessWindow(const std::string& path, bool fullPathOnly);

// ---- Portable rules ----

// The windows of one process and their scores, for the choice of its main window.
// Holds at most kAnalizerWindows windows; later ones are not kept.
class TAnalizer {
public:
  explicit TAnalizer(uint32_t targetProcessId) : targetProcessId_(targetProcessId) {}
  uint32_t TargetProcessId() const { return targetProcessId_; }
  // False when the window was not kept (full).
  bool Add(uintptr_t window);
  int Count() const { return count_; }
  uintptr_t Window(int i) const { return windows_[i]; }
  uint16_t Score(int i) const { return scores_[i]; }
  // topOwner[i] is the last window of window i's owner chain (itself when unowned):
  // 4 points per kept window it is the top owner of, 2 for a title, 1 when visible.
  // A dialog-owning main window that is titled and visible, owning three dialogs:
  // 4 x 4 + 2 + 1 = 19 (it is its own top owner too).
  void ScoreWindows(const std::vector<uintptr_t>& topOwner, const std::vector<bool>& titled,
                    const std::vector<bool>& visible);
  // The first window with the strictly highest score; 0 when none scores above 0.
  uintptr_t Best() const;

private:
  uintptr_t windows_[kAnalizerWindows] = {};
  uint16_t scores_[kAnalizerWindows] = {};
  int count_ = 0;
  uint32_t targetProcessId_;
};

// Appends one window to the lists, with class name and title cut at 1023 characters.
void AppendProcessData(TProcessData& data, uint32_t processId, const std::string& exeName,
                       const std::string& className, uintptr_t window, uint32_t threadId,
                       const std::string& title, bool visible);
