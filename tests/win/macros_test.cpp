// Path macros and shell folders against the real Wine prefix: every folder compared with
// what the prefix's own tools (cmd, reg) report, the fallbacks when the shell cannot
// answer, identity and command-line macros, dates, and the rules on real paths.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "env/MelvoxBridge.h"
#include "env/ShellDir.h"
#include "support/Files.h"
#include "startup/CommandLine.h"
#include "support/Utils.h"
#include "wine_tools.h"

namespace {

// Registry keys read with RegQuery to get the per-user and all-users shell folders that the folder
// macros must match.
const char kUserShell[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCommonShell[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Expands with a backslash separator and all three flags on. The dots test shows that turning the
// first flag off leaves "\.." segments unresolved, so every other expansion here sees them
// resolved.
std::string Expand(const std::string& text) { return ExpandMacros(text, "\\", true, true, true); }

TEST(MacroFolders, MatchWhatThePrefixReports) {
  struct Case { const char* macro; std::string reported; };
  // Both values are read once because each one is the expected result for two macros.
  const std::string programData = CmdEcho("ProgramData");
  const std::string profile = CmdEcho("USERPROFILE");
  const Case cases[] = {
      {"<UserAppDataDir>", CmdEcho("APPDATA")},
      {"<UserLocalAppDataDir>", CmdEcho("LOCALAPPDATA")},
      {"<UserDir>", profile},
      {"<DocumentsAndSettingsDir>", ParentFolder(profile)},
      {"<AllUsersAppDataDir>", programData},
      {"<AllUsersDir>", ParentFolder(programData)},
      {"<MyDocumentsDir>", RegQuery(kUserShell, "Personal")},
      {"<UserStartMenuDir>", RegQuery(kUserShell, "Start Menu")},
      {"<StartMenuDir>", RegQuery(kUserShell, "Start Menu")},
      {"<UserStartProgramMenuDir>", RegQuery(kUserShell, "Programs")},
      {"<UserDesktopDir>", RegQuery(kUserShell, "Desktop")},
      {"<FontDir>", RegQuery(kUserShell, "Fonts")},
      {"<AllUsersDocumentsDir>", RegQuery(kCommonShell, "Common Documents")},
      {"<AllUsersStartMenuDir>", RegQuery(kCommonShell, "Common Start Menu")},
      {"<AllUsersStartProgramMenuDir>", RegQuery(kCommonShell, "Common Programs")},
      {"<AllUsersDesktopDir>", RegQuery(kCommonShell, "Common Desktop")},
      {"<WinDir>", CmdEcho("windir")},
      {"<Windows Directory>", CmdEcho("windir")},
      {"<WinSysDir>", CmdEcho("windir") + "\\system32"},
      {"<WinSys32Dir>", CmdEcho("windir") + "\\system32"},
      {"<System Directory>", CmdEcho("windir") + "\\system32"},
      {"<WinSys16Dir>", CmdEcho("windir") + "\\system"},
      {"<System16 Directory>", CmdEcho("windir") + "\\system"},
      {"<TempDir>", CmdEcho("TEMP")},
      {"<ProgramFilesDir>", CmdEcho("ProgramFiles")},
      {"<CommonFilesDir>", CmdEcho("CommonProgramFiles")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.macro);
    // An empty reported value would let a wrong expansion pass the comparison, so the case fails
    // outright.
    ASSERT_FALSE(c.reported.empty());
    const std::string folder = Expand(c.macro);
    EXPECT_TRUE(SameText(folder, c.reported)) << folder << " / " << c.reported;
    EXPECT_TRUE(IsFolder(folder)) << folder;
    // More path after the macro gets one backslash between.
    EXPECT_TRUE(SameText(Expand(std::string(c.macro) + "x.txt"), c.reported + "\\x.txt"));
  }
  // The prefix's ProgramData sits at the drive root. Its parent is therefore the root, and the
  // expansion drops the root's trailing backslash.
  EXPECT_EQ(Expand("<AllUsersDir>"), "C:");  // C:\ without its backslash
}

// Install, common and auxiliary folders are set to the temp, Windows and system folders, so that
// the install macros also name real folders. They are cleared at the end, so later tests see no
// install folders.
TEST(MacroFolders, EveryFolderMacroNamesAnExistingFolder) {
  const std::string temp = TempDir(false);
  SetInstallFolders(temp, WindowsDir(false), SystemDir(false));
  const char* macros[] = {
      "<Application Folder>", "<Common Folder>", "<Auxiliary Folder>", "<Windows Directory>",
      "<System Directory>", "<System16 Directory>", "<InstallDir>", "<InstallCommonDir>",
      "<InstallAuxDir>", "<WinDir>", "<WinSysDir>", "<WinSys32Dir>", "<WinSys16Dir>",
      "<StartMenuDir>", "<ProgramFilesDir>", "<CommonFilesDir>", "<FontDir>", "<SrcDir>",
      "<OriginDir>", "<TempDir>", "<ServiceDir>", "<UserDir>", "<UserAppDataDir>",
      "<UserLocalAppDataDir>", "<MyDocumentsDir>", "<UserStartMenuDir>",
      "<UserStartProgramMenuDir>", "<UserDesktopDir>", "<DocumentsAndSettingsDir>",
      "<AllUsersDir>", "<AllUsersAppDataDir>", "<AllUsersDocumentsDir>", "<AllUsersStartMenuDir>",
      "<AllUsersStartProgramMenuDir>", "<AllUsersDesktopDir>", "<InstallDrive>", "<WinDrive>",
      "<WinSysDrive>", "<OriginDrive>",
  };
  for (const char* m : macros) {
    SCOPED_TRACE(m);
    const std::string folder = Expand(m);
    EXPECT_TRUE(IsFolder(folder)) << folder;
    // A leftover '<' would mean a macro was not recognised, because unknown macros stay as literal
    // text.
    EXPECT_EQ(folder.find('<'), std::string::npos);
  }
  EXPECT_EQ(Expand("<InstallDir>\\app.exe"), temp + "\\app.exe");
  EXPECT_EQ(Expand("<InstallDisk>"), temp.substr(0, 2));
  SetInstallFolders("", "", "");
}

TEST(MacroValues, IdentityFromTheRegistryAndTheSystem) {
  const std::string ntKey = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion";
  std::string owner = RegQuery(ntKey, "RegisteredOwner");
  // With no registered owner in the registry, the expected user name falls back to the logged-on
  // name.
  if (owner.empty()) owner = CmdEcho("USERNAME");
  EXPECT_EQ(Expand("<LoggedUserName>"), CmdEcho("USERNAME"));
  EXPECT_EQ(Expand("<UserName>"), owner);
  EXPECT_EQ(Expand("<CompanyName>"), RegQuery(ntKey, "RegisteredOrganization"));
  EXPECT_EQ(Expand("<ComputerName>"), CmdEcho("COMPUTERNAME"));
  EXPECT_TRUE(SameText(Expand("<CurrentDomainName>"), CmdEcho("USERDOMAIN")));
  // These values are never set in this process, so they expand to their empty or zero form.
  EXPECT_EQ(Expand("<LastExecutableExitCode>|<ReqFreeDiskSpaceMB>|<ProjectName>|<VendorCompanyName>"),
            "0|0||");
}

// The origin of a setup run comes from "/OriginExe" through the program's switch lookup.
std::string g_params;
// Gives the macros a switch lookup over g_params, so the test can change the command line between
// expansions.
std::string LookupInParams(const std::string& name, const std::string& def) {
  return SwitchValueIn(g_params, name, def);
}

TEST(MacroValues, OriginFromTheCommandLine) {
  const std::string own = OwnDir(false);
  EXPECT_EQ(Expand("<SrcDir>"), own);
  EXPECT_EQ(Expand("<OriginDir>"), own);  // no lookup yet: the own folder
  g_params = "/hide /OriginExe=\"D:\\Vendor Files\\setup.exe\" /x";
  SetMacroSwitchLookup(LookupInParams);
  // The lookup is installed while the switch is empty. The origin then falls back to the own
  // folder, and nothing is cached.
  g_params = "/hide /OriginExe= /x";  // empty: looked up again next time
  EXPECT_EQ(Expand("<OriginDir>"), own);
  g_params = "/hide /OriginExe=\"D:\\Vendor Files\\setup.exe\" /x";
  EXPECT_EQ(OriginExe(), "D:\\Vendor Files\\setup.exe");
  EXPECT_EQ(Expand("<OriginDir>\\x"), "D:\\Vendor Files\\x");
  // The drive form keeps its backslash ("D:\") and the disk form does not ("D:").
  EXPECT_EQ(Expand("<OriginDrive>|<OriginDisk>"), "D:\\|D:");
  g_params = "/OriginExe=E:\\other.exe";  // kept once found
  // The first non-empty origin found is cached: a changed command line no longer alters it.
  EXPECT_EQ(OriginExe(), "D:\\Vendor Files\\setup.exe");
  // Only the origin macros follow /OriginExe; "<SrcDir>" stays the own folder.
  EXPECT_EQ(Expand("<SrcDir>"), own);
}

TEST(MacroValues, Dates) {
  SYSTEMTIME st;
  // The lambda fills st on each call, so the month read later matches the day that was compared.
  const auto today = [&st] {
    GetLocalTime(&st);
    char text[16];
    snprintf(text, sizeof text, "%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
    return std::string(text);
  };
  std::string day = today();
  const std::string expanded = Expand("log-<Date=6>.txt");
  if (expanded != "log-" + day + ".txt") day = today();  // midnight came in between
  EXPECT_EQ(expanded, "log-" + day + ".txt");
  char month[64] = {};
  // The month-name constants are consecutive, so month 3 selects LOCALE_SMONTHNAME3.
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1 + st.wMonth - 1, month, sizeof month);
  EXPECT_NE(Expand("<Date=#>").find(month), std::string::npos) << month;
  EXPECT_EQ(Expand("<Date=7>").substr(0, 10), day);
  // A date format number the code does not know leaves the macro text unchanged.
  EXPECT_EQ(Expand("<Date=9>"), "<Date=9>");
}

TEST(MacroRulesOnRealPaths, NestedUnknownUnterminatedAndDots) {
  const std::string temp = TempDir(false);
  SetInstallFolders("C:\\Prog\\Demo", "", "");
  // Only the inner macro is replaced. The trailing '>' counts as more path, so one backslash is
  // put between it and the folder.
  EXPECT_EQ(Expand("<<TempDir>>"), "<" + temp + "\\>");
  EXPECT_EQ(Expand("<Unknown>\\x"), "<Unknown>\\x");
  // A '<' with no closing '>' is kept as plain text.
  EXPECT_EQ(Expand("C:\\<TempDir"), "C:\\<TempDir");
  EXPECT_EQ(Expand("<"), "<");
  // With "C:\Prog\Demo", ".." removes "Demo" and the "." segment disappears, giving
  // "C:\Prog\Other\app.exe".
  EXPECT_EQ(Expand("<InstallDir>\\..\\Other\\.\\app.exe"), "C:\\Prog\\Other\\app.exe");
  // In a '|'-separated list each item is resolved on its own, and the separators stay in place.
  EXPECT_EQ(Expand("|<InstallDir>\\..\\a.exe|b.exe|"), "|C:\\Prog\\a.exe|b.exe|");
  EXPECT_EQ(ExpandMacros("<InstallDir>\\..\\a.exe", "\\", false, true, true), "C:\\Prog\\Demo\\..\\a.exe");
  // A macro after a UNC prefix is inserted as it stands, with no attempt to form a valid path.
  EXPECT_EQ(Expand("\\\\server\\share\\<InstallDir>"), "\\\\server\\share\\C:\\Prog\\Demo");
  SetInstallFolders("", "", "");
}

TEST(ShellFolders, PlainFolders) {
  const std::string win = CmdEcho("windir");
  // The true argument adds a trailing backslash and false leaves it off, as the Windows and system
  // folder checks show.
  EXPECT_TRUE(SameText(WindowsDir(true), win + "\\"));
  EXPECT_TRUE(SameText(SystemDir(false), win + "\\system32"));
  EXPECT_TRUE(SameText(TempDir(true), CmdEcho("TEMP") + "\\"));
  EXPECT_TRUE(SameText(System16Dir(), win + "\\system"));
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_EQ(OwnDir(true), ExtractFilePath(self));
  EXPECT_FALSE(IsFolder(""));
  // A path naming the running executable, an existing file, must not count as a folder.
  EXPECT_FALSE(IsFolder(std::string(self)));  // a file is no folder
}

}  // namespace
