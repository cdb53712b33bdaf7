// The debug stream and the agent log under Wine: a viewer window of the real class,
// hosted by the test, receives what the stream delivers.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/VnDebug.h"

namespace {

// Window procedures carry no object, so received texts are collected in globals; the Viewer
// constructor clears them.
std::vector<std::string> g_received;
UINT g_msg;

LRESULT CALLBACK ViewerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == g_msg) {
    char text[512];
    // The text arrives as a global atom in lp, and its name is read back with its length; only
    // messages whose wParam equals kDebugMessageTag are recorded, but every message of this kind
    // returns 0.
    UINT n = GlobalGetAtomNameA(static_cast<ATOM>(lp), text, sizeof text);
    if (wp == kDebugMessageTag) g_received.emplace_back(text, n);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Registers and creates a window of the class the stream looks for, and removes both on
// destruction, so a later test can check that no viewer exists.
class Viewer {
public:
  Viewer() {
    g_msg = RegisterWindowMessageA(kDebugViewerMessage);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kDebugViewerClass;
    RegisterClassA(&wc);
    hwnd_ = CreateWindowA(kDebugViewerClass, "", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    g_received.clear();
  }
  ~Viewer() {
    DestroyWindow(hwnd_);
    UnregisterClassA(kDebugViewerClass, GetModuleHandleA(nullptr));
  }

private:
  HWND hwnd_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(DebugStream, LongLineReachesViewerInThreePieces) {
  Viewer viewer;
  std::string line(300, 'q');
  line[0] = 'A';  // atoms fold case; a distinct first letter keeps the pieces apart
  Dbg() << line << '\n';
  // 300 characters plus the newline make 301, which arrives as pieces of 128, 128 and 45.
  ASSERT_EQ(g_received.size(), 3u);
  EXPECT_EQ(g_received[0].size(), 128u);
  EXPECT_EQ(g_received[1].size(), 128u);
  EXPECT_EQ(g_received[2].size(), 45u);
  EXPECT_EQ(g_received[2].back(), '\n');  // the viewer gets LF as written
  EXPECT_EQ(g_received[0] + g_received[1] + g_received[2], line + "\n");
}

TEST(DebugStream, TracedLineStartsWithProcessId) {
  Viewer viewer;
  DbgPid() << " ==== hello" << '\n';
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0], std::to_string(GetCurrentProcessId()) + " ==== hello\n");
}

TEST(DebugStream, NothingBreaksWithoutViewer) {
  ASSERT_EQ(FindWindowA(kDebugViewerClass, nullptr), nullptr);
  // With no viewer window present, 50 long lines must go through without error.
  for (int i = 0; i < 50; ++i) Dbg() << std::string(1000, 'z') << i << '\n';
  SUCCEED();
}

TEST(DebugStream, FileModesWriteCrLfAndModeThreeNothing) {
  // DeliverDebugPiece takes a mode: mode 1 writes only the file, turning each lone CR, each lone
  // LF and each CRLF into a single CRLF. The file holds two copies after all three calls while
  // mode 3 adds nothing, so mode 2 writes the file as well as the viewer.
  const std::string file = DebugFileName();
  DeleteFileA(file.c_str());
  Viewer viewer;
  const std::string text = "one\ntwo\r\nthree\rend";
  DeliverDebugPiece(text.data(), text.size(), 1);
  EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\nthree\r\nend");
  EXPECT_TRUE(g_received.empty());  // mode 1: file only
  DeliverDebugPiece(text.data(), text.size(), 2);
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0], text);  // the viewer gets the text unchanged
  DeliverDebugPiece(text.data(), text.size(), 3);
  EXPECT_EQ(g_received.size(), 1u);
  EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\nthree\r\nend" "one\r\ntwo\r\nthree\r\nend");
  DeleteFileA(file.c_str());
}

TEST(AgentLog, WritesBesideTheExecutableWithTimeThreadAndTag) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string dir(exe);
  dir.erase(dir.find_last_of('\\') + 1);
  std::string name(exe + dir.size());
  name.erase(name.find_last_of('.'));
  const std::string log = AgentLogFileName();
  // The log sits in the executable's folder and is named X_, then the executable's name without
  // its extension, then .log.
  EXPECT_EQ(log, dir + "X_" + name + ".log");
  DeleteFileA(log.c_str());

  AgentLog("not written while disabled");
  EXPECT_EQ(GetFileAttributesA(log.c_str()), INVALID_FILE_ATTRIBUTES);
  SetAgentLogEnabled(true);
  AgentLog("first");
  SetAgentLogTag(" X ");
  // Before SetAgentLogTag, the text follows three blanks; afterwards the tag " X " takes their
  // place, and an empty message leaves the tag alone.
  AgentLog("");
  SetCurrentDirectoryA("C:\\");  // the path is fixed at the first line
  AgentLog("third");
  SetAgentLogEnabled(false);

  std::string text = ReadFile(log);
  DeleteFileA(log.c_str());
  char tid[16];
  // The thread id is right-aligned in five columns, as it appears in every line.
  snprintf(tid, sizeof tid, "%5lu", GetCurrentThreadId());
  std::vector<std::string> lines;
  // Lines are split on CRLF; a final piece with no CRLF after it is not counted.
  for (size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    lines.push_back(text.substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 3u) << text;
  const char* tails[] = {"   first", " X ", " X third"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& l = lines[i];
    // "dd/mm/yy HH:NN:SS" with the user's separators: 17 characters, digits where expected.
    ASSERT_GE(l.size(), 18u) << l;
    // Positions 2, 5, 11 and 14 hold the user's separators, and position 8 must be the blank
    // between date and time.
    for (int d : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16}) EXPECT_TRUE(isdigit(l[d])) << l;
    EXPECT_EQ(l[8], ' ');
    EXPECT_EQ(l.substr(17), std::string(" ") + tid + tails[i]);
  }
}

}  // namespace
