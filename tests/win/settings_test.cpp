// Settings access under Wine: registry values set with the system's own reg tool, INI
// files through the private-profile functions, the version resource of the stub, identity.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "melvox_version.h"
#include "startup/CommandLine.h"
#include "support/Utils.h"
#include "support/Utils_win.h"

namespace {

// Subkey under the current user that the Registry suite creates before its tests and deletes after
// them; the cases below put several spellings of a root in front of it.
const char kKey[] = "Software\\MelvoxStartupTest";

// Runs the system's reg.exe and waits for it; true on exit code 0.
bool Reg(const std::string& args) {
  // CreateProcessA needs a writable command-line buffer, so the command is kept in a non-const
  // string and passed as &cmd[0]; with no application name, reg.exe is found through the usual
  // search.
  std::string cmd = "reg.exe " + args;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return false;
  // If reg.exe is still running after 30000 ms, GetExitCodeProcess reports STILL_ACTIVE, which is
  // nonzero, so Reg returns false; starting code at 1 also makes a failed GetExitCodeProcess count
  // as failure.
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

// Suite-level fixture: the key and its values are created once for every test in the suite and
// removed once at the end.
class Registry : public ::testing::Test {
protected:
  // The first delete is unchecked because the key may not exist yet; each add uses /f so an
  // existing value is overwritten without a prompt.
  static void SetUpTestSuite() {
    const std::string k = std::string("HKCU\\") + kKey;
    Reg("delete " + k + " /f");
    ASSERT_TRUE(Reg("add " + k + " /v Text /t REG_SZ /d \"hello world\" /f"));
    // 4294967295 is the largest DWORD, so the read-back checks that a DWORD is formatted as
    // unsigned.
    ASSERT_TRUE(Reg("add " + k + " /v Dword /t REG_DWORD /d 4294967295 /f"));
    ASSERT_TRUE(Reg("add " + k + " /v Small /t REG_DWORD /d 7 /f"));
    // The backslash-zero reaches reg.exe as two characters, and reg.exe takes it as the separator
    // between strings; the case table expects the reader to show that separator as <0>.
    ASSERT_TRUE(Reg("add " + k + " /v Multi /t REG_MULTI_SZ /d \"a\\0b\" /f"));
    // CreateProcessA does not expand environment references, so %TEMP% is stored literally; the
    // case table then checks that the reader does not expand it either.
    ASSERT_TRUE(Reg("add " + k + " /v Expand /t REG_EXPAND_SZ /d \"%TEMP%\\x\" /f"));
    // /ve sets the unnamed default value, which the case table reads with an empty value name.
    ASSERT_TRUE(Reg("add " + k + " /ve /d \"the default\" /f"));
    // With 12000 characters the value is expected to give the default and with 10000 characters to
    // come back whole, so the reader's buffer size lies between these two lengths.
    ASSERT_TRUE(Reg("add " + k + " /v Long /t REG_SZ /d " + std::string(12000, 'L') + " /f"));
    ASSERT_TRUE(Reg("add " + k + " /v Fits /t REG_SZ /d " + std::string(10000, 'F') + " /f"));
  }
  static void TearDownTestSuite() { Reg(std::string("delete HKCU\\") + kKey + " /f"); }
};

// Every case uses "<def>" as the default, so any miss shows up as that text rather than as an
// empty string.
TEST_F(Registry, ValuesByTypeAndRoot) {
  struct Case { std::string path; const char* value; std::string result; };
  const std::string k = kKey;
  // Root names match in any case and with blanks around the path; HKPD and a path without a root
  // both fall back to the current user, and HKLM holds no such key, so it gives the default.
  const Case cases[] = {
      {"HKCU\\" + k, "Text", "hello world"},
      {"HKEY_CURRENT_USER\\" + k, "Text", "hello world"},
      {"hkcu\\" + k, "Text", "hello world"},
      {"  HKEY_current_user\\" + k + "  ", "Text", "hello world"},
      {"HKPD\\" + k, "Text", "hello world"},  // unlisted root: the current user
      {k, "Text", "hello world"},             // no root at all: the current user
      {"HKCU\\" + k, "Dword", "4294967295"},
      {"HKCU\\" + k, "Small", "7"},
      {"HKCU\\" + k, "Multi", "a<0>b"},
      {"HKCU\\" + k, "Expand", "%TEMP%\\x"},  // not expanded
      {"HKCU\\" + k, "", "the default"},
      {"HKCU\\" + k, "Fits", std::string(10000, 'F')},
      {"HKCU\\" + k, "Long", "<def>"},         // longer than the buffer
      {"HKCU\\" + k, "Missing", "<def>"},
      {"HKCU\\Software\\MelvoxNoSuchKey", "Text", "<def>"},
      {"HKLM\\" + k, "Text", "<def>"},
  };
  // SCOPED_TRACE adds the path and value name to any failure message from this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " : " + c.value);
    EXPECT_EQ(ReadRegistryString(c.path, c.value, "<def>"), c.result);
  }
  // The 64-bit view flag only adds an access right; on a 32-bit prefix the key is the same.
  EXPECT_EQ(ReadRegistryString("HKCU\\" + k, "Text", "<def>", true), "hello world");
}

// SplitRegistryPath returns the root and the subkey through its reference arguments; a bare root
// gives an empty subkey, and an empty path gives the current user with an empty subkey.
TEST(RegistryPath, RootsAndSplit) {
  struct Case { const char* path; HKEY root; const char* subKey; };
  const Case cases[] = {
      {"HKLM\\Software\\X", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"hkey_local_machine\\Software\\X", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"HKCR\\.txt", HKEY_CLASSES_ROOT, ".txt"},
      {"HKU\\.DEFAULT", HKEY_USERS, ".DEFAULT"},
      {"HKCC\\System", HKEY_CURRENT_CONFIG, "System"},
      {"HKDD\\x", HKEY_DYN_DATA, "x"},
      {"HKEY_USERS", HKEY_USERS, ""},
      {"HKPD\\Software\\X", HKEY_CURRENT_USER, "Software\\X"},
      {"Software\\X", HKEY_CURRENT_USER, "Software\\X"},
      {"  HKLM\\A  ", HKEY_LOCAL_MACHINE, "A"},
      {"", HKEY_CURRENT_USER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TRegRoot root = 0;
    std::string sub;
    SplitRegistryPath(c.path, root, sub);
    // HKEY is a handle type, so each expected root is cast to TRegRoot before it is compared.
    EXPECT_EQ(root, reinterpret_cast<TRegRoot>(c.root));
    EXPECT_EQ(sub, c.subKey);
  }
  EXPECT_EQ(RegistryRootFromName("hkcr"), reinterpret_cast<TRegRoot>(HKEY_CLASSES_ROOT));
  // An unknown root name falls back to the current user, as in the path cases above.
  EXPECT_EQ(RegistryRootFromName("nonsense"), reinterpret_cast<TRegRoot>(HKEY_CURRENT_USER));
}

// Each test gets its own INI file in the temp folder; SetUp and TearDown both delete it, so no
// test sees what an earlier one wrote.
class IniFile : public ::testing::Test {
protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    // GetTempPathA returns the folder with a trailing backslash, so the file name is appended
    // directly.
    GetTempPathA(sizeof tmp, tmp);
    path_ = std::string(tmp) + "melvox_settings_test.ini";
    DeleteFileA(path_.c_str());
  }
  void TearDown() override { DeleteFileA(path_.c_str()); }
  std::string path_;
};

TEST_F(IniFile, WriteThenReadThroughTheSystem) {
  ASSERT_TRUE(WriteIniString(path_, "General", "Name", "Melvox Demo"));
  // 9000000000 does not fit in 32 bits, so reading it back checks the 64-bit round trip.
  ASSERT_TRUE(WriteIniInteger(path_, "General", "Big", 9000000000LL));
  ASSERT_TRUE(WriteIniInteger(path_, "General", "Neg", -5));
  ASSERT_TRUE(WriteIniString(path_, "General", "Empty", ""));
  ASSERT_TRUE(WriteIniString(path_, "General", "Word", "abc"));
  // What the system's own reader sees, to be sure the file is a real profile.
  char raw[64];
  GetPrivateProfileStringA("General", "Name", "", raw, sizeof raw, path_.c_str());
  EXPECT_STREQ(raw, "Melvox Demo");

  EXPECT_EQ(ReadIniString(path_, "General", "Name", "d"), "Melvox Demo");
  // Section and key names are looked up without regard to case.
  EXPECT_EQ(ReadIniString(path_, "general", "NAME", "d"), "Melvox Demo");
  EXPECT_EQ(ReadIniString(path_, "General", "Empty", "d"), "d");  // empty reads as default
  EXPECT_EQ(ReadIniString(path_, "General", "Missing", "d"), "d");
  EXPECT_EQ(ReadIniString(path_, "Other", "Name", "d"), "d");
  // An empty section name finds nothing and gives the default.
  EXPECT_EQ(ReadIniString(path_, "", "Name", "d"), "d");
  // Defaults come back exactly as given, however long, blanks included.
  EXPECT_EQ(ReadIniString(path_, "General", "Missing", "d  "), "d  ");
  // A 12000-character default comes back whole, so the default is not copied through the read
  // buffer.
  EXPECT_EQ(ReadIniString(path_, "General", "Missing", std::string(12000, 'd')), std::string(12000, 'd'));
  EXPECT_EQ(ReadIniInteger(path_, "General", "Big", 1), 9000000000LL);
  EXPECT_EQ(ReadIniInteger(path_, "General", "Neg", 1), -5);
  // The text "abc" does not parse as a number, so the given default of 42 is returned.
  EXPECT_EQ(ReadIniInteger(path_, "General", "Word", 42), 42);
  EXPECT_EQ(ReadIniInteger(path_, "General", "Missing", -1), -1);
}

TEST_F(IniFile, MissingFileAndOverlongValue) {
  // SetUp deleted the file, so these reads meet a missing file.
  EXPECT_EQ(ReadIniString(path_, "General", "Name", "d"), "d");
  EXPECT_EQ(ReadIniInteger(path_, "General", "N", 17), 17);
  EXPECT_EQ(ReadIniString("Z:\\no\\such\\folder\\x.ini", "A", "B", "d"), "d");

  const std::string longValue(12000, 'v');
  ASSERT_TRUE(WriteIniString(path_, "General", "Long", longValue));
  // A 12000-character value reads back as its first 10240 characters, which is the string reader's
  // limit.
  EXPECT_EQ(ReadIniString(path_, "General", "Long", "d"), std::string(10240, 'v'));
  const std::string longKey(5000, 'k');
  ASSERT_TRUE(WriteIniString(path_, "General", longKey, "x"));
  // A 5000-character key still writes and reads back, so keys are not cut to the value limit.
  EXPECT_EQ(ReadIniString(path_, "General", longKey, "d"), "x");
}

TEST(ExeVersion, OfTheStubAndOfAFileWithoutOne) {
  const char* out = getenv("MELVOX_OUT");
  ASSERT_NE(out, nullptr);
  // The Z: drive prefix turns the Unix-style build output folder from MELVOX_OUT into a Windows
  // path, and each slash is then swapped for a backslash.
  std::string stub = std::string("Z:") + out + "/bin/melvox-stub.exe";
  for (char& c : stub)
    if (c == '/') c = '\\';
  // With arguments 1 and 4 the whole version text is expected; with 3 and 2 the expected text is
  // the first two numbers, each padded to three digits, so versions 1 and 2 would give 001.002.
  EXPECT_EQ(GetExeVersion(stub, 1, 4), MELVOX_VERSION_TEXT);
  char two[32];
  snprintf(two, sizeof two, "%03d.%03d", MELVOX_VER1, MELVOX_VER2);
  EXPECT_EQ(GetExeVersion(stub, 3, 2), two);
  // This test program carries no version resource.
  EXPECT_EQ(GetExeVersion("", 1, 4), "");
  // A file that does not exist also gives an empty string.
  EXPECT_EQ(GetExeVersion("Z:\\no\\such.exe", 1, 4), "");
}

TEST(Identity, NamesOfUserAndMachine) {
  EXPECT_FALSE(GetLoggedUserName().empty());
  EXPECT_FALSE(GetComputerNameText().empty());
  EXPECT_FALSE(GetCurrentDomainName().empty());
}

TEST(Identity, RegisteredOwnerAndOrganization) {
  // The key is quoted because it contains a blank, and reg.exe receives it on a command line.
  const std::string key = "\"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\"";
  const std::string owner = ReadRegistryString(
      "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwner", "<none>");
  const std::string org = ReadRegistryString(
      "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOrganization", "<none>");
  // The values are stored with blanks around them, and the getters are expected to trim those
  // blanks.
  ASSERT_TRUE(Reg("add " + key + " /v RegisteredOwner /d \"  Jo Owner \" /f"));
  ASSERT_TRUE(Reg("add " + key + " /v RegisteredOrganization /d \" Lorvane \" /f"));
  EXPECT_EQ(GetRegisteredOwner(), "Jo Owner");
  EXPECT_EQ(GetRegisteredOrganization(), "Lorvane");
  // Without the values: the user name stands in for the owner, the organisation is empty.
  ASSERT_TRUE(Reg("delete " + key + " /v RegisteredOwner /f"));
  ASSERT_TRUE(Reg("delete " + key + " /v RegisteredOrganization /f"));
  EXPECT_EQ(GetRegisteredOwner(), GetLoggedUserName());
  EXPECT_EQ(GetRegisteredOrganization(), "");
  // A value is restored only if it existed before the test; one that did not exist stays deleted.
  if (owner != "<none>") Reg("add " + key + " /v RegisteredOwner /d \"" + owner + "\" /f");
  if (org != "<none>") Reg("add " + key + " /v RegisteredOrganization /d \"" + org + "\" /f");
}

TEST(Identity, DeveloperDiagnosticsAskedOnce) {
  // With DVX set, the first call returns true; the second call returns true even after DVX becomes
  // "0", because the answer is kept for the whole process.
  SetEnvironmentVariableA("DVX", "914");
  EXPECT_TRUE(DeveloperDiagnostics());
  SetEnvironmentVariableA("DVX", "0");
  EXPECT_TRUE(DeveloperDiagnostics());  // cached for the process
}

TEST(Identity, LastErrorTextKeepsTheCode) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // The error text has no trailing newline, and building it leaves GetLastError unchanged, so a
  // caller can still read the code afterwards.
  const std::string text = LastErrorText();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Paths, OwnExecutable) {
  const std::string exe = OwnExeName();
  EXPECT_EQ(LowerCase(ExtractFileName(exe)), "settings_test.exe");
  // Passing true gives the executable's name without folder or extension.
  EXPECT_EQ(LowerCase(OwnExeName(true)), "settings_test");
  // ExeDir ends with a backslash, so joining it with the file name gives back the full executable
  // path.
  EXPECT_EQ(ExeDir() + ExtractFileName(exe), exe);
  EXPECT_EQ(ExeDir().back(), '\\');
}

