// Run-time directories under Wine: App Paths entries and registry paths set with the
// prefix's reg tool, drive searches over the prefix's C: drive, the cache and the
// callbacks.
#include <windows.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "env/MelvoxBridge.h"
#include "env/RunTimeDir.h"
#include "env/ShellDir.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "wine_tools.h"

namespace {

const char kAppPaths[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const char kKey[] = "HKCU\\Software\\MelvoxRunTimeDirTest";

// A descriptor of 22 fields with the given ones set.
std::string Descriptor(const std::map<int, std::string>& fields) {
  std::string d = "|";
  for (int i = 0; i < 22; ++i) {
    auto it = fields.find(i);
    d += (it == fields.end() ? std::string() : it->second) + "|";
  }
  return d;
}

int g_progressCalls = 0;
std::string g_progressName;
std::map<int, int> g_doneCalls;

class RunTimeDirs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string notepad = WindowsDir(true) + "notepad.exe";
    Reg(std::string("delete \"") + kAppPaths + "melvox-rtd.exe\" /f");
    ASSERT_TRUE(Reg(std::string("add \"") + kAppPaths + "melvox-rtd.exe\" /ve /d \"" + notepad + "\" /f"));
    ASSERT_TRUE(Reg(std::string("add \"") + kAppPaths + "melvox-rtd-quoted.exe\" /ve /d \"\\\"" +
                    notepad + "\\\"\" /f"));
    ASSERT_TRUE(Reg(std::string("add ") + kKey + "\\Folder /ve /d \"" + SystemDir(false) + "\" /f"));
    ASSERT_TRUE(Reg(std::string("add ") + kKey + "\\Named /v ExePath /d \"" + notepad + "\" /f"));
    SetRunTimeDirCallbacks(
        [](const std::string& name) {
          ++g_progressCalls;
          g_progressName = name;
        },
        [](int n, const std::string&) { ++g_doneCalls[n]; });
  }
  static void TearDownTestSuite() {
    Reg(std::string("delete \"") + kAppPaths + "melvox-rtd.exe\" /f");
    Reg(std::string("delete \"") + kAppPaths + "melvox-rtd-quoted.exe\" /f");
    Reg(std::string("delete ") + kKey + " /f");
    SetRunTimeDirCallbacks(nullptr, nullptr);
    for (int n = 1; n <= kRunTimeDirCount; ++n) SetRunTimeDirDescriptor(n, "");
  }
  void SetUp() override {
    g_progressCalls = 0;
    g_doneCalls.clear();
    ClearRunTimeDirMissing();
  }
};

TEST_F(RunTimeDirs, RegistryLookups) {
  const std::string win = WindowsDir(false);
  struct Case { std::map<int, std::string> fields; std::string result; };
  const Case cases[] = {
      {{{0, "1"}, {1, "melvox-rtd.exe"}}, win},
      {{{0, "1"}, {1, "melvox-rtd-quoted.exe"}}, "\"" + win},  // quotes stay
      {{{0, "1"}, {1, "melvox-rtd.exe"}, {20, "3"}}, win},      // view 3: the default view first
      {{{0, "1"}, {1, "melvox-rtd-none.exe"}, {2, "1"}, {3, std::string(kKey) + "\\Folder"}},
       SystemDir(false)},                                       // App Paths finds nothing
      {{{2, "1"}, {3, std::string(kKey) + "\\Named\\ExePath"}}, win},  // a file names its folder
      {{{2, "1"}, {3, std::string(kKey) + "\\Missing"}}, ""},
      {{{0, "0"}, {1, "melvox-rtd.exe"}}, ""},                  // switch off
      {{{0, "yes"}, {1, "melvox-rtd.exe"}}, ""},                // only "1" is on
      {{{12, "1"}, {13, "Q:\\not\\checked"}}, "Q:\\not\\checked"},
      {{{8, "1"}, {9, SystemDir(false)}, {10, "1"}}, SystemDir(false)},  // an absolute folder
      {{}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(Descriptor(c.fields));
    SetRunTimeDirDescriptor(1, Descriptor(c.fields));
    EXPECT_EQ(RunTimeDir(1), c.result);
    EXPECT_EQ(g_doneCalls[1], ++n);  // the completion callback after each computation
  }
  EXPECT_FALSE(RunTimeDirMissing());
  EXPECT_EQ(RunTimeDir(0), "");
  EXPECT_EQ(RunTimeDir(9), "");
}

TEST_F(RunTimeDirs, ComputedOnceEvenWhenEmpty) {
  SetRunTimeDirDescriptor(2, "");
  EXPECT_EQ(RunTimeDir(2), "");
  EXPECT_EQ(RunTimeDir(2), "");
  EXPECT_EQ(g_doneCalls[2], 1);
  // A registry value that appears later is not seen: the slot keeps its first answer.
  SetRunTimeDirDescriptor(3, Descriptor({{2, "1"}, {3, std::string(kKey) + "\\Late"}, {17, "1"}}));
  EXPECT_EQ(RunTimeDir(3), "");
  EXPECT_TRUE(RunTimeDirMissing());
  ASSERT_TRUE(Reg(std::string("add ") + kKey + "\\Late /ve /d \"" + SystemDir(false) + "\" /f"));
  EXPECT_EQ(RunTimeDir(3), "");
  EXPECT_EQ(g_doneCalls[3], 1);
  // Through the macros too.
  SetRunTimeDirDescriptor(4, Descriptor({{0, "1"}, {1, "melvox-rtd.exe"}}));
  EXPECT_EQ(ExpandMacros("<RunTimeDir_4>\\notepad.exe", "\\", true, true, true),
            WindowsDir(true) + "notepad.exe");
  EXPECT_EQ(ExpandMacros("<RunTimeDir_4>", "\\", true, true, true), WindowsDir(false));
  EXPECT_EQ(g_doneCalls[4], 1);
}

TEST_F(RunTimeDirs, DriveSearches) {
  // A file and a folder of unusual names somewhere on the fixed drive C:.
  const std::string base = "C:\\melvox-rtd-" + std::to_string(GetCurrentProcessId());
  const std::string folder = base + "\\deep\\Melvox-Rtd-Target";
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((base + "\\deep").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string fileName = "melvox-rtd-" + std::to_string(GetCurrentProcessId()) + ".marker";
  ASSERT_TRUE(WriteFileData(folder + "\\" + fileName, "x", 0, false, nullptr));

  SetRunTimeDirDescriptor(5, Descriptor({{4, "1"}, {5, fileName}, {6, "1"}, {18, "1"}}));
  EXPECT_TRUE(SameText(RunTimeDir(5), folder));
  EXPECT_EQ(g_progressCalls, 1);
  EXPECT_EQ(g_progressName, fileName);  // the display name is the file name
  g_progressCalls = 0;
  SetRunTimeDirDescriptor(6, Descriptor({{8, "1"}, {9, "deep\\Melvox-Rtd-Target"}, {10, "1"}}));
  EXPECT_TRUE(SameText(RunTimeDir(6), folder));
  EXPECT_EQ(g_progressCalls, 0);  // field 19 off
  // Network drives only: the prefix has none, so nothing is found.
  SetRunTimeDirDescriptor(7, Descriptor({{4, "1"}, {5, fileName}, {7, "1"}, {17, "1"}}));
  EXPECT_EQ(RunTimeDir(7), "");
  EXPECT_TRUE(RunTimeDirMissing());
  DeleteDirTree(base, true, nullptr);
}

}  // namespace
