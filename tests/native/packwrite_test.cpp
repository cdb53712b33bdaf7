/*
 * Tests the package writer library directly, with no program run. First the small encoders:
 * language and list blocks, entry names, the space table, part names, scrambled tokens, sizes and
 * DOS dates. Then whole packages are built with WritePackage into a fresh TempDir, checked with
 * VerifyPackage, and read back by ExtractAll. ExtractAll walks each part's trailer and file table
 * on its own and inflates entries with zlib's uncompress, so it does not share the writer's
 * reading code. Builds take a job runner, either SerialFor or the local TwoThreads, and the
 * results must not depend on which one compressed the data.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "builder/PackWrite.h"
#include "support/VnSUB.h"

namespace {

// A file that cannot be opened reads as an empty string, so the error tests use an empty result to
// show that no output was written.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads a little-endian 32-bit value by shifting in byte 3 first and byte 0 last; bytes 01 02 03
// 04 give 0x04030201.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

class TempDir {
public:
  TempDir() {
    // The static counter gives each TempDir in the process its own path, so each case of a looped
    // test starts with an empty folder.
    static int n = 0;
    path_ = "/tmp/melvox-packwrite-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    std::string cmd = "rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// A stub-like image: "MZ", free bytes at 0xF8..0xFF, "PE" at 0x100.
std::string FakeStub() {
  // 0x600 bytes long; TwoBuildsDifferOnlyInTheScrambledTokens takes exactly this many leading
  // bytes as the stub when it compares two builds.
  std::string b(0x600, '\xCC');
  b[0] = 'M';
  b[1] = 'Z';
  std::memset(&b[0xF8], 0, 8);
  std::memcpy(&b[0x100], "PE\0\0", 4);
  return b;
}

// Compressible text that can be reproduced: words picked by a seeded mt19937 (the % 8 matches the
// eight words), then cut to exactly n bytes.
std::string TextData(size_t n, unsigned seed) {
  static const char* words[] = {"setup ", "package ", "melvox ", "entry ", "table ", "trailer ", "\r\n", "zlib "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}

// Incompressible bytes, each the low byte of one generator output; the same seed always gives the
// same bytes.
std::string RandomData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// An in-memory entry with no source file. The fixed dosDate keeps two builds of the same input
// byte-identical. The stored flag selects an entry kept uncompressed, which ExtractAll reads back
// raw.
TPackFile Generated(const std::string& name, const std::string& data, bool stored = false) {
  TPackFile f;
  f.name = name;
  f.generated = true;
  f.data = data;
  f.size = data.size();
  f.dosDate = 0x5A8C6B2D;
  f.stored = stored;
  return f;
}

// A job runner with the same shape as SerialFor. The calling thread and one extra thread take
// indices from a shared atomic counter, so each index in [0, count) runs exactly once, in no fixed
// order. The runner returns only after the join.
void TwoThreads(size_t count, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add returns the value before the increment, so each index is handed out once, and both
    // loops stop once the counter reaches count.
    for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::thread t(work);
  work();
  t.join();
}

struct Extracted {
  std::map<std::string, std::string> files;  // name -> bytes, continuation entries appended
  std::string engine;                        // item 0 of the engine header
  std::vector<TGFileInfo> parts;
};

// An independent reader of the file table: whole-entry inflate with zlib's uncompress,
// across parts, appending continuation entries as the extractor does.
Extracted ExtractAll(const std::string& first) {
  Extracted x;
  std::string base = PartBaseName(first);
  std::string path = first;
  // k is the number of the next part to open. PartBaseName strips a ".001" from the first name, so
  // a package that starts at setup.exe.001 continues with setup.exe.002.
  for (int k = 2;; ++k) {
    TGFileInfo info(path);
    EXPECT_TRUE(info.HasPackage()) << path;
    if (!info.HasPackage()) break;
    EXPECT_TRUE(ChecksumMatches(PackageChecksum(path, kTrailerSize), info.trailer.checksum)) << path;
    std::string bytes = ReadAll(path);
    FILE* f = std::fopen(path.c_str(), "rb");
    // In a PE image the package end comes from the stub's field, so bytes appended later (see the
    // signature test) are skipped. A zero field, or a part that is not an image, falls back to the
    // file size.
    uint64_t end = IsPeImage(f) ? ReadPackageEnd(f) : 0;
    std::fclose(f);
    if (!end) end = bytes.size();
    size_t pos = info.trailer.headerOffset;
    uint32_t count = 0;
    // Each entry is a little-endian signed 32-bit length followed by its payload. A positive
    // length means a zlib stream of that many bytes, and a negative one means |len| stored bytes.
    // The walk stops when only the trailer remains.
    while (end - pos > kTrailerSize) {
      int32_t len = static_cast<int32_t>(Le32(bytes, pos));
      // The length is negated in 64 bits, so INT32_MIN does not overflow.
      size_t n = static_cast<size_t>(len < 0 ? -static_cast<int64_t>(len) : len);
      std::string payload = bytes.substr(pos + 4, n);
      pos += 4 + n;
      ++count;
      if (len > 0) {
        // Inflates into a 16 MiB buffer. A larger entry would fail to uncompress, but the entries
        // built here hold a few megabytes at most.
        std::string out(1 << 24, '\0');
        uLongf outLen = out.size();
        EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                                   reinterpret_cast<const Bytef*>(payload.data()), payload.size()))
            << "entry at " << pos;
        out.resize(outLen);
        payload = out;
      }
      size_t z = payload.find('\0');
      EXPECT_NE(z, std::string::npos);
      std::string header = payload.substr(0, z);
      std::string item0 = SUB::Item(header, 0, "");
      if (item0.find('*') != std::string::npos) {
        x.engine = item0;
        item0 = item0.substr(0, item0.find('*'));
      }
      // Appending under the name joins the continuation entries of a file in table order,
      // including across parts.
      x.files[item0] += payload.substr(z + 1);
    }
    // The table must end exactly where the trailer begins, and the number of entries walked must
    // equal the trailer's fileCount.
    EXPECT_EQ(pos + kTrailerSize, end) << path;
    EXPECT_EQ(count, info.trailer.fileCount) << path;
    x.parts.push_back(info);
    if (!info.HasNextPart()) break;
    path = PartName(base, k);
  }
  return x;
}

// The settings list holds the update location, info file, agent name, scrambled token and "0".
// Item 3 is the token, which the two-builds test blanks before comparing.
TPackInput BaseInput() {
  TPackInput s;
  std::string err;
  EXPECT_TRUE(BuildLangBlock({{"English", {{"s0", "Demo"}, {"Charset", "0"}}}}, s.langBlock, err));
  EXPECT_TRUE(BuildList({"http://example.test/u", "demo.info", "Agent.exe", ScrambleToken("tok"), "0"},
                        s.settingsBlock, err));
  return s;
}

TEST(PackWriteBlocks, LanguageBlockHasTheDelimitedLayout) {
  std::string block, err;
  ASSERT_TRUE(BuildLangBlock({{"English", {{"Charset", "0"}, {"s1", "Extracting<P>"}}}, {"German", {{"s1", "Entpacke"}}}},
                             block, err));
  // Each language is written as \x01, its name, \x01, then each key=value followed by \x01, and
  // closes with \x02. The block opens with one \x02, and the keys keep the order they were given
  // in. An empty language map gives an empty block.
  EXPECT_EQ(block, std::string("\x02\x01" "English\x01" "Charset=0\x01" "s1=Extracting<P>\x01\x02"
                               "\x01" "German\x01" "s1=Entpacke\x01\x02"));
  std::string none;
  ASSERT_TRUE(BuildLangBlock({}, none, err));
  EXPECT_EQ(none, "");
}

// \x01 and \x02 are refused in values and names, and '=' is refused in keys. A list wraps every
// item in '|' and keeps empty items ("|a||c|"), so '|' or a NUL byte inside an item is refused.
TEST(PackWriteBlocks, ValuesThatCannotBeStoredAreRefused) {
  std::string block, err;
  EXPECT_FALSE(BuildLangBlock({{"English", {{"s1", "a\x01z"}}}}, block, err));
  EXPECT_NE(err.find("s1"), std::string::npos) << err;
  EXPECT_FALSE(BuildLangBlock({{"English", {{"s1", "a\x02z"}}}}, block, err));
  EXPECT_FALSE(BuildLangBlock({{"Eng\x02lish", {}}}, block, err));
  EXPECT_FALSE(BuildLangBlock({{"English", {{"s=1", "x"}}}}, block, err));
  std::string list;
  EXPECT_TRUE(BuildList({"a", "", "c"}, list, err));
  EXPECT_EQ(list, "|a||c|");
  EXPECT_FALSE(BuildList({"a|b"}, list, err));
  EXPECT_FALSE(BuildList({std::string("a\0b", 3)}, list, err));
}

// Forward slashes become backslashes. Parent references, "./", drive, UNC and rooted paths, '|',
// '*', doubled or trailing separators, a trailing dot, ':' streams, control characters, device
// names with any extension, and the empty name are refused. CONFIG.SYS passes because CONFIG is no
// device name.
TEST(PackWriteBlocks, EntryNames) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"app.exe", "app.exe"},
      {"bin/sub/app.dll", "bin\\sub\\app.dll"},
      {"bin\\readme first.txt", "bin\\readme first.txt"},
      {"con.txt.bak", nullptr},  // device names hold with any extension
      {"CONFIG.SYS", "CONFIG.SYS"},
      {"..\\evil.exe", nullptr},
      {"a\\..\\..\\evil.exe", nullptr},
      {"./x", nullptr},
      {"C:\\Windows\\evil.exe", nullptr},
      {"C:evil.exe", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"\\abs.txt", nullptr},
      {"/abs.txt", nullptr},
      {"a|b", nullptr},
      {"engine.exe*", nullptr},
      {"a\\\\b", nullptr},
      {"dir\\", nullptr},
      {"file.", nullptr},
      {"NUL", nullptr},
      {"lpt1.log", nullptr},
      {"stream.txt:ads", nullptr},
      {"tab\there", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string out, why;
    bool ok = NormaliseEntryName(c.in, out, why);
    EXPECT_EQ(ok, c.out != nullptr) << c.in << " " << why;
    if (ok && c.out) EXPECT_EQ(out, c.out);
    // Every refusal must come with a reason.
    if (!ok) EXPECT_FALSE(why.empty());
  }
}

// Sizes {0, 1, 512, 4097}. t[0] is their plain sum, 4610. With 512-byte clusters they take 0 + 512
// + 512 + 4608. With 4096-byte clusters they take 4096 + 4096 + 8192. At 65536 each of the three
// non-empty files takes one cluster. 5 GiB saturates at 0xFFFFFFFF.
TEST(PackWriteBlocks, SpaceTableRoundsEveryFileUpToTheCluster) {
  uint32_t t[kSpaceTableEntries];
  ComputeSpaceTable({0, 1, 512, 4097}, t);
  EXPECT_EQ(t[0], 4610u);                    // plain bytes
  EXPECT_EQ(t[1], 512u + 512 + 4608);        // 512
  EXPECT_EQ(t[4], 4096u + 4096 + 8192);      // 4096
  EXPECT_EQ(t[8], 3u * 65536);               // 65536; the empty file takes nothing
  ComputeSpaceTable({uint64_t{5} << 30}, t);  // more than the field holds
  EXPECT_EQ(t[0], 0xFFFFFFFFu);
}

// Part suffixes have at least three digits, and part 1000 gets four. PartBaseName strips only a
// trailing ".001". A scrambled token decodes back to the plain token and contains no '|', so it
// can sit in a list. Changing one character or cutting off two makes decoding fail, as does the
// empty string.
TEST(PackWriteBlocks, PartNamesAndTokens) {
  EXPECT_EQ(PartName("D:\\setup.exe", 2), "D:\\setup.exe.002");
  EXPECT_EQ(PartName("setup.exe", 1000), "setup.exe.1000");
  EXPECT_EQ(PartBaseName("D:\\setup.exe.001"), "D:\\setup.exe");
  EXPECT_EQ(PartBaseName("D:\\setup.001x"), "D:\\setup.001x");
  for (const std::string& tok : std::vector<std::string>{"a", "secret-42", std::string(300, 'x')}) {
    std::string s = ScrambleToken(tok), plain;
    ASSERT_TRUE(DecodeToken(s, plain));
    EXPECT_EQ(plain, tok);
    EXPECT_EQ(Unscramble(s), tok);
    EXPECT_EQ(s.find('|'), std::string::npos);
    std::string damaged = s;
    damaged[8] = damaged[8] == 'b' ? 'c' : 'b';
    EXPECT_FALSE(DecodeToken(damaged, plain));
    EXPECT_FALSE(DecodeToken(s.substr(0, s.size() - 2), plain));
  }
  std::string none;
  EXPECT_FALSE(DecodeToken("", none));
}

// Accepts whole bytes, or K, M or G in either case as powers of 1024, with surrounding spaces
// trimmed. An empty text, a bare suffix, a sign, a fraction and a value past 64 bits are all
// refused.
TEST(PackWriteBlocks, PartSizes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {{"1457664", true, 1457664}, {"1440K", true, 1440 * 1024}, {"650m", true, 650ull << 20},
               {" 2G ", true, 2ull << 30}, {"", false, 0},          {"K", false, 0},
               {"-5", false, 0},           {"1.5M", false, 0},    {"999999999999999G", false, 0}};
  for (const auto& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ParseSize(c.text, v), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.bytes) << c.text;
  }
}

// The date goes in the high 16 bits as (year - 1980) << 9, month 1..12 << 5, then day; tm_mon 9 is
// month 10. The time goes in the low 16 bits as hour << 11, minute << 5, then seconds / 2, so 3
// seconds store as 1.
TEST(PackWriteBlocks, DosDateOfALocalTime) {
  struct tm t {};
  t.tm_year = 2005 - 1900;
  t.tm_mon = 9;
  t.tm_mday = 21;
  t.tm_hour = 14;
  t.tm_min = 31;
  t.tm_sec = 3;
  t.tm_isdst = -1;
  uint32_t d = DosDateTime(mktime(&t));
  EXPECT_EQ(d >> 16, ((2005u - 1980) << 9) | (10 << 5) | 21);
  EXPECT_EQ(d & 0xFFFF, (14u << 11) | (31 << 5) | 1);
  EXPECT_EQ(DosDateTime(0), 0u);  // 1970: before DOS dates
}

// partSize 0 builds one unsplit file, and stub false builds a package with no stub image in front.
struct RoundTrip {
  const char* what;
  std::vector<TPackFile> files;
  uint64_t partSize;
  bool stub;
  uint8_t flags;
};

TEST(PackWriteRoundTrip, EveryEntryReadsBackThroughAnIndependentReader) {
  TPackFile engine = Generated("Engine.exe", RandomData(20000, 1));
  engine.engine = true;
  engine.engineArgs = "/S /LOG";
  // About 9.3 MB: compressible text followed by 300000 random bytes, so the file spans several
  // chunks of both kinds.
  std::string big = TextData(9000000, 2) + RandomData(300000, 3);  // several 4 MB chunks, mixed
  RoundTrip cases[] = {
      {"one file", {Generated("a.txt", TextData(1000, 4))}, 0, true, 0},
      {"empty file and engine", {engine, Generated("empty.dat", "")}, 0, true, kFlagTempNotice},
      {"stored", {Generated("s.bin", TextData(50000, 5), true), Generated("r.bin", RandomData(70000, 6))}, 0, false, 0},
      {"multi-chunk file", {Generated("dir\\big.bin", big)}, 0, true, kFlagActivityBar | kFlagAgentLog},
      {"split over parts", {engine, Generated("dir\\big.bin", big), Generated("tail.txt", TextData(300, 7))},
       200000, true, 0},
      {"split, stored, small parts", {Generated("s.bin", RandomData(100000, 8), true)}, 30000, false, 0},
      {"split from .001", {Generated("x.txt", TextData(900000, 9)), Generated("y.bin", RandomData(200000, 10))},
       100000, true, kFlagSpanViaTempCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TPackInput input = BaseInput();
    input.files = c.files;
    input.partSize = c.partSize;
    input.flags = c.flags;
    if (c.stub) {
      WriteAll(dir / "stub.exe", FakeStub());
      input.stubPath = dir / "stub.exe";
    }
    TPackReport report;
    std::string err;
    ASSERT_TRUE(WritePackage(input, dir / "setup.exe", TwoThreads, report, err)) << err;
    for (const auto& p : report.parts) {
      // Every part written must fit within the requested part size.
      if (c.partSize) EXPECT_LE(ReadAll(p).size(), c.partSize) << p;
    }
    std::vector<TPartInfo> parts;
    EXPECT_TRUE(VerifyPackage(dir / "setup.exe", parts));
    for (const auto& p : parts)
      for (const auto& pr : p.problems) ADD_FAILURE() << p.path << ": " << pr;
    EXPECT_EQ(parts.size(), report.parts.size());
    std::string first = input.SeparateFirstPart() ? dir / "setup.exe.001" : dir / "setup.exe";
    // With a separate first part, setup.exe carries no entries and is marked to span via a
    // temporary copy. The data starts in setup.exe.001, which is not a PE image.
    if (input.SeparateFirstPart()) {
      TGFileInfo head(dir / "setup.exe");
      EXPECT_EQ(head.trailer.fileCount, 0u);
      EXPECT_TRUE(head.SpanViaTempCopy());
      EXPECT_FALSE(IsPeImage(first));
    }
    Extracted x = ExtractAll(first);
    ASSERT_EQ(x.files.size(), c.files.size());
    for (const auto& f : c.files) EXPECT_TRUE(x.files[f.name] == f.data) << f.name;
    bool hasEngine = !c.files.empty() && c.files[0].engine;
    EXPECT_EQ(x.engine, hasEngine ? "Engine.exe*/S /LOG" : "");
    // A split case with more than one file must come out in at least three parts.
    if (c.partSize && c.files.size() > 1) {
      EXPECT_GE(x.parts.size(), 3u);
    }
    // Every part repeats both blocks and carries the input's flags, apart from the next-part bit,
    // along with format 1 and the standard trailer length.
    for (const auto& info : x.parts) {
      EXPECT_EQ(info.langBlock, input.langBlock);
      EXPECT_EQ(info.settingsBlock, input.settingsBlock);
      EXPECT_EQ(info.trailer.flags & ~kFlagNextPart, c.flags);
      EXPECT_EQ(info.trailer.format, 1);
      EXPECT_EQ(info.trailer.trailerLength, kTrailerSize);
    }
  }
}

