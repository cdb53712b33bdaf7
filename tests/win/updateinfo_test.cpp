// The update agent's settings files under Wine: real files read and written through the
// system's private-profile functions.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "setup/UpdateInfo.h"
#include "support/Files.h"
#include "support/Utils.h"

namespace {

// Each process uses its own folder, named with its id, so that parallel runs do not collide.
// Overrides are set with free functions and are not tied to any object, so they are cleared both
// before and after each test to keep them from leaking into the next one.
class UpdateInfoFiles : public ::testing::Test {
protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    dir_ = std::string(tmp) + "melvox-updateinfo-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir_.c_str(), nullptr);
    ClearOverrides();
  }
  void TearDown() override {
    DeleteDirTree(dir_, true, nullptr);
    ClearOverrides();
  }
  // EXPECT_TRUE is used here rather than ASSERT_TRUE because gtest's ASSERT macros only work in
  // functions that return void. The helper returns the full path so it can be passed straight to a
  // constructor.
  std::string Write(const std::string& name, const std::string& text) {
    EXPECT_TRUE(WriteFileData(dir_ + name, text, 0, false, nullptr));
    return dir_ + name;
  }
  std::string Read(const std::string& name) {
    std::string data;
    ReadFilePart(dir_ + name, 0, data, 0);
    return data;
  }
  // Only plain files are listed, so "." and ".." are skipped; tests use the list to check that no
  // temporary copy is left beside the settings file.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir_ + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
  }
  std::string dir_;
};

// The string is one character longer than the 10240-character limit on texts.
const std::string kLong(10241, 'v');

// 4294967297 is 2^32 + 1 and 2147483648 is 2^31; together with "01", "yes", "true", the quoted "
// 1" and the blank-padded value, these entries probe how numbers and flags are parsed.
const char kInfo[] =
    "[NewSetup]\r\n"
    "DownloadURL_UPDATE=http://updates.example.test/demo\r\n"
    "NameOfUpdateFile=\r\n"
    "SizeOfUpdateFile=4294967297\r\n"
    "RequestConfirmationBeforeDownload=01\r\n"
    "RequestConfirmationBeforeDownloadForce=yes\r\n"
    "RequestConfirmationBeforeInstall=\" 1\"\r\n"
    "RequestConfirmationBeforeInstallForce=1\r\n"
    "BackgroundUpdate= 1 \r\n"
    "RestartProcess=1\r\n"
    "InformFinish=0\r\n"
    "RunningProcess=<InstallDir>\\demo.exe\r\n"
    "ProgramName=Demo Product\r\n"
    "VersionNew=-7\r\n"
    "Stamp=2147483648\r\n"
    "RemoveStartUpShortcut=true\r\n"
    "RemoveCheckForNewUpdateShortcut=1\r\n"
    "[General]\r\n"
    "AutoInform=4294967297\r\n"
    "[AutoInform]\r\n"
    "NameOfInformFile=news.txt\r\n"
    "SizeOfInformFile=abc\r\n"
    "AutoInformW=\r\n";

// -4294967295 wraps to 1 in 32 bits; EngineOnly and the other sections exist only so that the
// writers can be shown to keep them.
const char kOriginal[] =
    "[OriginalSetup]\r\n"
    "ProbeSecondsInterval=-1\r\n"
    "ProbeSecondsLast=99999999999\r\n"
    "ReAskSecondsInterval=+15\r\n"
    "VersionOriginal=-4294967295\r\n"
    "Stamp=\r\n"
    "ProgramName=Demo Product\r\n"
    "EngineOnly=kept\r\n"
    "[Directories]\r\n"
    "TargetDir=C:\\Program Files\\Demo\r\n"
    "AuxiliaryDir=D:\\Aux\r\n"
    "[UnInstall]\r\n"
    "StartUpLink=C:\\links\\Demo.lnk\r\n"
    "[AutoUpdate]\r\n"
    "s31=Fetching the news...\r\n";

