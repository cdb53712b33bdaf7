// The macro rules over fixed values: order of the steps, the suffix rule, the precedence
// of the long folder names, dates, the user table, the collapse of doubled backslashes
// and dot resolution. The values of a real system are checked under Wine.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "env/MelvoxBridge.h"

namespace {

const std::map<TMacroValue, std::string> kValues = {
    {TMacroValue::LoggedUserName, "me"},
    {TMacroValue::UserName, "Owner"},
    {TMacroValue::CompanyName, "Org"},
    {TMacroValue::ComputerName, "PC"},
    {TMacroValue::CurrentDomainName, "DOM"},
    {TMacroValue::WindowsDir, "C:\\Windows"},
    {TMacroValue::SystemDir, "C:\\Windows\\System32"},
    {TMacroValue::System16Dir, "C:\\Windows\\System"},
    {TMacroValue::SrcDir, "C:\\Src"},
    {TMacroValue::OriginDir, "D:\\Origin"},
    {TMacroValue::TempDir, "C:\\Temp"},
    {TMacroValue::UserDir, "C:\\Users\\me"},
    {TMacroValue::AllUsersDesktopDir, "C:\\Users\\Public\\Desktop"},
    {TMacroValue::ProgramFilesDir, "C:\\Program Files"},
};

class Macros : public ::testing::Test {
protected:
  void SetUp() override {
    SetInstallFolders("C:\\App", "C:\\Common", "C:\\Aux");
    sources_.value = [this](TMacroValue v) {
      ++asked_;
      auto it = kValues.find(v);
      return it == kValues.end() ? std::string("?") : it->second;
    };
    sources_.hostValue = ProvidedValue;
    sources_.fullPath = [](const std::string& p) { return "[" + p + "]"; };
    sources_.now = {2026, 12, 6, 5, 14, 3};
    sources_.dateFormat.dateSep = '.';
    sources_.dateFormat.timeSep = ':';
    const char* months[] = {"January", "February", "March", "April", "May", "June", "July",
                            "August", "September", "October", "November", "December"};
    for (int i = 0; i < 12; ++i) sources_.dateFormat.monthNames[i] = months[i];
  }
  void TearDown() override {
    SetInstallFolders("", "", "");
    SetUserMacroTable("");
    SetServiceDirList("");
    SetValueProvider(nullptr, nullptr);
    SetLastExitCode(0);
    SetRequiredFreeSpace(0);
  }
  std::string Expand(const std::string& text, bool dots = true, bool table = true, bool folders = true) {
    return ExpandMacrosWith(text, "\\", dots, table, folders, sources_);
  }
  TMacroSources sources_;
  int asked_ = 0;
};

struct Case {
  const char* text;
  const char* result;
};

TEST_F(Macros, FoldersAndTheSuffixRule) {
  const Case cases[] = {
      {"plain text", "plain text"},
      {"<installdir>", "C:\\App"},                          // any letter case
      {"<InstallDir>app.exe", "C:\\App\\app.exe"},
      {"<InstallDir>\\app.exe", "C:\\App\\app.exe"},        // the doubled backslash collapses
      {"<TempDir>", "C:\\Temp"},                            // ends the text: no suffix
      {"<TempDir>x.tmp", "C:\\Temp\\x.tmp"},
      {"<TempDir> /log", "C:\\Temp /log"},                  // a blank follows: no suffix
      {",<TempDir>,<WinDir>x,", ",C:\\Temp,C:\\Windows\\x,"},  // ends a list item
      {"<TempDir>,x", "C:\\Temp\\,x"},                      // a comma that is no delimiter
      {"<TempDir>a|<TempDir>", "C:\\Temp\\a|C:\\Temp\\"},    // the first occurrence decides
      {"<Windows Directory><InstallDir>", "C:\\Windows\\"},  // the long name wins
      {"<Application Folder>\\x", "C:\\App\\x"},
      {"<Common Folder>|<Auxiliary Folder>", "C:\\Common\\|C:\\Aux"},
      {"<InstallCommonDir>\\a;<InstallAuxDir>", "C:\\Common\\a;C:\\Aux"},
      {"<System Directory>\\x.dll", "C:\\Windows\\System32\\x.dll"},
      {"<WinSys16Dir>x <WinSys32Dir>y", "C:\\Windows\\System\\x C:\\Windows\\System32\\y"},
      {"<AbsoluteDir>C:\\x", "C:\\x"},
      {"<InstallDrive>;<WinDisk>;<OriginDrive>;<OriginDisk>;<WinSysDrive>", "C:\\;C:;D:\\;D:;C:\\"},
      {"<ProgramFilesDir>\\Demo\\<UserDir>", "C:\\Program Files\\Demo\\C:\\Users\\me"},
      {"<AllUsersDesktopDir>\\Demo.lnk", "C:\\Users\\Public\\Desktop\\Demo.lnk"},
      {"<RunTimeDir_1>x", "\\x"},                           // an empty run-time directory
      {"<RunTimeDir_9>\\x", "<RunTimeDir_9>\\x"},           // no such macro
      {"<SrcDir>\\<OriginDir>", "C:\\Src\\D:\\Origin"},
      {"<ServiceDir>\\svc.exe", "C:\\Src\\svc.exe"},        // no list: the own folder
      {"<NoSuchMacro>\\x", "<NoSuchMacro>\\x"},
      {"<<TempDir>>", "<C:\\Temp\\>"},                      // nested brackets
      {"C:\\<TempDir", "C:\\<TempDir"},                     // unterminated
      {"<TempDir", "<TempDir"},
      {"<", "<"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text), c.result);
  }
  EXPECT_EQ(Expand("<TempDir>x", true, true, false), "<TempDir>x");  // no folder phase
}