TEST(PackWriteRoundTrip, SignatureAppendedAfterBuildingKeepsThePackage) {
  TempDir dir;
  WriteAll(dir / "stub.exe", FakeStub());
  TPackInput input = BaseInput();
  input.stubPath = dir / "stub.exe";
  input.files = {Generated("a.txt", TextData(100000, 11))};
  TPackReport report;
  std::string err;
  ASSERT_TRUE(WritePackage(input, dir / "setup.exe", SerialFor, report, err)) << err;
  std::string bytes = ReadAll(dir / "setup.exe");
  // The package end is stored as two little-endian words, the high half at 0xF8 and the low half
  // at 0xFC. Straight after the build it equals the file size.
  uint64_t end = (uint64_t{Le32(bytes, 0xF8)} << 32) | Le32(bytes, 0xFC);
  EXPECT_EQ(end, bytes.size());
  // What a signing tool does: header fields in the first 512 bytes change, data follows.
  bytes[0x158] ^= 0x5A;
  // 7 + 6136 bytes past the package end. The checksum and the extraction must both ignore them, as
  // well as the changed header byte at 0x158.
  bytes += std::string(7, '\0') + RandomData(6136, 12);
  WriteAll(dir / "signed.exe", bytes);
  TGFileInfo info(dir / "signed.exe");
  ASSERT_TRUE(info.HasPackage());
  EXPECT_EQ(PackageChecksum(dir / "signed.exe", kTrailerSize), info.trailer.checksum);
  // A 100000-byte package is summed for real, so its checksum field is not the no-check marker.
  EXPECT_NE(info.trailer.checksum, kChecksumMarker);
  EXPECT_EQ(ExtractAll(dir / "signed.exe").files["a.txt"], input.files[0].data);
}

