// The engine's command line and the texts of the setup flow.
#include <gtest/gtest.h>

#include "setup/StubSetup.h"

namespace {

// A megabyte here is 1048576 bytes. Values below 1 MB show three decimals, from 1 up to 10 MB two,
// and above 10 MB one. A negative size shows as zero, so -5 gives "0.000".
TEST(StubSetupRules, FormatMegabytes) {
  struct { double bytes; const char* text; } cases[] = {
      {8421595, "8.03"}, {-5, "0.000"}, {0, "0.000"}, {524288, "0.500"},
      {1048576, "1.00"}, {10485760, "10.00"}, {11534336, "11.0"}, {104857600 * 3.0, "300.0"}};
  for (auto& c : cases) EXPECT_EQ(FormatMegabytes(c.bytes), c.text) << c.bytes;
}

// The cut runs from the switch name to the next "/" or the end of the text. That is why a trailing
// space stays when the switch is last, and why an unquoted value holding "/" is only partly
// removed.
TEST(StubSetupRules, RemoveSwitch) {
  struct { const char* cmd; const char* name; const char* out; } cases[] = {
      {"E.exe /SpanCdLvl=2 /X", "/SpanCdLvl=", "E.exe /X"},
      {"E.exe /X /SpanCdLvl=2", "/SpanCdLvl=", "E.exe /X "},
      {"E.exe /SpanDiskFName1=\"D:\\s.exe.001\" /O", "/SpanDiskFName1=", "E.exe /O"},
      {"E.exe /SpanDiskFName1=D:/x/s /O", "/SpanDiskFName1=", "E.exe /x/s /O"},  // a "/" in the value ends the cut
      {"E.exe /spancdlvl=2", "/SpanCdLvl=", "E.exe /spancdlvl=2"},              // case-sensitive
      {"E.exe", "/SpanCdLvl=", "E.exe"}};
  for (auto& c : cases) EXPECT_EQ(RemoveSwitch(c.cmd, c.name), c.out) << c.cmd;
}

// The "*" in the entry separates the program from switches placed after the passed parameters, and
// the entry is trimmed. /SpanCdLvl= and /SpanDiskFName1= are removed from the parameters, and
// /TH_ID is added in every case. /OriginExe is added only when the parameters lack one, and
// /AutoUpdateProg only for the agent.
TEST(StubSetupRules, EngineCommandLine) {
  struct {
    const char* entry; const char* params; bool agent; const char* out;
  } cases[] = {
      {"Engine.exe* /S", "/X", false,
       "C:\\T\\SETUP_1\\Engine.exe /X /S /TH_ID=_42 /OriginExe=\"C:\\Pkg\\setup.exe\""},
      {"Engine.exe*", "", true,
       "C:\\T\\SETUP_1\\Engine.exe /TH_ID=_42 /OriginExe=\"C:\\Pkg\\setup.exe\" /AutoUpdateProg"},
      {"Engine.exe", "/OriginExe=\"C:\\Mine.exe\" /Y", false,
       "C:\\T\\SETUP_1\\Engine.exe /OriginExe=\"C:\\Mine.exe\" /Y /TH_ID=_42"},
      {" Setup Engine.exe *  /Q ", "/A /SpanCdLvl=2 /SpanDiskFName1=\"D:\\setup.exe.001\" /B", false,
       "C:\\T\\SETUP_1\\Setup Engine.exe /A /B /Q /TH_ID=_42 /OriginExe=\"C:\\Pkg\\setup.exe\""},
  };
  for (auto& c : cases)
    EXPECT_EQ(EngineCommandLine("C:\\T\\SETUP_1\\", c.entry, c.params, "_42", "C:\\Pkg\\setup.exe", c.agent),
              c.out)
        << c.entry;
  // The entry is joined to the folder with a backslash, and "/" in the entry becomes "\".
  EXPECT_EQ(EngineProgramPath("C:\\T\\SETUP_1", "Engine.exe* /S"), "C:\\T\\SETUP_1\\Engine.exe");
  EXPECT_EQ(EngineProgramPath("C:\\T\\SETUP_1", "bin/Engine.exe*"), "C:\\T\\SETUP_1\\bin\\Engine.exe");
}

}  // namespace