TEST_F(Macros, ValuesAreAskedOnlyForMacrosInTheText) {
  EXPECT_EQ(Expand("<TempDir>\\x"), "C:\\Temp\\x");
  EXPECT_EQ(asked_, 1);
  asked_ = 0;
  EXPECT_EQ(Expand("no macro at all"), "no macro at all");
  EXPECT_EQ(asked_, 0);
}

TEST_F(Macros, SystemAndHostValues) {
  EXPECT_EQ(Expand("<LoggedUserName>/<UserName>/<CompanyName>/<ComputerName>/<CurrentDomainName>"),
            "me/Owner/Org/PC/DOM");
  EXPECT_EQ(Expand("<LastExecutableExitCode> <ReqFreeDiskSpaceMB>"), "0 0");
  SetLastExitCode(-3);
  SetRequiredFreeSpace(1.5 * 1048576);
  EXPECT_EQ(Expand("<LastExecutableExitCode> <ReqFreeDiskSpaceMB>"), "-3 2");
  EXPECT_EQ(MegabytesText(5000.0 * 1048576), "5000");
  // Without a provider every host value is empty; the macro still goes.
  EXPECT_EQ(Expand("[<ProjectName>][<EnteredSerialNum>][<UnInstallExePath>]"), "[][][]");
  static std::string prefix = "v:";
  SetValueProvider([](void* ctx, const std::string& name) {
    return *static_cast<std::string*>(ctx) + name;
  }, &prefix);
  EXPECT_EQ(Expand("<ProjectName>|<EnteredUserName>|<SelectedLanguage>|<UnInstallExePath>"),
            "v:ProjectName|v:UserName|v:SelectedLanguage|v:UnInstallExePath");
  // Host values come before the folder phase, so a folder macro they hold is expanded.
  SetValueProvider([](void*, const std::string&) { return std::string("<TempDir>x"); }, nullptr);
  EXPECT_EQ(Expand("<ProgramVersion>"), "C:\\Temp\\x");
}