TEST(PackWriteRoundTrip, TwoBuildsDifferOnlyInTheScrambledTokens) {
  TempDir dir;
  WriteAll(dir / "stub.exe", FakeStub());
  std::string out[2];
  TGFileInfo info[2];
  for (int i = 0; i < 2; ++i) {
    TPackInput input;
    std::string err;
    ASSERT_TRUE(BuildList({"http://u", "d.info", "A.exe", ScrambleToken("same-token"), "0"}, input.settingsBlock, err));
    input.stubPath = dir / "stub.exe";
    input.files = {Generated("a.txt", TextData(1500000, 13)), Generated("b.bin", RandomData(5000, 14))};
    TPackReport report;
    // Build 0 uses SerialFor and build 1 uses TwoThreads, so any difference caused by the order of
    // compression would show in the comparison.
    ASSERT_TRUE(WritePackage(input, dir / ("s" + std::to_string(i) + ".exe"), i ? TwoThreads : SerialFor, report, err));
    out[i] = ReadAll(report.parts[0]);
    info[i].Create(report.parts[0]);
  }
  // The tokens differ (random padding and keys, so even their lengths may) ...
  EXPECT_NE(info[0].UpdateToken(false), info[1].UpdateToken(false));
  // UpdateToken(true) gives the decoded token, which matches. The scrambled forms do not, and nor
  // do the settings blocks until item 3 is blanked.
  EXPECT_EQ(info[0].UpdateToken(true), info[1].UpdateToken(true));
  EXPECT_EQ(SUB::SetItem(info[0].settingsBlock, 3, ""), SUB::SetItem(info[1].settingsBlock, 3, ""));
  // ... and nothing else: the stub (its package-end field aside), the file table and the
  // trailer (its checksum and seal aside) are the same bytes, whichever pool compressed them.
  auto parts = [](const std::string& b, const TGFileInfo& fi) {
    // Masks the stub's 8-byte package-end field, then the 4 bytes at trailer offsets 16 and 24.
    // The stub and the table are joined with '#'.
    std::string stub = b.substr(0, 0x600);
    stub.replace(0xF8, 8, 8, '-');
    std::string table = b.substr(fi.trailer.headerOffset);
    table.replace(table.size() - kTrailerSize + 16, 4, 4, '-');
    table.replace(table.size() - kTrailerSize + 24, 4, 4, '-');
    return stub + "#" + table;
  };
  EXPECT_TRUE(parts(out[0], info[0]) == parts(out[1], info[1]));
}

