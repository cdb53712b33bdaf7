#include <gtest/gtest.h>

#include <string>

#include "startup/CommandLine.h"
#include "startup/StubRoles.h"
#include "support/Utils.h"

namespace {

const char kExe[] = "C:\\Program Files\\Pkg\\setup.exe";

TEST(CommandLineParams, ProgramNameDropped) {
  struct Case { const char* raw; const char* params; };
  const Case cases[] = {
      {"\"C:\\Program Files\\Pkg\\setup.exe\" /hide /x=1", "/hide /x=1"},
      {"\"C:\\Program Files\\Pkg\\setup.exe\"", ""},        // the quoted path alone
      {"\"C:\\Program Files\\Pkg\\setup.exe\"   ", ""},
      {"\"C:\\PROGRAM FILES\\PKG\\SETUP.EXE\" /hide", "/hide"},  // case ignored
      {"setup.exe /hide", "/hide"},
      {"setup.exe x", ""},   // a single character left behind counts as nothing
      {"setup.exe xy", "xy"},
      {"\"setup.exe\"  \"/OriginExe=D:\\a b\\s.exe\" ", "\"/OriginExe=D:\\a b\\s.exe\""},
      {"C:\\setup.exe.d\\setup.exe /hide", "/hide"},  // the name inside a folder name
      {"\"C:\\setup.exe.d\\setup.exe\" /hide", "/hide"},
      {"setup /hide", "/hide"},        // started without the extension: first token
      {"\"my setup\" /hide", "/hide"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(CommandLineParamsOf(c.raw, kExe), c.params);
  }
}

TEST(SwitchLookup, Values) {
  struct Case { const char* params; const char* name; const char* value; };
  const Case cases[] = {
      {"/OriginExe=C:\\Pkg\\setup.exe", "/OriginExe", "C:\\Pkg\\setup.exe"},
      {"/ORIGINEXE=x", "/OriginExe", "x"},                 // case ignored
      {"/originexe=x", "/OriginExe=", "x"},                // name with its "="
      {"/OriginExe /hide", "/OriginExe", "<def>"},         // no "=": no value
      {"/SpanDiskFName1=\"D:\\My Setup\\setup.exe.001\" /hide", "/SpanDiskFName1",
       "D:\\My Setup\\setup.exe.001"},                     // quotes dropped, blank kept
      {"\"/SpanDiskFName1=D:\\My Setup\\s.001\"", "/SpanDiskFName1", "D:\\My Setup\\s.001"},
      {"/a=one two /b=three", "/a", "one two"},            // cut at " /"
      {"/a=x/y /b=2", "/a", "x/y"},                        // "/" without a blank stays
      {"/a=  padded   /b=2", "/a", "padded"},
      {"/a= /b=2", "/a", ""},                              // present, empty
      {"/a=", "/a", ""},
      {"/a =1", "/a", "1"},                                // one blank before "=" tolerated
      {"/ab=1 /a=2", "/a", "2"},                           // "a" never matches "ab="
      {"-mode=fast -x", "-mode", "fast"},                  // "-" as the switch character
      {"-mode=fast /mode=slow", "-mode", "fast /mode=slow"},  // only " -" ends it
      {"-mode=fast /mode=slow", "/mode", "slow"},
      {"/x=1 -y=a -b", "-y", "a"},
      {"/x=1", "", "<def>"},
      {"/x=1", "  ", "<def>"},
      {"", "/x", "<def>"},
      {"/x=1 /x=2", "/x", "1"},                            // first wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " | " + c.name);
    EXPECT_EQ(SwitchValueIn(c.params, c.name, "<def>"), c.value);
  }
}

TEST(SwitchLookup, IntegersAndPresence) {
  EXPECT_EQ(SwitchIntIn("/SpanCdLvl=2", "/SpanCdLvl=", 1), 2);
  EXPECT_EQ(SwitchIntIn("/SpanCdLvl=two", "/SpanCdLvl=", 1), 1);
  EXPECT_EQ(SwitchIntIn("/hide", "/SpanCdLvl=", 1), 1);
  EXPECT_EQ(SwitchIntIn("/STOP=-3", "/STOP=", -1), -3);
  EXPECT_EQ(SwitchIntIn("/n=99999999999999999999", "/n", 7), 7);
  EXPECT_EQ(SwitchIntIn("/n=9000000000", "/n", 7), 9000000000LL);

  struct Case { const char* params; const char* name; bool present; };
  const Case cases[] = {
      {"/x /AutoUpdateProg", "/AutoUpdateProg", true},  // at the very end
      {"/AUTOUPDATEPROG /x", "/AutoUpdateProg", true},
      {"/hidden", "/hide", false},
      {"/hide=1", "/hide", false},
      {"", "/hide", false},
      {"/hide", " /hide ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " | " + c.name);
    EXPECT_EQ(HasSwitchIn(c.params, c.name), c.present);
  }
}

TEST(SwitchLookup, LongCommandLines) {
  // A few thousand characters: values of any length come back whole.
  const std::string big(5000, 'v');
  const std::string params = "/pad=" + std::string(3000, 'p') + " /big=" + big + " /hide";
  EXPECT_EQ(SwitchValueIn(params, "/big", ""), big);
  EXPECT_TRUE(HasSwitchIn(params, "/hide"));
  EXPECT_EQ(SwitchValueIn(params, "/missing", "d"), "d");
  EXPECT_EQ(CommandLineParamsOf("\"C:\\x\\setup.exe\" " + params, "C:\\x\\setup.exe"), params);
  const std::string longName(3000, 'n');
  EXPECT_EQ(SwitchValueIn("/" + longName + "=1", "/" + longName, ""), "1");
}

TEST(ExeVersion, Format) {
  struct Case { uint32_t ms, ls; int width, parts; const char* text; };
  const Case cases[] = {
      {0x00010002, 0x00030004, 1, 4, "1.2.3.4"},
      {0x00010002, 0x00030004, 3, 2, "001.002"},
      {0x00010002, 0x00030004, 2, 4, "01.02.03.04"},
      {0x00010002, 0x00030004, 1, 3, "1.2.3"},
      {0x00010002, 0x00030004, 2, 6, "01.02.03.04.00.00"},
      {0x00010002, 0x00030004, 1, 6, "1.2.3.4"},  // plain width, four parts or more: as read
      {0xFFFFFFFF, 0xFFFFFFFF, 1, 4, "65535.65535.65535.65535"},
      {0x000A0000, 0x00000000, 1, 1, "10"},
      {0x00010002, 0x00030004, 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatExeVersion(c.ms, c.ls, c.width, c.parts), c.text);
  }
}

TEST(Roles, AgentFileNamesAndClassName) {
  struct Case { const char* own; const char* agent; bool plain; bool xCopy; };
  const Case cases[] = {
      {"Agent.exe", "Agent.exe", true, false},
      {"agent.EXE", " Agent.exe ", true, false},
      {"X_Agent.exe", "Agent.exe", false, true},
      {"x_agent.exe", "Agent.exe", false, true},   // lower-case x_ copy
      {"Agent2.exe", "Agent.exe", false, false},   // renamed: a setup stub
      {"X_Agent.exe", "", false, false},           // no package: never an agent
      {"", "", false, false},
      {"Y_Agent.exe", "Agent.exe", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " | " + c.agent);
    EXPECT_EQ(IsAgentFileName(c.own, c.agent, false), c.plain);
    EXPECT_EQ(IsAgentFileName(c.own, c.agent, true), c.xCopy);
  }
  EXPECT_EQ(MainWindowClassNameFor("C:\\Prog\\Agent.exe", true), ".AutoUpdate.Agent");
  EXPECT_EQ(MainWindowClassNameFor("C:\\Prog\\X_Agent.exe", true), ".AutoUpdate.X_Agent");
  EXPECT_EQ(MainWindowClassNameFor("C:\\Prog\\a.b.exe", true), ".AutoUpdate.a.b");
  EXPECT_EQ(MainWindowClassNameFor("C:\\Pkg\\setup.exe", false), "C:\\Pkg\\setup.exe");
}

// A class name holds 255 characters: a deeper setup gets a short name of its whole path,
// the same for every run of the file (in any letter case) and different for any other.
TEST(StubRoles, ClassNameOfALongPathFitsAndStaysApart) {
  const std::string folder = "C:\\" + std::string(140, 'd') + "\\" + std::string(140, 'e') + "\\";
  const std::string fits = "C:\\" + std::string(240, 'f') + "\\s.exe";  // 249 characters
  ASSERT_LE(fits.size(), kMaxClassNameLength);
  EXPECT_EQ(MainWindowClassNameFor(fits, false), fits);
  const std::string edge(kMaxClassNameLength, 'x'), over(kMaxClassNameLength + 1, 'x');
  EXPECT_EQ(FitClassName(edge), edge);
  EXPECT_NE(FitClassName(over), over);

  const std::string a = folder + "setup.exe";
  const std::string cls = MainWindowClassNameFor(a, false);
  EXPECT_LE(cls.size(), kMaxClassNameLength);
  EXPECT_EQ(cls, MainWindowClassNameFor(a, false));
  // Windows compares class names without regard to case.
  EXPECT_TRUE(SameText(cls, MainWindowClassNameFor(UpperCase(a), false)));
  EXPECT_EQ(cls.substr(cls.size() - 9), "setup.exe");  // people can still tell which one
  // Paths that differ anywhere (start, middle, one character, length) never share it.
  std::string middle = a;
  middle[150] = 'x';
  for (const std::string& other :
       {"D" + a.substr(1), middle, folder + "setup2.exe", folder + "Setup.ex", a + "e"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(SameText(MainWindowClassNameFor(other, false), cls));
  }
  // The agent's name can grow past the limit too (a long file name).
  const std::string agent = MainWindowClassNameFor("C:\\P\\" + std::string(250, 'a') + ".exe", true);
  EXPECT_LE(agent.size(), kMaxClassNameLength);
}

}  // namespace