// Holds one reader case: a label, a closure that reads the value, the value expected with the
// fixture file, and the value expected with no file.
struct ReaderCase {
  const char* what;
  std::function<std::string()> read;
  std::string present;  // with the fixture file
  std::string missing;  // without any file
};

std::string B(bool b) { return b ? "true" : "false"; }

// The object is built before the file exists, and the same object is read again after Write, so
// each read goes to the file itself. In the cases, 4294967297 reads as 1 from its low 32 bits and
// 2147483648 wraps to -2147483648; among the flags, only the plain text 1 reads as true.
TEST_F(UpdateInfoFiles, UpdateDescriptionReaders) {
  const TUpdateDescription info(dir_ + "demo.info");
  const auto I = [&](auto v) { return std::to_string(v); };
  const std::vector<ReaderCase> cases = {
      {"text", [&] { return info.DownloadURL_UPDATE(); }, "http://updates.example.test/demo", ""},
      {"empty text", [&] { return info.NameOfUpdateFile(); }, "", ""},
      {"text with a macro", [&] { return info.RunningProcess(); }, "<InstallDir>\\demo.exe", ""},
      {"missing text", [&] { return info.ShutDownMethod(); }, "", ""},
      {"32-bit wrap", [&] { return I(info.SizeOfUpdateFile()); }, "1", "0"},
      {"32-bit sign", [&] { return I(info.Stamp()); }, "-2147483648", "0"},
      {"negative", [&] { return I(info.VersionNew()); }, "-7", "0"},
      {"not a number", [&] { return I(info.SizeOfInformFile()); }, "0", "0"},
      {"empty width", [&] { return I(info.AutoInformW()); }, "360", "360"},
      {"missing height", [&] { return I(info.AutoInformH()); }, "360", "360"},
      {"64-bit", [&] { return I(info.AutoInform()); }, "4294967297", "0"},
      {"01", [&] { return B(info.RequestConfirmationBeforeDownload()); }, "false", "false"},
      {"yes", [&] { return B(info.RequestConfirmationBeforeDownloadForce()); }, "false", "false"},
      {"quoted blank 1", [&] { return B(info.RequestConfirmationBeforeInstall()); }, "false", "false"},
      {"1", [&] { return B(info.RequestConfirmationBeforeInstallForce()); }, "true", "false"},
      // The system reader drops blanks around an unquoted value.
      {"unquoted blanks", [&] { return B(info.BackgroundUpdate()); }, "true", "false"},
      {"0", [&] { return B(info.InformFinish()); }, "false", "false"},
      {"true", [&] { return B(info.RemoveStartUpShortcut()); }, "false", "false"},
      {"plain 1", [&] { return B(info.RemoveCheckForNewUpdateShortcut()); }, "true", "false"},
      // AutoInform 4294967297 is not 1, though its low 32 bits are.
      {"inform mode", [&] { return B(info.InformMode()); }, "false", "false"},
  };
  // First pass: no file exists yet, so every reader must return its default.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("missing file: ") + c.what);
    EXPECT_EQ(c.read(), c.missing);
  }
  Write("demo.info", kInfo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(), c.present);
  }
}

// A value of 10241 characters is cut to its first 10240, while one of exactly 10240 comes back
// unchanged.
TEST_F(UpdateInfoFiles, TextsStopAt10240Characters) {
  Write("long.info", "[NewSetup]\r\nValidVersions=" + kLong + "\r\nProgramName=" +
                         kLong.substr(0, 10240) + "\r\n");
  const TUpdateDescription info(dir_ + "long.info");
  EXPECT_EQ(info.ValidVersions(), kLong.substr(0, 10240));
  EXPECT_EQ(info.ProgramName(), kLong.substr(0, 10240));
}

