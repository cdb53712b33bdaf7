// File routines on a real file system under Wine.
#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Files.h"

namespace {

// Each test works in its own folder under the temp path, named by the process id. SetUp clears it
// in case an earlier run left it behind, and TearDown removes it, read-only files included.
class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    char buf[MAX_PATH];
    GetTempPathA(MAX_PATH, buf);
    dir_ = std::string(buf) + "melvox-files-" + std::to_string(GetCurrentProcessId());
    DeleteDirTree(dir_, true, nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
  }
  void TearDown() override { DeleteDirTree(dir_, true, nullptr); }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  void MakeDir(const std::string& rel) const { CreateDirectoryA(Path(rel).c_str(), nullptr); }
  // The file is written through the routine under test and, when asked, marked read-only so the
  // deletion rules can be checked against it.
  void MakeFile(const std::string& rel, const std::string& data = "x", bool readOnly = false) const {
    ASSERT_TRUE(WriteFileData(Path(rel), data, 0, false, nullptr));
    if (readOnly) SetFileAttributesA(Path(rel).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  std::string dir_;
};

// These hold the positions Record has seen and the call count at which it sets the cancel flag; -1
// means never.
std::vector<int64_t> g_positions;
int g_cancelAfter = -1;
// In this write-progress callback the event is 0 and the maximum is the full size. The last
// argument points to a bool that stops the write once set to true.
void Record(int event, intptr_t, int64_t maximum, int64_t position, int, void* text) {
  EXPECT_EQ(event, 0);
  EXPECT_EQ(maximum, 3145728);
  g_positions.push_back(position);
  if (static_cast<int>(g_positions.size()) == g_cancelAfter) *static_cast<bool*>(text) = true;
}

// Each byte is i*7 plus i/251, so the pattern shifts every 251 bytes and a misplaced block would
// not compare equal.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST_F(FilesTest, WriteThreeMegabytesInTenthBlocks) {
  const std::string data = Pattern(3145728);
  g_positions.clear();
  g_cancelAfter = -1;
  ASSERT_TRUE(WriteFileData(Path("big.bin"), data, 0, false, Record));
  // 3145728 / 10 rounds down to blocks of 314572, and ten of them cover 3145720, so an eleventh
  // block carries the last 8 bytes. One report comes before the first block and one after each
  // block, hence 12 positions, the last being the full size.
  ASSERT_EQ(g_positions.size(), 12u);  // before the first block, after each of 11
  for (size_t i = 0; i + 1 < g_positions.size(); ++i)
    EXPECT_EQ(g_positions[i], static_cast<int64_t>(i) * 314572) << i;
  EXPECT_EQ(g_positions.back(), 3145728);
  std::string back;
  ASSERT_TRUE(ReadFilePart(Path("big.bin"), 0, back, 0));
  EXPECT_TRUE(back == data);
  EXPECT_EQ(FileSizeByName(Path("big.bin")), 3145728);
}

TEST_F(FilesTest, WriteCancelledByProgressReportsFailure) {
  g_positions.clear();
  // The second report comes after the first block, so the write stops with exactly 314572 bytes on
  // disk and returns false.
  g_cancelAfter = 2;  // after the first block
  EXPECT_FALSE(WriteFileData(Path("big.bin"), Pattern(3145728), 0, false, Record));
  EXPECT_EQ(FileSizeByName(Path("big.bin")), 314572);
  g_cancelAfter = -1;
}

TEST_F(FilesTest, AppendAndDate) {
  // A DOS date and time are packed into one value. The high word holds (year-1980)<<9 | month<<5 |
  // day, and the low word holds hour<<11 | minute<<5 | seconds/2.
  const uint32_t date = (static_cast<uint32_t>(((2024 - 1980) << 9) | (3 << 5) | 15) << 16) |
                        ((10 << 11) | (30 << 5) | (20 / 2));
  ASSERT_TRUE(WriteFileData(Path("a.txt"), "one ", date, false, nullptr));
  ASSERT_TRUE(AppendFileData(Path("a.txt"), "two ", 0));
  // With the fourth argument true the data is appended rather than overwriting, so the three
  // pieces join in order.
  ASSERT_TRUE(WriteFileData(Path("a.txt"), "three", date, true, nullptr));
  std::string text;
  ASSERT_TRUE(ReadFilePart(Path("a.txt"), 0, text, 0));
  EXPECT_EQ(text, "one two three");

  HANDLE h = CreateFileA(Path("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME utc, local;
  GetFileTime(h, nullptr, nullptr, &utc);
  CloseHandle(h);
  // The stored time is read back as a local DOS date and time, the same form the value was given
  // in, so it must match to the two-second step.
  FileTimeToLocalFileTime(&utc, &local);
  WORD d = 0, t = 0;
  FileTimeToDosDateTime(&local, &d, &t);
  EXPECT_EQ((static_cast<uint32_t>(d) << 16) | t, date);
}

// The agent copy, of either kind: the head of the source and the bytes after it, with the
// source's date; nothing at all when a step fails.
TEST_F(FilesTest, WriteAgentFileWholeOrNothing) {
  const uint32_t date = (static_cast<uint32_t>(((2023 - 1980) << 9) | (7 << 5) | 1) << 16) | (8 << 11);
  ASSERT_TRUE(WriteFileData(Path("setup.exe"), "MZ head|package", date, false, nullptr));
  struct Case { int64_t length; const char* target; const char* after; bool ok; const char* whole; };
  // The first length bytes of the source are copied, then the given text; length 0 copies nothing
  // from the source. A length beyond the source, or a missing target folder, makes the call fail,
  // and the target must then not exist at all.
  const Case cases[] = {
      {7, "Agent.exe", "+trailer", true, "MZ head+trailer"},
      {0, "Agent0.exe", "all in memory", true, "all in memory"},
      {99, "Short.exe", "", false, nullptr},              // the source is shorter
      {7, "missing\\Agent.exe", "x", false, nullptr},    // no folder to write in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(WriteAgentFile(Path("setup.exe"), c.length, Path(c.target), c.after), c.ok);
    std::string back;
    if (!c.ok) {
      EXPECT_EQ(GetFileAttributesA(Path(c.target).c_str()), INVALID_FILE_ATTRIBUTES);
      continue;
    }
    ASSERT_TRUE(ReadFilePart(Path(c.target), 0, back, 0));
    EXPECT_EQ(back, c.whole);
    const auto written = [](const std::string& path) {
      FILETIME t{};
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      GetFileTime(h, nullptr, nullptr, &t);
      CloseHandle(h);
      return t;
    };
    const FILETIME a = written(Path("setup.exe")), b = written(Path(c.target));
    // The copy's last-write time must equal the source's.
    EXPECT_EQ(CompareFileTime(&a, &b), 0);
  }
}

TEST_F(FilesTest, ReadFilePartBounds) {
  MakeFile("r.txt", "0123456789");
  struct Case {
    int64_t max, offset;
    bool ok;
    const char* text;
  } cases[] = {
      {0, 0, true, "0123456789"}, {4, 3, true, "3456"}, {0, 9, true, "9"},
      {50, 8, true, "89"},        {0, 10, false, ""},   {0, -1, false, ""},
  };
  // max 0 reads to the end, and a larger max stops at the end. An offset at or past the end, or a
  // negative one, fails, and a failure empties out, replacing the junk placed there.
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(ReadFilePart(Path("r.txt"), c.max, out, c.offset), c.ok) << c.offset;
    EXPECT_EQ(out, c.text) << c.offset;
  }
  std::string out = "junk";
  EXPECT_FALSE(ReadFilePart(Path("missing.txt"), 0, out, 0));
  EXPECT_EQ(out, "");
  // A missing file reports a size of 0.
  EXPECT_EQ(FileSizeByName(Path("missing.txt")), 0);
}

TEST_F(FilesTest, DeleteFilesByMask) {
  MakeFile("a.tmp");
  MakeFile("b.tmp", "x", true);
  MakeFile("c.txt");
  MakeDir("d.tmp");
  // Without the second flag read-only files are kept. Folders matching the mask are never deleted,
  // and once nothing matches the call returns false.
  EXPECT_TRUE(DeleteFiles(Path("*.tmp"), false));
  EXPECT_EQ(GetFileAttributesA(Path("a.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(Path("b.tmp").c_str()), INVALID_FILE_ATTRIBUTES);  // read-only stays
  EXPECT_TRUE(DeleteFiles(Path("*.tmp"), true));
  EXPECT_EQ(GetFileAttributesA(Path("b.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(Path("c.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(Path("d.tmp").c_str()), INVALID_FILE_ATTRIBUTES);  // folders stay
  EXPECT_FALSE(DeleteFiles(Path("*.tmp"), true));  // nothing matches any more
}

TEST_F(FilesTest, DeleteDirTreeWithReadOnlyFile) {
  // The same tree is deleted first without and then with clearing read-only flags. Without
  // clearing, the call returns false and the read-only file survives, yet the plain file is still
  // removed.
  for (bool clear : {false, true}) {
    MakeDir("t");
    MakeDir("t\\sub");
    MakeDir("t\\sub\\deeper");
    MakeFile("t\\sub\\deeper\\locked.dat", "x", true);
    MakeFile("t\\plain.dat");
    EXPECT_EQ(DeleteDirTree(Path("t"), clear, nullptr), clear) << clear;
    EXPECT_EQ(GetFileAttributesA(Path("t\\sub\\deeper\\locked.dat").c_str()) != INVALID_FILE_ATTRIBUTES,
              !clear);
    EXPECT_EQ(GetFileAttributesA(Path("t\\plain.dat").c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // A folder that does not exist, or an empty path, gives false.
  EXPECT_FALSE(DeleteDirTree(Path("t"), true, nullptr));  // gone already: did not exist
  EXPECT_FALSE(DeleteDirTree("", true, nullptr));
}

int g_folders = 0;
// Event 1 comes once per folder, and setting the bool on the first one stops the walk.
void CountAndCancel(int event, intptr_t, int64_t, int64_t, int, void* text) {
  EXPECT_EQ(event, 1);
  if (++g_folders == 1) *static_cast<bool*>(text) = true;
}

// A link in the tree, or put in the place of the folder itself, is removed as a link:
// the folder it leads to keeps its files.
TEST_F(FilesTest, DeleteDirTreeNeverFollowsLinks) {
  MakeDir("victim");
  MakeFile("victim\\keep.txt");
  MakeDir("t");
  MakeFile("t\\own.txt");
  const std::string victim = Path("victim");
  ASSERT_TRUE(CreateSymbolicLinkA(Path("t\\link").c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkA(Path("top").c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  const DWORD attributes = GetFileAttributesA(Path("top").c_str());
  // When the link just made is no reparse point, the system cannot make links and the test is
  // skipped.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system makes no working links (Wine 8); tests/e2e/test_setup_safety.py "
                    "puts a link in the run folder's place from outside";
  // Deleting "t" removes the link inside it, and deleting "top" removes the link itself, while
  // victim\keep.txt stays.
  EXPECT_TRUE(DeleteDirTree(Path("t"), true, nullptr));
  EXPECT_TRUE(DeleteDirTree(Path("top"), true, nullptr));
  EXPECT_EQ(GetFileAttributesA(Path("top").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(Path("victim\\keep.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The run's folder: made only when nothing of that name is there, with an access list of
// its own (the user, the administrators, the system) that does not come from the parent.
// (Wine keeps no access lists on files, so the list is checked as built, not as stored.)
TEST_F(FilesTest, PrivateFolderIsNewAndHasItsOwnAccessList) {
  ASSERT_TRUE(CreatePrivateFolder(Path("p")));
  // A second call on an existing name fails with ERROR_ALREADY_EXISTS rather than reusing the
  // folder.
  EXPECT_FALSE(CreatePrivateFolder(Path("p")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(PrivateFolderSddl().c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  // SE_DACL_PROTECTED means that no entries are inherited from the parent folder.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  std::vector<std::string> sids;
  // Every entry must allow full file access, and the SIDs are collected in order for the checks
  // below.
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    char* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(&ace->SidStart, &text));
    sids.push_back(text);
    LocalFree(text);
  }
  LocalFree(sd);
  ASSERT_EQ(sids.size(), 3u);
  // S-1-5-21- begins an account SID, S-1-5-32-544 is the local Administrators group and S-1-5-18
  // is Local System, expected in that order.
  EXPECT_EQ(sids[0].rfind("S-1-5-21-", 0), 0u) << sids[0];  // the user
  EXPECT_EQ(sids[1], "S-1-5-32-544");                       // administrators
  EXPECT_EQ(sids[2], "S-1-5-18");                           // the system
}

TEST_F(FilesTest, DeleteDirTreeStopsWhenCancelled) {
  MakeDir("t");
  MakeDir("t\\a");
  MakeDir("t\\b");
  g_folders = 0;
  // Cancelling on the first folder event makes the call return false with no further folder
  // reported. A second run without a callback then removes the rest.
  EXPECT_FALSE(DeleteDirTree(Path("t"), true, CountAndCancel));
  EXPECT_EQ(g_folders, 1);
  EXPECT_TRUE(DeleteDirTree(Path("t"), true, nullptr));
}

TEST_F(FilesTest, DiskFreeAndEject) {
  // Paths with forward slashes and a bare drive letter are accepted, and an empty path gives 0.
  EXPECT_GT(DiskFreeBytes(dir_), 0.0);
  EXPECT_GT(DiskFreeBytes("C:/windows/system32"), 0.0);
  EXPECT_GT(DiskFreeBytes("c"), 0.0);
  EXPECT_EQ(DiskFreeBytes(""), 0.0);
  // A fixed disk is no CD-ROM drive, so ejecting it fails, as does ejecting an empty path.
  EXPECT_FALSE(EjectCD("C:\\"));  // not a CD-ROM drive
  EXPECT_FALSE(EjectCD(""));
}

}  // namespace
