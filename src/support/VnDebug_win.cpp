#include <windows.h>

#include "support/VnDebug.h"

namespace {

// How long a viewer may take over one piece. Any program can own a viewer window; one
// that stops answering must not hold the stub (an agent may have ended the product).
constexpr UINT kViewerAnswerMs = 300;
constexpr size_t kMaxDeafViewers = 16;
// A viewer is dropped after this many pieces in a row that it did not take in time: once
// may be a busy machine (a loaded test run lost every later line of a run that way).
constexpr int kMissesBeforeDeaf = 3;

struct TSinkState {
  CRITICAL_SECTION lock;
  UINT messageId;
  HWND late[kMaxDeafViewers] = {};  // viewers that did not answer in time, and how often in a row
  int misses[kMaxDeafViewers] = {};
  size_t lateCount = 0;
  TSinkState() {
    InitializeCriticalSection(&lock);
    messageId = RegisterWindowMessageA(kDebugViewerMessage) & 0xFFFF;
  }
};

TSinkState& Sink() {
  static TSinkState s;
  return s;
}

bool IsDeafViewer(const TSinkState& s, HWND viewer) {
  for (size_t i = 0; i < s.lateCount; ++i)
    if (s.late[i] == viewer) return s.misses[i] >= kMissesBeforeDeaf;
  return false;
}

// Counts a piece the viewer did not take in time, or clears its count when it did.
void NoteViewerAnswer(TSinkState& s, HWND viewer, bool answered) {
  for (size_t i = 0; i < s.lateCount; ++i) {
    if (s.late[i] != viewer) continue;
    s.misses[i] = answered ? 0 : s.misses[i] + 1;
    return;
  }
  if (answered || s.lateCount >= kMaxDeafViewers) return;
  s.late[s.lateCount] = viewer;
  s.misses[s.lateCount++] = 1;
}

bool g_agentLogEnabled = false;
std::string g_agentLogTag = "   ";

std::string ExePath() {
  char path[MAX_PATH * 2] = {0};
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
  return std::string(path, n);
}

std::string LocaleText(LCTYPE type, const char* def) {
  char buf[16] = {0};
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf) > 1 ? buf : def;
}

}  // namespace

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

// The viewer reads the text through a global atom while it handles the (synchronous)
// message; the atom is deleted when the send returns.
void DeliverDebugPiece(const char* text, size_t length, int mode) {
  TSinkState& s = Sink();
  EnterCriticalSection(&s.lock);
  std::string piece(text, length > 10240 ? 10240 : length);
  if (mode == 1 || mode == 2) AppendText(DebugFileName(), NormalizeCrLf(piece));
  if (mode == 0 || mode == 2) {
    ATOM atom = 0;
    // Every viewer that answers gets the piece; one that keeps not answering is dropped.
    for (HWND viewer = FindWindowExA(nullptr, nullptr, kDebugViewerClass, nullptr); viewer;
         viewer = FindWindowExA(nullptr, viewer, kDebugViewerClass, nullptr)) {
      if (IsDeafViewer(s, viewer)) continue;
      if (!atom) atom = GlobalAddAtomA(piece.c_str());
      if (!atom) break;
      DWORD_PTR answer = 0;
      NoteViewerAnswer(s, viewer,
                       SendMessageTimeoutA(viewer, s.messageId, kDebugMessageTag, atom, SMTO_ABORTIFHUNG,
                                           kViewerAnswerMs, &answer) != 0);
    }
    if (atom) GlobalDeleteAtom(atom);
  }
  LeaveCriticalSection(&s.lock);
}

void SetAgentLogEnabled(bool enabled) { g_agentLogEnabled = enabled; }
bool AgentLogEnabled() { return g_agentLogEnabled; }
void SetAgentLogTag(const std::string& tag) { g_agentLogTag = tag; }

std::string AgentLogFileName() {
  static const std::string path = AgentLogPathFor(ExePath());
  return path;
}

void AgentLog(const std::string& message) {
  if (!g_agentLogEnabled) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::string ds = LocaleText(LOCALE_SDATE, "/"), ts = LocaleText(LOCALE_STIME, ":");
  char time[64];
  wsprintfA(time, "%02d%s%02d%s%02d %02d%s%02d%s%02d", t.wDay, ds.c_str(), t.wMonth, ds.c_str(),
            t.wYear % 100, t.wHour, ts.c_str(), t.wMinute, ts.c_str(), t.wSecond);
  AppendText(AgentLogFileName(), FormatAgentLogLine(time, GetCurrentThreadId(), g_agentLogTag, message));
}