// An AutoInform value of 1 makes the fetch use the name and size of the inform file; any other
// value, or no [General] section at all, uses the update file. "01" counts because it is parsed as
// a number, unlike the flags.
TEST_F(UpdateInfoFiles, InformModeChoosesTheFetchedFile) {
  const std::string common =
      "[NewSetup]\r\nNameOfUpdateFile=update.exe\r\nSizeOfUpdateFile=1000\r\n"
      "[AutoInform]\r\nNameOfInformFile=news.txt\r\nSizeOfInformFile=20\r\n";
  struct Case { const char* general; bool inform; const char* name; int32_t size; };
  const Case cases[] = {
      {"[General]\r\nAutoInform=1\r\n", true, "news.txt", 20},
      {"[General]\r\nAutoInform=2\r\n", false, "update.exe", 1000},
      {"[General]\r\nAutoInform=01\r\n", true, "news.txt", 20},  // a number, read as such
      {"", false, "update.exe", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    // Each pass overwrites the same file and builds a new object on it.
    const TUpdateDescription info(Write("mode.info", common + c.general));
    EXPECT_EQ(info.InformMode(), c.inform);
    EXPECT_EQ(info.FetchFileName(), c.name);
    EXPECT_EQ(info.FetchFileSize(), c.size);
  }
}

// In the cases, 99999999999 needs 64 bits and is kept whole, "+15" reads as 15, and -4294967295
// wraps to 1 in 32 bits; an empty value or a missing key reads as 0 or as an empty string.
TEST_F(UpdateInfoFiles, SavedDescriptionReaders) {
  const TSavedDescription saved(dir_ + "demo.original");
  const auto I = [&](auto v) { return std::to_string(v); };
  const std::vector<ReaderCase> cases = {
      {"-1", [&] { return I(saved.ProbeSecondsInterval()); }, "-1", "0"},
      {"64-bit", [&] { return I(saved.ProbeSecondsLast()); }, "99999999999", "0"},
      {"signed +", [&] { return I(saved.ReAskSecondsInterval()); }, "15", "0"},
      {"missing key", [&] { return I(saved.ReAskSecondsLast()); }, "0", "0"},
      {"32-bit wrap", [&] { return I(saved.VersionOriginal()); }, "1", "0"},
      {"empty value", [&] { return I(saved.Stamp()); }, "0", "0"},
      {"program", [&] { return saved.ProgramName(); }, "Demo Product", ""},
      {"target", [&] { return saved.TargetDir(); }, "C:\\Program Files\\Demo", ""},
      {"shared", [&] { return saved.SharedDir(); }, "", ""},
      {"auxiliary", [&] { return saved.AuxiliaryDir(); }, "D:\\Aux", ""},
      {"start-up link", [&] { return saved.StartUpLink(); }, "C:\\links\\Demo.lnk", ""},
      {"update link", [&] { return saved.CheckforNewUpdateLink(); }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("missing file: ") + c.what);
    EXPECT_EQ(c.read(), c.missing);
  }
  Write("demo.original", kOriginal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(), c.present);
  }
}