TEST_F(Macros, DateMacro) {
  const Case cases[] = {
      {"<Date=6>", "2026-12-06"},
      {"<date=1>", "06-12-26"},
      {"<Date=2>", "12-06-26"},
      {"<Date=3>", "26-12-06"},
      {"<Date=4>", "06-12-2026"},
      {"<Date=5>", "12-06-2026"},
      {"<Date=7>", "2026-12-06 05:14:03"},
      {"<Date=#>", "06.December.2026"},                   // the user's separator
      {"<Date=0>", "9836"},                               // days since 1 January 2000
      {"log-<Date=6>.txt", "log-2026-12-06.txt"},
      {"<Date=6>/<Date=6>", "2026-12-06/<Date=6>"},       // only the first
      {"<Date=9>", "<Date=9>"},                           // unknown code
      {"<Date=6", "<Date=6"},                             // no ">"
      {"<Date=6x>", "2026-12-06>"},                       // the code and one character go
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text), c.result);
  }
}

TEST_F(Macros, UserTable) {
  SetUserMacroTable("|<Product>=Demo|  <Vendor>  = Acme Ltd|<Empty>=|<Tmp>=<TempDir>|<A>=<B>|<B>=b|");
  const Case cases[] = {
      {"<product> by <Vendor>", "Demo by  Acme Ltd"},
      {"[<Empty>]<Missing>", "[]<Missing>"},
      {"<A>", "<B>"},                                    // inserted text is not rescanned
      {"<Tmp>x", "C:\\Temp\\x"},                         // but later steps see it
      {"a<b", "a<b"},
      {"<<Product>>", "<<Product>>"},                    // the token runs from the first "<"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text), c.result);
  }
  EXPECT_EQ(Expand("<Product>", true, false), "<Product>");  // table flag off
  EXPECT_EQ(ExpandUserTableTokens("<Product>", ""), "<Product>");
}

TEST_F(Macros, ServiceDirectoryList) {
  SetServiceDirList("|D:\\Other\\other.exe|E:\\Svc\\svc.exe|");
  EXPECT_EQ(Expand("<ServiceDir>\\svc.exe"), "E:\\Svc\\svc.exe");
  EXPECT_EQ(Expand("<ServiceDir>\\none.exe"), "C:\\Src\\none.exe");
}

TEST(MacroRules, CollapseBackslashes) {
  const Case cases[] = {
      {"C:\\a\\\\b", "C:\\a\\b"},
      {"C:\\a\\\\\\\\b", "C:\\a\\b"},                     // a run ends as one
      {"\\\\srv\\share", "\\\\srv\\share"},               // a network path keeps its pair
      {"\\\\srv\\\\share", "\\\\srv\\share"},
      {"C:\\a\\\\", "C:\\a\\"},                           // the final pair too
      {"x\\\\\\y", "x\\y"},                               // the pair after the first character
      {"|\\\\srv\\x|C:\\a\\\\b|", "|\\\\srv\\x|C:\\a\\b|"},  // list items keep a leading pair
      {",a,\\\\srv\\x,", ",a,\\\\srv\\x,"},
      {"\\\\", "\\\\"},
      {"a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CollapseBackslashes(c.text), c.result);
  }
  // A backslash that ends a double-byte character is no path separator.
  const auto lead = [](unsigned char c) { return c == 0x81; };
  EXPECT_EQ(CollapseBackslashes("C:\x81\\\\x", lead), "C:\x81\\\\x");
  EXPECT_EQ(CollapseBackslashes("C:\x81\\\\x"), "C:\x81\\x");
}

TEST_F(Macros, DotResolution) {
  const Case cases[] = {
      {"C:\\a\\..\\b", "[C:\\a\\..\\b]"},
      {"..\\b", "[..\\b]"},
      {"C:\\a..b", "C:\\a..b"},                          // no relative part
      {",a\\..\\b,c,d\\..,", ",[a\\..\\b],c,[d\\..],"},
      {"|x\\..\\y|", "|[x\\..\\y]|"},
      {";a\\..\\b;", "[;a\\..\\b;]"},                    // only "," and "|" lists
      {"<InstallDir>\\..\\x", "[C:\\App\\..\\x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text), c.result);
  }
  EXPECT_EQ(Expand("C:\\a\\..\\b", false), "C:\\a\\..\\b");
}

}  // namespace
