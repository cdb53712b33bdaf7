// The internet setup's agent copy on a real file system under Wine.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "package/PackX.h"
#include "setup/InternetSetup.h"
#include "support/Files.h"

namespace {

// Each test builds its stubs in a folder named after the process id, with a temp subfolder that
// receives the agent copies.
class AgentCopyTest : public ::testing::Test {
protected:
  void SetUp() override {
    char buf[MAX_PATH];
    GetTempPathA(MAX_PATH, buf);
    dir_ = std::string(buf) + "melvox-agentcopy-" + std::to_string(GetCurrentProcessId());
    // Anything left by an earlier run with the same process id is removed first.
    DeleteDirTree(dir_, true, nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Path("temp").c_str(), nullptr));
  }
  void TearDown() override { DeleteDirTree(dir_, true, nullptr); }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // An image with a package (payload bytes of package data, its trailer sealed or not)
  // and a signature after it, dated 2024-03-05 10:20:30 UTC.
  std::string WriteStub(const std::string& name, bool withPackage, size_t payload = 0, bool sealed = false) {
    // The image is 0x200 filler bytes with the MZ signature at 0 and PE at 0x100.
    std::string b(0x200, '\x90');
    b[0] = 'M', b[1] = 'Z', b[0x100] = 'P', b[0x101] = 'E';
    b.replace(0xF8, 8, 8, '\0');
    // The payload bytes depend on their index, so a piece copied to the wrong place would change
    // the result.
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<char>((i * 7919) >> 5));
    std::string trailer(kTrailerSize, '\0');
    TTrailer t{};
    t.format = 1;
    t.headerBlockCount = 2;
    t.magic = withPackage ? kPackageMagic : 0;
    t.internetSetup = 1;
    t.trailerLength = kTrailerSize;
    // The seal is computed over the image and payload before the trailer is appended.
    if (sealed) SealTrailer(t, reinterpret_cast<const uint8_t*>(b.data()), b.size());
    trailer.assign(reinterpret_cast<const char*>(&t), kTrailerSize);
    b += trailer;
    const uint32_t end = static_cast<uint32_t>(b.size());
    // The stub's length up to the end of the trailer is stored little-endian at 0xFC, before the
    // signature is appended after it.
    for (int i = 0; i < 4; ++i) b[0xFC + i] = static_cast<char>(end >> (8 * i));
    b += std::string(12000, 'S');  // a long signature
    EXPECT_TRUE(WriteFileData(Path(name), b, 0, false, nullptr));
    SYSTEMTIME st{2024, 3, 2, 5, 10, 20, 30, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    HANDLE h = CreateFileA(Path(name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return b;
  }
  static FILETIME WriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d);
    return d.ftLastWriteTime;
  }
  std::string dir_;
};

TEST_F(AgentCopyTest, CopyIsTheAgentWithTheStubsDate) {
  std::string expected = WriteStub("setup.exe", true);
  // What expected holds after MakeAgentCopyBytes is what the copy on disk must equal byte for
  // byte.
  ASSERT_TRUE(MakeAgentCopyBytes(expected));
  ASSERT_TRUE(WriteAgentCopy(Path("setup.exe"), Path("temp"), "Agent.exe"));
  std::string copy;
  ASSERT_TRUE(ReadFilePart(Path("temp\\Agent.exe"), 0, copy, 0));
  EXPECT_TRUE(copy == expected);
  EXPECT_EQ(copy[copy.size() - kTrailerSize + 69], 1);
  const FILETIME a = WriteTime(Path("setup.exe")), b = WriteTime(Path("temp\\Agent.exe"));
  // The copy must carry the same last-write time as the stub.
  EXPECT_EQ(CompareFileTime(&a, &b), 0);
}

TEST_F(AgentCopyTest, LargeSetupsAreCopiedInPiecesWithTheSameResult) {
  // Past the read window and the copy's piece size, sealed and not: the same bytes as the
  // copy made in memory, and a sealed copy still reads as a sound package.
  struct { size_t payload; bool sealed; } cases[] = {{10, true}, {70000, true}, {3500000, true}, {3500000, false}};
  for (auto& c : cases) {
    std::string expected = WriteStub("big.exe", true, c.payload, c.sealed);
    ASSERT_TRUE(MakeAgentCopyBytes(expected));
    ASSERT_TRUE(WriteAgentCopy(Path("big.exe"), Path("temp"), "Agent.exe")) << c.payload;
    std::string copy;
    ASSERT_TRUE(ReadFilePart(Path("temp\\Agent.exe"), 0, copy, 0));
    EXPECT_TRUE(copy == expected) << c.payload << (c.sealed ? " sealed" : "");
    if (c.sealed) {
      FILE* f = std::fopen(Path("temp\\Agent.exe").c_str(), "rb");
      ASSERT_TRUE(f);
      TTrailer t;
      std::memcpy(&t, copy.data() + copy.size() - kTrailerSize, kTrailerSize);
      EXPECT_TRUE(HasSeal(t));
      // The seal is checked again on the file on disk, up to where the trailer begins.
      EXPECT_TRUE(SealMatches(f, static_cast<int64_t>(copy.size() - kTrailerSize), t)) << c.payload;
      std::fclose(f);
    }
  }
}

TEST_F(AgentCopyTest, NothingIsWrittenForABadNameOrAStubWithoutPackage) {
  WriteStub("setup.exe", true);
  WriteStub("bare.exe", false);
  // These cases are names that climb out, name a subfolder, are drive-relative or are empty, then
  // a stub without the package magic, then a missing stub.
  struct { const char* exe; const char* name; } cases[] = {
      {"setup.exe", "..\\Agent.exe"}, {"setup.exe", "sub\\Agent.exe"}, {"setup.exe", "C:Agent.exe"},
      {"setup.exe", ""}, {"bare.exe", "Agent.exe"}, {"missing.exe", "Agent.exe"}};
  for (auto& c : cases) {
    EXPECT_FALSE(WriteAgentCopy(Path(c.exe), Path("temp"), c.name)) << c.exe << " " << c.name;
    // Neither the stub's folder nor temp may have received any file, so a name that escapes the
    // folder cannot leave one behind.
    EXPECT_EQ(GetFileAttributesA(Path("Agent.exe").c_str()), INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ(GetFileAttributesA(Path("temp\\Agent.exe").c_str()), INVALID_FILE_ATTRIBUTES) << c.exe;
  }
}

}  // namespace