TEST_F(UpdateInfoFiles, WritersKeepEverythingElse) {
  const TSavedDescription saved(Write("demo.original", kOriginal));
  // Each setter returns true on success, and the getters then read the stored values back from the
  // file.
  const int64_t when = SecondsOfDateTime({2026, 12, 6, 5, 14, 3});
  EXPECT_TRUE(saved.SetProbeSecondsLast(when));
  // 86400 seconds is one day, so the readable companion key of the re-ask time shows the day after
  // the one for the probe time.
  EXPECT_TRUE(saved.SetReAskSecondsLast(when + 86400));
  EXPECT_TRUE(saved.SetProbeSecondsInterval(-1));
  EXPECT_TRUE(saved.SetReAskSecondsInterval(3600));
  EXPECT_TRUE(saved.SetVersionOriginal(-5));
  EXPECT_TRUE(saved.SetStamp(INT32_MIN));
  EXPECT_EQ(saved.ProbeSecondsLast(), when);
  EXPECT_EQ(saved.ReAskSecondsLast(), when + 86400);
  EXPECT_EQ(saved.ProbeSecondsInterval(), -1);
  EXPECT_EQ(saved.ReAskSecondsInterval(), 3600);
  EXPECT_EQ(saved.VersionOriginal(), -5);
  EXPECT_EQ(saved.Stamp(), INT32_MIN);
  // The raw file is read through ReadIniString so that the companion texts and the keys the
  // setters never touch can be checked directly.
  const std::string& f = saved.Path();
  EXPECT_EQ(ReadIniString(f, "OriginalSetup", "__ProbeSecondsLast", ""), "06-DEC-2026 05:14:03");
  EXPECT_EQ(ReadIniString(f, "OriginalSetup", "__ReAskSecondsLast", ""), "07-DEC-2026 05:14:03");
  EXPECT_EQ(ReadIniString(f, "OriginalSetup", "VersionOriginal", ""), "-5");  // sign-extended
  EXPECT_EQ(ReadIniString(f, "OriginalSetup", "Stamp", ""), "-2147483648");
  // What the engine wrote stays: other keys, other sections, the agent texts.
  EXPECT_EQ(ReadIniString(f, "OriginalSetup", "EngineOnly", ""), "kept");
  EXPECT_EQ(saved.TargetDir(), "C:\\Program Files\\Demo");
  EXPECT_EQ(ReadIniString(f, "AutoUpdate", "s31", ""), "Fetching the news...");
  // No copy is left behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"demo.original"});
}