TEST(PackWriteErrors, BadInputsAreRefusedAndNothingIsLeft) {
  TempDir dir;
  WriteAll(dir / "notstub.exe", std::string(0x400, 'x'));
  std::string prepared = FakeStub();
  // A nonzero byte at 0xFC is part of the package-end field, which a fresh stub must have at zero.
  prepared[0xFC] = 1;  // package-end field in use: a built setup, not a stub
  WriteAll(dir / "used.exe", prepared);
  WriteAll(dir / "stub.exe", FakeStub());
  struct Case {
    const char* what;
    std::string stub;
    uint64_t partSize;
    const char* expect;
  } cases[] = {
      {"not an image", dir / "notstub.exe", 0, "not a Melvox stub"},
      {"bytes 0xF8..0xFF in use", dir / "used.exe", 0, "0xF8"},
      {"missing stub", dir / "none.exe", 0, "cannot open"},
      {"part smaller than the blocks", dir / "stub.exe", 1000, "too small"},
      {"part without room for one entry header", dir / "stub.exe", 0x600 + 200, "too small"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPackInput input = BaseInput();
    input.stubPath = c.stub;
    input.partSize = c.partSize;
    input.files = {Generated("a-rather-long-name-for-the-entry-header.txt", TextData(5000, 15))};
    TPackReport report;
    std::string err;
    EXPECT_FALSE(WritePackage(input, dir / "setup.exe", SerialFor, report, err));
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    EXPECT_FALSE(report.writeFailed);
    EXPECT_EQ(ReadAll(dir / "setup.exe"), "");
    EXPECT_EQ(ReadAll(dir / "setup.exe.tmp-melvox-pack"), "");
  }
}

TEST(PackWriteErrors, AFailedBuildKeepsTheEarlierPackage) {
  TempDir dir;
  WriteAll(dir / "stub.exe", FakeStub());
  TPackInput input = BaseInput();
  input.stubPath = dir / "stub.exe";
  input.files = {Generated("a.txt", "hello")};
  TPackReport report;
  std::string err;
  ASSERT_TRUE(WritePackage(input, dir / "setup.exe", SerialFor, report, err)) << err;
  std::string good = ReadAll(dir / "setup.exe");
  TPackFile gone;
  gone.name = "gone.txt";
  gone.source = dir / "missing.txt";
  gone.size = 10;
  input.files.push_back(gone);
  // The added entry's source does not exist, so the second build fails, names the file and leaves
  // the earlier setup.exe byte for byte.
  EXPECT_FALSE(WritePackage(input, dir / "setup.exe", SerialFor, report, err));
  EXPECT_NE(err.find("missing.txt"), std::string::npos) << err;
  EXPECT_TRUE(ReadAll(dir / "setup.exe") == good);
}

TEST(PackWriteErrors, TheOutputNeverReplacesAnInput) {
  TempDir dir;
  WriteAll(dir / "stub.exe", FakeStub());
  WriteAll(dir / "setup.exe.002", "an input that happens to be named like a part");
  TPackFile f;
  f.name = "a.txt";
  f.source = dir / "setup.exe.002";
  f.size = ReadAll(f.source).size();
  struct Case {
    const char* what;
    std::string out;
  } cases[] = {{"the stub", dir / "stub.exe"}, {"a part name", dir / "setup.exe"},
               {"through another spelling", dir / "./stub.exe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPackInput input = BaseInput();
    input.stubPath = dir / "stub.exe";
    input.files = {f};
    TPackReport report;
    std::string err;
    EXPECT_FALSE(WritePackage(input, c.out, SerialFor, report, err));
    EXPECT_NE(err.find("would overwrite"), std::string::npos) << err;
  }
  // After all three refusals the stub is unchanged.
  EXPECT_EQ(ReadAll(dir / "stub.exe"), FakeStub());
}

TEST(PackWriteRoundTrip, AFileLargerThanOneEntryContinuesInFurtherEntries) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "compressed");
    TempDir dir;
    TPackInput input = BaseInput();
    // Caps each entry's payload at 100000 bytes. The 250000 random bytes alone cannot compress
    // under 100000 per entry, so big.bin needs at least three entries.
    input.maxEntryPayload = 100000;
    std::string data = TextData(1500000, 19) + RandomData(250000, 20);
    input.files = {Generated("big.bin", data, stored), Generated("after.txt", "after")};
    TPackReport report;
    std::string err;
    ASSERT_TRUE(WritePackage(input, dir / "setup.exe", TwoThreads, report, err)) << err;
    std::vector<TPartInfo> parts;
    ASSERT_TRUE(VerifyPackage(dir / "setup.exe", parts));
    ASSERT_EQ(parts.size(), 1u);
    size_t pieces = 0;
    for (const auto& e : parts[0].entries) {
      EXPECT_LE(static_cast<uint64_t>(e.length < 0 ? -static_cast<int64_t>(e.length) : e.length), 100000u);
      pieces += e.name == "big.bin";
    }
    EXPECT_GE(pieces, 3u);
    Extracted x = ExtractAll(dir / "setup.exe");
    EXPECT_TRUE(x.files["big.bin"] == data);
    EXPECT_EQ(x.files["after.txt"], "after");
  }
}