TEST(SystemLibraries, LoadedFromTheSystemFolder) {
  // BindSystemFunction returns null when the library loads but has no export of that name;
  // LoadSystemLibrary returns null for a DLL that is not found.
  EXPECT_NE(BindSystemFunction("version.dll", "GetFileVersionInfoSizeA"), nullptr);
  EXPECT_EQ(BindSystemFunction("version.dll", "NoSuchFunction"), nullptr);
  EXPECT_EQ(LoadSystemLibrary("melvox-no-such.dll"), nullptr);
}

}  // namespace

namespace {

// The window class is registered on the first call only, using a static flag; if registration
// fails, the flag stays false and the next call tries again. The owner argument becomes the owner
// of the new top-level window.
HWND MakeWindow(const char* title, HWND owner) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MelvoxUtilsTestWindow";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowA("MelvoxUtilsTestWindow", title, WS_OVERLAPPED, 0, 0, 50, 50, owner,
                       nullptr, GetModuleHandleA(nullptr), nullptr);
}

TEST(WindowHelpers, NamesOwnersAndPlaces) {
  HWND top = MakeWindow("top", nullptr);
  HWND mid = MakeWindow("middle", top);
  // The 2000-character title is longer than the 1024 characters that WindowText keeps.
  HWND low = MakeWindow(std::string(2000, 't').c_str(), mid);
  ASSERT_TRUE(top && mid && low);
  EXPECT_EQ(WindowClassName(low), "MelvoxUtilsTestWindow");
  EXPECT_EQ(WindowText(mid), "middle");
  EXPECT_EQ(WindowText(low), std::string(1024, 't'));  // cut at 1024 characters
  EXPECT_EQ(WindowText(nullptr), "");
  EXPECT_EQ(WindowClassName(nullptr), "");
  // TopOwner follows the owner chain to its end, so it returns top for low; a window with no owner
  // returns itself, and null returns null.
  EXPECT_EQ(TopOwner(low), top);
  EXPECT_EQ(TopOwner(top), top);
  EXPECT_EQ(TopOwner(nullptr), nullptr);
  // The windows are destroyed in reverse order of creation, owned windows before their owners.
  DestroyWindow(low);
  DestroyWindow(mid);
  DestroyWindow(top);

  RECT wa;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &wa, 0));
  // Centring leaves equal margins on both sides; for example, a work area from 0 to 1000 with a
  // width of 200 gives x = 400, which leaves 400 on each side.
  POINT p = CenterInWorkArea(200, 100);
  EXPECT_EQ(p.x - wa.left, wa.right - (p.x + 200));
  EXPECT_EQ(p.y - wa.top, wa.bottom - (p.y + 100));
}

TEST(WindowHelpers, PixelsAndClock) {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  // 72 points make one inch, which is dpi pixels; at 96 dpi, 8 points give MulDiv(8, 96, 72) = 11,
  // rounded from 10.67.
  EXPECT_EQ(PointsToPixels(72), dpi);
  EXPECT_EQ(PointsToPixels(8), MulDiv(8, dpi, 72));
  const int64_t t0 = MilliCounter();
  Sleep(120);
  const int64_t dt = MilliCounter() - t0;
  // The lower bound of 100 allows for coarse timer steps after a 120 ms sleep; the upper bound
  // catches a counter that uses the wrong unit.
  EXPECT_GE(dt, 100);
  EXPECT_LT(dt, 10000);
}

TEST(WindowHelpers, RunDocumentOfAMissingFileFails) {
  EXPECT_FALSE(RunDocument("Z:\\no\\such\\melvox-document.txt", "", SW_HIDE));
}

}  // namespace