// The probe's state goes through the profile functions, which take one pair of quotes off
// a value: an ETag is quoted, and must come back as the server sent it.
TEST_F(UpdateInfoFiles, ProbeStateComesBackAsWritten) {
  // Each case is written and read back with the same object, so each case overwrites the values of
  // the one before; the last case checks that empty strings round-trip.
  const TSavedDescription saved(Write("demo.original", kOriginal));
  const struct {
    const char* etag;
    const char* modified;
  } cases[] = {
      {"\"675c1a2b-1f4\"", "Sun, 13 Dec 2026 10:00:00 GMT"},
      {"W/\"weak\"", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(saved.SetInfoValidators(c.etag, c.modified));
    EXPECT_EQ(saved.InfoETag(), c.etag);
    EXPECT_EQ(saved.InfoLastModified(), c.modified);
  }
  // A seed reads as 0 until one has been set.
  EXPECT_EQ(saved.ProbeSpreadSeed(), 0u);  // not drawn yet
  EXPECT_TRUE(saved.SetProbeSpreadSeed(4294967295u));
  EXPECT_EQ(saved.ProbeSpreadSeed(), 4294967295u);
  // 46000 days come to 3974400000 seconds, which is above the signed 32-bit maximum, so the value
  // must be kept in 64 bits; the LL suffix keeps the multiplication 64-bit.
  EXPECT_TRUE(saved.SetProbeNotBefore(46000LL * 86400));
  EXPECT_EQ(saved.ProbeNotBefore(), 46000LL * 86400);
  EXPECT_TRUE(saved.SetAcceptedSerial("20261213121500"));
  EXPECT_EQ(saved.AcceptedSerial(), "20261213121500");
  // After all these writes, the key that only the engine wrote is still in the file.
  EXPECT_EQ(ReadIniString(saved.Path(), "OriginalSetup", "EngineOnly", ""), "kept");
}

TEST_F(UpdateInfoFiles, WriterCreatesAMissingFile) {
  const TSavedDescription saved(dir_ + "fresh.original");
  // The setter creates a file that does not exist yet, and no other file appears in the folder.
  EXPECT_TRUE(saved.SetStamp(42));
  EXPECT_EQ(saved.Stamp(), 42);
  EXPECT_EQ(Files(), std::vector<std::string>{"fresh.original"});
  // A folder that does not exist: nothing written, nothing created.
  const TSavedDescription nowhere(dir_ + "no-such-folder\\x.original");
  // With its folder missing, the setter returns false and the getter gives the default of 0.
  EXPECT_FALSE(nowhere.SetStamp(1));
  EXPECT_EQ(nowhere.Stamp(), 0);
}

// A write that cannot finish (here: the file is held open by a reader that lets nobody
// replace it) leaves the old file whole and readable, and no copy behind.
TEST_F(UpdateInfoFiles, FailedWriteLeavesTheOldValues) {
  const TSavedDescription saved(Write("demo.original", kOriginal));
  // A first write sets a known value, and the file's bytes are captured as the state that later
  // failures must preserve.
  ASSERT_TRUE(saved.SetVersionOriginal(7));
  const std::string before = Read("demo.original");
  // With only FILE_SHARE_READ, any open for writing or deleting fails while this handle is held.
  HANDLE h = CreateFileA(saved.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(saved.SetVersionOriginal(8));
  EXPECT_FALSE(saved.SetProbeSecondsLast(1));
  EXPECT_EQ(saved.VersionOriginal(), 7);
  // 99999999999 is still the value from kOriginal, because the failed setter changed nothing.
  EXPECT_EQ(saved.ProbeSecondsLast(), 99999999999LL);
  CloseHandle(h);
  EXPECT_EQ(Read("demo.original"), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"demo.original"});
  // Once the handle is closed, the same write succeeds.
  EXPECT_TRUE(saved.SetVersionOriginal(8));
  EXPECT_EQ(saved.VersionOriginal(), 8);
}

// Another process that changes the file between two reads is seen at the second read.
TEST_F(UpdateInfoFiles, ReadsSeeChangesAtOnce) {
  const TSavedDescription saved(Write("demo.original", kOriginal));
  // Reads as 1 because kOriginal's -4294967295 wraps to 1 in 32 bits.
  EXPECT_EQ(saved.VersionOriginal(), 1);
  Sleep(20);  // a write time the profile functions can tell from the first
  Write("demo.original", "[OriginalSetup]\r\nVersionOriginal=12\r\n");
  EXPECT_EQ(saved.VersionOriginal(), 12);
}

// A reader in another process meets only whole files while the agent writes: each of
// its reads gives one of the versions written, never the default of a cut file. The
// reader is this test binary again, started with the file to watch in the environment.
TEST(UpdateInfoRace, Reader) {
  // Runs only in a child process whose environment names the file to watch; in a normal run it
  // skips.
  char watched[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("MELVOX_UPDATEINFO_WATCH", watched, MAX_PATH))
    GTEST_SKIP() << "runs as the child of ReaderMeetsOnlyWholeFiles";
  const TSavedDescription saved(watched);
  const std::string stop = std::string(watched) + ".stop";
  int reads = 0, bad = 0;
  // The loop ends when the stop file appears; the cap of 1000000 reads bounds it if the stop file
  // never comes.
  while (GetFileAttributesA(stop.c_str()) == INVALID_FILE_ATTRIBUTES && reads < 1000000) {
    const int32_t v = saved.VersionOriginal();
    // The ready file is written after the first read, so the parent begins writing only once the
    // child is actually reading.
    if (++reads == 1) WriteFileData(std::string(watched) + ".ready", "", 0, false, nullptr);
    // Any value other than the two written ones is counted as bad, including the 0 that a missing
    // or cut file would give.
    if (v != 7 && v != 8) ++bad;
  }
  WriteFileData(std::string(watched) + ".result", std::to_string(reads) + " " + std::to_string(bad),
                0, false, nullptr);
}

TEST_F(UpdateInfoFiles, ReaderMeetsOnlyWholeFiles) {
  // A file of some size, so that rewriting it in place would take a while.
  std::string text = kOriginal;
  // The 400 keys add roughly 30 KB to the end of the file, inside the [AutoUpdate] section, which
  // is why the last of them is read from that section below.
  for (int i = 0; i < 400; ++i) text += "EngineKey" + std::to_string(i) + "=" + std::string(60, 'e') + "\r\n";
  const TSavedDescription saved(Write("race.original", text));
  // The value is set to 7 before the child starts, so even its first read should see a written
  // value.
  ASSERT_TRUE(saved.SetVersionOriginal(7));
  // The child inherits this environment variable, because CreateProcessA is given no environment;
  // it is cleared straight after, so the Reader test skips if it runs in this process.
  SetEnvironmentVariableA("MELVOX_UPDATEINFO_WATCH", saved.Path().c_str());
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The executable path is quoted in case it contains blanks, and the filter makes the child run
  // only the Reader test.
  std::string cmd = std::string("\"") + self + "\" --gtest_filter=UpdateInfoRace.Reader";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi));
  SetEnvironmentVariableA("MELVOX_UPDATEINFO_WATCH", nullptr);
  // The writes start once the child reads.
  const std::string ready = saved.Path() + ".ready";
  // Waits up to 60000 ms, polling in 20 ms steps, for the child to signal that it has started
  // reading.
  for (int waited = 0; waited < 60000 && GetFileAttributesA(ready.c_str()) == INVALID_FILE_ATTRIBUTES;
       waited += 20)
    Sleep(20);
  int failed = 0;
  // 300 writes alternate between the two values: even values of i write 8 and odd ones write 7.
  for (int i = 0; i < 300; ++i)
    if (!saved.SetVersionOriginal(i % 2 ? 7 : 8)) ++failed;
  // The stop file ends the child's loop; the child then writes its counts, and the parent waits up
  // to 60 s for it to exit.
  Write("race.original.stop", "");
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const std::string result = Read("race.original.result");
  SCOPED_TRACE("reads, bad reads: " + result + ", failed writes: " + std::to_string(failed));
  printf("reader: %s, failed writes: %d\n", result.c_str(), failed);
  // bad starts at -1, so a result that never gets written cannot pass as zero bad reads.
  int reads = 0, bad = -1;
  ASSERT_EQ(sscanf(result.c_str(), "%d %d", &reads, &bad), 2);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad, 0);
  // The reader may hold the file at the moment of a replace; such a write fails whole.
  EXPECT_LT(failed, 300);
  // The last engine key, at the very end of the file, must survive all the rewrites.
  EXPECT_EQ(ReadIniString(saved.Path(), "AutoUpdate", "EngineKey399", ""), std::string(60, 'e'));
}

