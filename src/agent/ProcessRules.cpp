// Portable rules of the process shutdown: method texts, path comparison, the box text,
// the window list's items and the main-window scores.
#include <algorithm>
#include <unordered_map>

#include "agent/Process.h"
#include "agent/ProcessViewer.h"
#include "support/Utils.h"

// Compares the whole text exactly, letter case included; any other text, the empty one too, falls
// through to WaitOnly.
TShutDownMethod ShutDownMethodFromText(const std::string& text) {
  static const struct {
    const char* text;
    TShutDownMethod method;
  } kMethods[] = {
      {"Issue a Message Box", TShutDownMethod::AskByBox},
      {"Using WM_CLOSE", TShutDownMethod::Close},
      {"Using WM_QUIT", TShutDownMethod::Quit},
      {"Using Terminate Process", TShutDownMethod::Terminate},
      {"Don't Shut Down", TShutDownMethod::DontShutDown},
  };
  for (const auto& m : kMethods)
    if (text == m.text) return m.method;
  return TShutDownMethod::WaitOnly;
}

std::string NormalizeProcessPath(const std::string& path) {
  std::string p = TrimText(path);
  // A lone quote would survive the pair check below (its size is 1), so it counts as no path at
  // all.
  if (p == "\"") return "";
  // Only one enclosing pair is stripped, and the inner text is not trimmed again: a quoted "
  // a.exe" keeps its leading space.
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  return p;
}

bool SameProcessName(const std::string& a, const std::string& b) {
  // Both sides are trimmed and upper-cased, so "demo.EXE " equals "DEMO.exe".
  return UpperCase(TrimText(a)) == UpperCase(TrimText(b));
}

bool ProcessPathMatches(const std::string& wanted, const std::string& image, bool fullPathOnly) {
  const std::string w = TrimText(wanted);
  // An empty wanted path or image never matches, so an unset path finds no process.
  if (w.empty() || TrimText(image).empty()) return false;
  // A folder part means a whole path: "C:\A\demo.exe" never matches "C:\B\demo.exe".
  if (w.find_first_of("\\/:") != std::string::npos) return SameProcessName(w, image);
  // A bare name is compared with the image's file name only; with fullPathOnly set it matches
  // nothing.
  return !fullPathOnly && SameProcessName(w, ExtractFileName(image));
}

std::string ShutDownBoxText(const std::string& s15, const std::string& path) {
  // The quotes are stripped before the file name is taken, so a quoted "C:\A\demo.exe" puts
  // demo.exe in place of PROG_NAME.
  return ReplaceText(s15, "PROG_NAME", ExtractFileName(NormalizeProcessPath(path)));
}

void AppendProcessData(TProcessData& data, uint32_t processId, const std::string& exeName,
                       const std::string& className, uintptr_t window, uint32_t threadId,
                       const std::string& title, bool visible) {
  // Each item is followed by "|", and the lists start with one, so after a window of process 42
  // processIds reads "|42|".
  auto add = [](std::string& list, const std::string& item) { list.append(item).push_back('|'); };
  add(data.processIds, std::to_string(processId));
  add(data.exeNames, exeName);
  add(data.classNames, className.substr(0, 1023));
  add(data.windows, std::to_string(window));
  add(data.threadIds, std::to_string(threadId));
  add(data.titles, title.substr(0, 1023));
  add(data.visible, visible ? "1" : "0");
}

bool TAnalizer::Add(uintptr_t window) {
  // When the analysis is full, the window is refused; FindMainWindow stops adding at the first
  // refusal.
  if (count_ >= kAnalizerWindows) return false;
  windows_[count_] = window;
  scores_[count_] = 0;
  ++count_;
  return true;
}

void TAnalizer::ScoreWindows(const std::vector<uintptr_t>& topOwner, const std::vector<bool>& titled,
                             const std::vector<bool>& visible) {
  // One table from window to index instead of a search per owner: a process with
  // thousands of windows scores in one pass.
  std::unordered_map<uintptr_t, int> index;
  index.reserve(static_cast<size_t>(count_));
  // emplace keeps the first index of a duplicate handle, so only that copy collects owner points.
  for (int i = 0; i < count_; ++i) index.emplace(windows_[i], i);  // the first of duplicates
  std::vector<int> owned(static_cast<size_t>(count_), 0);
  // A topOwner list shorter than count_ leaves the later windows with no owner vote.
  for (int i = 0; i < count_ && i < static_cast<int>(topOwner.size()); ++i) {
    auto hit = index.find(topOwner[i]);
    // An owner that is not among the kept windows earns nothing.
    if (hit != index.end()) ++owned[hit->second];
  }
  for (int i = 0; i < count_; ++i) {
    const size_t k = static_cast<size_t>(i);
    int score = owned[k] * 4;
    if (k < titled.size() && titled[k]) score += 2;
    if (k < visible.size() && visible[k]) score += 1;
    // The cap never binds in practice: 2001 windows give at most 2001 × 4 + 3 = 8007.
    scores_[i] = static_cast<uint16_t>(std::min(score, 0xFFFF));
  }
}

uintptr_t TAnalizer::Best() const {
  int best = -1;
  for (int i = 0; i < count_; ++i)
    if (scores_[i] > 0 && (best < 0 || scores_[i] > scores_[best])) best = i;
  return best < 0 ? 0 : windows_[best];
}
