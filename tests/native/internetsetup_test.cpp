// The internet setup's rules: the agent copy's bytes, where the setup file comes from,
// and the texts of the download question.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture_bytes.h"
#include "package/PackX.h"
#include "setup/InternetSetup.h"

namespace {

// A stub image (MZ, PE at 0x100) with a package of one block after it: "body", trailer.
// endField: write the package-end field; signature: bytes after the package.
std::string Stub(bool endField, size_t signature, uint32_t trailerLength = kTrailerSize) {
  Bytes b(0x200, 0x90);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x100] = 'P';
  b[0x101] = 'E';
  for (int i = 0; i < 8; ++i) b[0xF8 + i] = 0;
  const uint32_t blockAt = static_cast<uint32_t>(b.size());
  Add32(b, 4);
  for (char c : std::string("body")) b.push_back(static_cast<uint8_t>(c));
  const size_t trailerAt = b.size();
  b.resize(b.size() + trailerLength);
  b[trailerAt] = 1;
  b[trailerAt + 1] = 2;
  Put32(b, trailerAt + 4, blockAt);
  Put32(b, trailerAt + 12, kPackageMagic);
  b[trailerAt + 66] = 1;  // internet setup
  Put32(b, b.size() - 4, trailerLength);
  if (endField) Put32(b, 0xFC, static_cast<uint32_t>(b.size()));
  for (size_t i = 0; i < signature; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  return std::string(b.begin(), b.end());
}

TTrailer TrailerOf(const std::string& bytes) {
  TTrailer t;
  std::memcpy(&t, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
  return t;
}

TEST(InternetSetupRules, AgentCopyIsAlwaysAnAgentWithoutTheSignature) {
  const size_t packageEnd = Stub(true, 0).size();
  struct {
    const char* name;
    std::string stub;
  } cases[] = {
      {"no signature, no end field", Stub(false, 0)},
      {"no signature, end field", Stub(true, 0)},
      {"short signature", Stub(true, 6136)},
      // A cut only for signatures under 10000 bytes would keep these and set a byte
      // inside the signature: the copy would not start as an agent.
      {"signature of 10000 bytes", Stub(true, 10000)},
      {"signature of 64 KB", Stub(true, 65536)},
  };
  for (auto& c : cases) {
    std::string bytes = c.stub;
    ASSERT_TRUE(MakeAgentCopyBytes(bytes)) << c.name;
    EXPECT_EQ(bytes.size(), packageEnd) << c.name;
    const TTrailer t = TrailerOf(bytes);
    EXPECT_EQ(t.magic, kPackageMagic) << c.name;
    EXPECT_EQ(t.updateAgent, 1) << c.name;
    EXPECT_EQ(t.internetSetup, 1) << c.name;  // the rest of the trailer as it was
    EXPECT_EQ(bytes.compare(0, packageEnd - kTrailerSize, c.stub, 0, packageEnd - kTrailerSize), 0) << c.name;
  }
}

TEST(InternetSetupRules, AgentCopyRefusesBytesWithoutATrailer) {
  std::string noMagic = Stub(true, 0);
  noMagic[noMagic.size() - kTrailerSize + 12] = 0;
  std::string endBeyondFile = Stub(false, 0);
  endBeyondFile[0xFF] = '\x7F';  // the field points past the file
  std::string longTrailerLength = Stub(true, 0);
  longTrailerLength[longTrailerLength.size() - 1] = '\x7F';
  struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"five bytes", "MZ\x01\x02\x03", false},
      {"no magic", noMagic, false},
      {"trailer length beyond the file", longTrailerLength, false},
      {"trailer shorter than 74 bytes", Stub(true, 0, 40), false},
      {"end field beyond the file", endBeyondFile, false},
  };
  for (auto& c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(MakeAgentCopyBytes(bytes), c.ok) << c.name;
    if (!c.ok) EXPECT_EQ(bytes, c.bytes) << c.name << ": bytes left alone";
  }
}

TEST(InternetSetupRules, SourceAndPaths) {
  // The copy beside the stub wins unless the package forbids it.
  EXPECT_EQ(ChooseSetupSource("http://h/dl", "C:\\Pkg\\", false, true), "C:\\Pkg");
  EXPECT_EQ(ChooseSetupSource("http://h/dl", "C:\\Pkg\\", true, true), "http://h/dl");
  EXPECT_EQ(ChooseSetupSource("http://h/dl", "C:\\Pkg\\", false, false), "http://h/dl");

  struct { const char* source; const char* url; const char* local; } cases[] = {
      {"http://h/dl", "http://h/dl/full.exe", "http://h/dl\\full.exe"},
      {"http://h/dl/", "http://h/dl/full.exe", "http://h/dl/\\full.exe"},
      {"C:\\Pkg", "C:\\Pkg/full.exe", "C:\\Pkg\\full.exe"},
      {"C:\\Pkg\\", "C:\\Pkg\\/full.exe", "C:\\Pkg\\full.exe"},
      {"\\\\srv\\share", "\\\\srv\\share/full.exe", "\\\\srv\\share\\full.exe"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(SetupFileUrl(c.source, "full.exe"), c.url) << c.source;
    EXPECT_EQ(LocalSetupPath(c.source, "full.exe"), c.local) << c.source;
  }
}

// The names of fetched files and of the internet setup's setup file: each would land on
// or beside something else than a plain file of that name in its folder.
TEST(InternetSetupRules, PlainFileNames) {
  for (const char* ok : {"full.exe", "Product Setup 1.2.exe", "a..b.exe", ".hidden", "readme.txt"})
    EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  struct { const char* name; const char* why; } bad[] = {
      {"", "empty"},
      {".", "leaves"},
      {"..", "leaves"},
      {"..\\x.exe", "separator"},
      {"sub/x.exe", "separator"},
      {"\\\\srv\\x.exe", "separator"},
      {"C:x.exe", "drive, stream"},
      {"x.exe:stream", "drive, stream"},
      {"a\tb.exe", "control character"},
      {"DemoAgent.exe.", "ends in a dot"},       // Windows opens "DemoAgent.exe"
      {"melvox-demo.original ", "ends in a dot or a blank"},
      {"CON", "device name"},
      {"nul.txt", "device name"},
      {"a*.exe", "\"*\""},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(IsPlainFileName(c.name)) << c.name;
    EXPECT_NE(PlainFileNameProblem(c.name).find(c.why), std::string::npos)
        << c.name << ": " << PlainFileNameProblem(c.name);
  }
}

TEST(InternetSetupRules, QuestionAndNoConnectionTexts) {
  struct { const char* size; const char* text; } cases[] = {
      {"8421595", "Size: 8.03 MB, again 8.03"},
      {" 524288 ", "Size: 0.500 MB, again 0.500"},
      {"12 MB", "Size: 0.000 MB, again 0.000"},  // not a decimal number
      {"", "Size: 0.000 MB, again 0.000"},
      {"-5", "Size: 0.000 MB, again 0.000"},
  };
  for (auto& c : cases) EXPECT_EQ(DownloadQuestion("Size: <SIZE> MB, again <SIZE>", c.size), c.text) << c.size;
  EXPECT_EQ(DownloadQuestion("<size> stays", "100"), "<size> stays");  // placeholders are case-sensitive

  EXPECT_EQ(NoConnectionText("No connection", ""), "No connection");
  EXPECT_EQ(NoConnectionText("No connection", "Cable unplugged"), "No connection<P><P>Cable unplugged");
}

}  // namespace