TEST_F(UpdateInfoFiles, OverridesReplaceTheFile) {
  const TUpdateDescription info(
      Write("o.info", "[NewSetup]\r\nRestartProcess=1\r\nInformFinish=0\r\n"
                      "RequestConfirmationBeforeDownloadForce=1\r\n"));
  struct Case { int64_t byte; bool restart; bool inform; };
  // Only the low 8 bits of an override count: 255 defers to the file, where RestartProcess is 1
  // and InformFinish is 0; 0 and 2 read as false, and 1 and 257 read as true.
  const Case cases[] = {{255, true, false}, {0, false, false}, {1, true, true}, {2, false, false},
                        {257, true, true}};  // low 8 bits: 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    SetOverride(kOvrRestartProcess, c.byte);
    SetOverride(kOvrInformFinish, c.byte);
    EXPECT_EQ(info.RestartProcess(), c.restart);
    EXPECT_EQ(info.InformFinish(), c.inform);
  }
  // Bytes 7 and 8 come only with the transient text.
  ApplyTransientText("|255|255|255|255|255|255|0|");
  EXPECT_FALSE(info.RequestConfirmationBeforeDownloadForce());
  ApplyTransientText("|255|255|255|255|255|255||1|");
  EXPECT_FALSE(info.RequestConfirmationBeforeDownloadForce());  // an empty item keeps byte 7
  EXPECT_TRUE(info.RequestConfirmationBeforeInstallForce());
  ApplyTransientText("|255|255|255|255|255|255|255|255|");
  EXPECT_TRUE(info.RequestConfirmationBeforeDownloadForce());   // 255 hands back to the file
  EXPECT_FALSE(info.RequestConfirmationBeforeInstallForce());  // not in the file
}

}  // namespace