TEST(PackWriteRoundTrip, APartOverFiftyMegabytesCarriesTheNoCheckMarker) {
  // The stub never sums files that large; the builder writes the marker it compares with.
  TempDir dir;
  TPackInput input = BaseInput();
  // 51 MiB of random data takes the one part above the fifty-megabyte threshold.
  input.files = {Generated("big.bin", RandomData(51 << 20, 18))};
  TPackReport report;
  std::string err;
  ASSERT_TRUE(WritePackage(input, dir / "setup.exe", TwoThreads, report, err)) << err;
  TGFileInfo info(dir / "setup.exe");
  EXPECT_EQ(info.trailer.checksum, kChecksumMarker);
  std::vector<TPartInfo> parts;
  EXPECT_TRUE(VerifyPackage(dir / "setup.exe", parts));
}

TEST(PackWriteVerify, DamageIsFound) {
  TempDir dir;
  TPackInput input = BaseInput();
  input.files = {Generated("a.txt", TextData(20000, 16)), Generated("b.bin", RandomData(20000, 17))};
  // 12000-byte parts split the two 20000-byte files over at least two parts.
  input.partSize = 12000;
  TPackReport report;
  std::string err;
  ASSERT_TRUE(WritePackage(input, dir / "setup.exe", SerialFor, report, err)) << err;
  ASSERT_GE(report.parts.size(), 2u);
  std::vector<TPartInfo> parts;
  ASSERT_TRUE(VerifyPackage(dir / "setup.exe", parts));

  std::string part2 = ReadAll(report.parts[1]);
  std::string flipped = part2;
  // Flipping one bit in the middle of part 2 must fail that part's checksum.
  flipped[part2.size() / 2] ^= 0x10;
  WriteAll(report.parts[1], flipped);
  EXPECT_FALSE(VerifyPackage(dir / "setup.exe", parts));
  EXPECT_FALSE(parts[1].checksumOk);

  // With part 2 removed, its report names it as missing.
  std::remove(report.parts[1].c_str());
  EXPECT_FALSE(VerifyPackage(dir / "setup.exe", parts));
  EXPECT_NE(parts[1].problems[0].find("missing"), std::string::npos);

  // A damaged zlib stream under the "no check" marker is still caught by inflating.
  WriteAll(report.parts[1], part2);
  std::string first = ReadAll(report.parts[0]);
  TGFileInfo info(report.parts[0]);
  size_t entry = info.trailer.headerOffset;
  // Skips the 4-byte length word and changes a byte 40 bytes into the first entry's zlib stream.
  first[entry + 4 + 40] ^= 0xFF;
  const size_t trailer = first.size() - kTrailerSize;
  TTrailer t;  // the marker, sealed as the builder seals it
  std::memcpy(&t, &first[trailer], sizeof t);
  t.checksum = kChecksumMarker;
  // Reseals the trailer with the marker over the bytes before it. The checksum is then skipped and
  // reported as good, so only inflating the entry can find the damage.
  SealTrailer(t, reinterpret_cast<const uint8_t*>(first.data()), trailer);
  first.replace(trailer, kTrailerSize, reinterpret_cast<const char*>(&t), sizeof t);
  WriteAll(report.parts[0], first);
  EXPECT_FALSE(VerifyPackage(dir / "setup.exe", parts));
  EXPECT_TRUE(parts[0].checksumOk);
  ASSERT_FALSE(parts[0].entries.empty());
  EXPECT_FALSE(parts[0].entries[0].ok);
}

}  // namespace
