#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "package/PackX.h"
#include "fixture_bytes.h"

namespace {

void AddBlock(Bytes& b, const std::string& s) {
  Add32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

struct Fixture {
  bool image = false;      // start with a stub-like image ("MZ" at 0, "PE" at 0x100)
  uint8_t blockCount = 2;
  std::string lang = "\x02" "English\x01s0=Setup\x01\x02";
  std::string settings = "|http://example.test/upd|app.2.info|Agent.exe|TOKEN|1|";
  std::string download = "|http://example.test/dl|setup.exe|1|DTOKEN|12345|";
  uint32_t trailerLength = kTrailerSize;
  size_t signature = 0;    // bytes appended after the package (with the end field set)
  uint8_t flags = 0;
};

Bytes Build(const Fixture& fx, size_t* packageEnd = nullptr) {
  Bytes b;
  if (fx.image) {
    b.assign(0x400, 0xCC);
    b[0] = 'M'; b[1] = 'Z';
    std::memset(&b[0xF8], 0, 8);
    b[0x100] = 'P'; b[0x101] = 'E'; b[0x102] = 0; b[0x103] = 0;
  }
  uint32_t headerOffset = static_cast<uint32_t>(b.size());
  AddBlock(b, fx.lang);
  AddBlock(b, fx.settings);
  if (fx.blockCount >= 3) AddBlock(b, fx.download);
  // one stored entry, so that the package has a body
  Add32(b, static_cast<uint32_t>(-5));
  for (char c : std::string("hello")) b.push_back(static_cast<uint8_t>(c));
  Bytes t(kTrailerSize, 0);
  t[0] = 1;
  t[1] = fx.blockCount;
  Put32(t, 4, headerOffset);
  Put32(t, 8, 1);
  Put32(t, 12, kPackageMagic);
  Put32(t, 16, kChecksumMarker);
  for (int i = 0; i < kSpaceTableEntries; ++i) Put32(t, 28 + 4 * i, 1000 + i);
  t[65] = fx.flags;
  t[66] = 1; t[67] = 0; t[68] = 1; t[69] = 1;
  Put32(t, 70, fx.trailerLength);
  b.insert(b.end(), t.begin(), t.end());
  if (packageEnd) *packageEnd = b.size();
  if (fx.signature) {
    uint64_t end = b.size();
    Put32(b, 0xF8, static_cast<uint32_t>(end >> 32));
    Put32(b, 0xFC, static_cast<uint32_t>(end));
    b.insert(b.end(), fx.signature, 0x5A);
  }
  return b;
}

class TempFile {
public:
  explicit TempFile(const Bytes& b) {
    static int n = 0;
    path_ = "/tmp/melvox-packx-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

TEST(TGFileInfo, ReadsTrailerAndBlocksFromEndOfFile) {
  Fixture fx;
  fx.blockCount = 3;
  fx.flags = kFlagTempNotice | kFlagActivityBar | kFlagAgentLog;
  TempFile f(Build(fx));
  TGFileInfo info(f.path());
  ASSERT_TRUE(info.HasPackage());
  EXPECT_EQ(info.langBlock, fx.lang);
  EXPECT_EQ(info.settingsBlock, fx.settings);
  EXPECT_EQ(info.downloadBlock, fx.download);
  EXPECT_EQ(info.UpdateLocation(), "http://example.test/upd");
  EXPECT_EQ(info.InfoFileName(), "app.2.info");
  EXPECT_EQ(info.OriginalFileName(), "app.original");
  EXPECT_EQ(info.AgentExeName(), "Agent.exe");
  EXPECT_EQ(info.UpdateToken(false), "TOKEN");
  EXPECT_TRUE(info.IsSilent());
  EXPECT_EQ(info.DownloadSource(), "http://example.test/dl");
  EXPECT_EQ(info.DownloadFileName(), "setup.exe");
  EXPECT_TRUE(info.NoLocalCopy());
  EXPECT_EQ(info.DownloadSize(), "12345");
  EXPECT_TRUE(info.ShowTempNotice());
  EXPECT_FALSE(info.HasNextPart());
  EXPECT_FALSE(info.SpanViaTempCopy());
  EXPECT_TRUE(info.ShowActivityBar());
  EXPECT_TRUE(info.AgentLogFlag());
  EXPECT_TRUE(info.IsInternetSetup());
  EXPECT_FALSE(info.AskBeforeDownload());
  EXPECT_TRUE(info.CreateAgentCopy());
  EXPECT_TRUE(info.IsAutoUpdateProg());
  // The header offset now points at the first file entry.
  size_t blocks = 4 + fx.lang.size() + 4 + fx.settings.size() + 4 + fx.download.size();
  EXPECT_EQ(info.trailer.headerOffset, blocks);
}

TEST(TGFileInfo, SignedImageReadsLikeUnsigned) {
  Fixture fx;
  fx.image = true;
  TempFile plain(Build(fx));
  fx.signature = 6136;
  TempFile signedFile(Build(fx));
  TGFileInfo a(plain.path()), b(signedFile.path());
  ASSERT_TRUE(a.HasPackage());
  ASSERT_TRUE(b.HasPackage());
  EXPECT_EQ(0, std::memcmp(&a.trailer, &b.trailer, sizeof a.trailer));
  EXPECT_EQ(a.settingsBlock, b.settingsBlock);
}

TEST(TGFileInfo, PackageEndFieldIgnoredOutsideImages) {
  // Without "PE" at 0x100 the field is not read: the signature bytes hide the trailer.
  Fixture fx;
  fx.image = true;
  fx.signature = 100;
  Bytes b = Build(fx);
  b[0x100] = 'X';
  TempFile f(b);
  EXPECT_FALSE(TGFileInfo(f.path()).HasPackage());
}

TEST(TGFileInfo, OldPackageWithBlockCountZeroHasNoDownloadBlock) {
  Fixture fx;
  fx.blockCount = 0;
  TempFile f(Build(fx));
  TGFileInfo info(f.path());
  ASSERT_TRUE(info.HasPackage());
  EXPECT_EQ(info.trailer.headerBlockCount, 2);
  EXPECT_EQ(info.settingsBlock, fx.settings);
  EXPECT_TRUE(info.downloadBlock.empty());
}

TEST(TGFileInfo, ShortTrailerFillsOnlyWhatItHas) {
  // A trailer length of 20 reads 16 bytes: through the magic, checksum left zero.
  Fixture fx;
  fx.trailerLength = 20;
  Bytes b = Build(fx);
  TempFile f(b);
  TTrailer t;
  FILE* h = fopen(f.path().c_str(), "rb");
  ReadTrailer(h, t);
  fclose(h);
  EXPECT_EQ(t.trailerLength, 20u);
  EXPECT_EQ(t.checksum, 0u);
  for (uint32_t v : t.space) EXPECT_EQ(v, 0u);
  // The record starts 20 bytes before the end: inside the space table of the real one.
  EXPECT_EQ(t.format, b[b.size() - 20]);
}

TEST(TGFileInfo, DamagedFilesGiveEmptyDescriptor) {
  Fixture fx;
  Bytes good = Build(fx);
  struct Case { const char* what; Bytes bytes; };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}});
  cases.push_back({"three bytes", {1, 2, 3}});
  Bytes huge = good;
  Put32(huge, huge.size() - 4, 0xFFFFFFF0u);  // trailer length past the start of the file
  cases.push_back({"trailer length too large", huge});
  Bytes magic = good;
  magic[magic.size() - kTrailerSize + 12] ^= 0xFF;
  cases.push_back({"wrong magic", magic});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.bytes);
    TGFileInfo info(f.path());
    EXPECT_FALSE(info.HasPackage());
    EXPECT_TRUE(info.settingsBlock.empty());
    EXPECT_EQ(info.AgentExeName(), "");
    EXPECT_EQ(info.SpaceRequiredForCluster(4096), info.trailer.space[4]);
  }
  EXPECT_FALSE(TGFileInfo("/nonexistent/melvox/file").HasPackage());
}

TEST(TGFileInfo, WrongMagicKeepsTheFlagBytes) {
  Fixture fx;
  fx.flags = kFlagNextPart;
  Bytes b = Build(fx);
  b[b.size() - kTrailerSize + 12] ^= 0xFF;
  TempFile f(b);
  TGFileInfo info(f.path());
  EXPECT_FALSE(info.HasPackage());
  EXPECT_TRUE(info.HasNextPart());
  EXPECT_TRUE(info.langBlock.empty());
}

// A block length that runs past the trailer is damage: no memory is reserved for it and
// nothing of it (nor of a later block) is read; the extraction reports the damage.
TEST(TGFileInfo, BlockLengthPastTheTrailerReadsNothing) {
  Fixture fx;
  const Bytes good = Build(fx);
  for (uint32_t len : {0x7FFFFFF0u, 0xFFFFFFFFu, static_cast<uint32_t>(good.size() - 4 - kTrailerSize + 1)}) {
    SCOPED_TRACE(len);
    Bytes b = good;
    Put32(b, 0, len);  // the language block's length
    TempFile f(b);
    TGFileInfo info(f.path());
    ASSERT_TRUE(info.HasPackage());
    EXPECT_TRUE(info.langBlock.empty());
    EXPECT_TRUE(info.settingsBlock.empty());
  }
}

TEST(TGFileInfo, SpaceRequiredPerClusterSize) {
  Fixture fx;
  TempFile f(Build(fx));
  TGFileInfo info(f.path());
  struct Case { int64_t cluster; uint32_t space; };
  const Case cases[] = {{0, 1000},    {256, 1000},  {511, 1000},    {512, 1001},  {1024, 1002},
                        {4095, 1003}, {4096, 1004}, {32768, 1007},  {65536, 1008}, {1 << 20, 1008}};
  for (const auto& c : cases) EXPECT_EQ(info.SpaceRequiredForCluster(c.cluster), c.space) << c.cluster;
}

// The checksum walk, written out the long way over the same rules, for comparison.
uint32_t ReferenceSum(const Bytes& b, int64_t span, size_t start) {
  uint32_t sum = 0;
  size_t pos = start;
  for (;;) {
    size_t got = std::min<size_t>(4096, b.size() - pos);
    for (size_t i = 0; i + 4 <= got; i += 4) {
      span -= 4;
      uint32_t w = b[pos + i] | b[pos + i + 1] << 8 | b[pos + i + 2] << 16 |
                   static_cast<uint32_t>(b[pos + i + 3]) << 24;
      if (span > 4) sum += w;
    }
    if (span > 4) sum += kChecksumMarker;
    pos += got;
    if (got < 4096) break;
  }
  return sum;
}

TEST(PackageChecksum, SumsWordsUpToTheTrailer) {
  Fixture fx;
  fx.settings = std::string(9000, 'x');  // more than two blocks
  Bytes b = Build(fx);
  TempFile f(b);
  uint32_t got = PackageChecksum(f.path(), kTrailerSize);
  EXPECT_EQ(got, ReferenceSum(b, static_cast<int64_t>(b.size()) - kTrailerSize, 0));
  // Changing a byte in the body changes the sum; changing the trailer does not.
  Bytes body = b;
  body[100] ^= 1;
  TempFile f2(body);
  EXPECT_NE(PackageChecksum(f2.path(), kTrailerSize), got);
  Bytes tail = b;
  tail[tail.size() - 10] ^= 1;
  TempFile f3(tail);
  EXPECT_EQ(PackageChecksum(f3.path(), kTrailerSize), got);
}

TEST(PackageChecksum, SkipsTheFirst512BytesOfASignedImage) {
  Fixture fx;
  fx.image = true;
  fx.signature = 3000;
  size_t end = 0;
  Bytes b = Build(fx, &end);
  TempFile f(b);
  uint32_t got = PackageChecksum(f.path(), kTrailerSize);
  EXPECT_EQ(got, ReferenceSum(b, static_cast<int64_t>(end) - kTrailerSize - 512, 512));
  // The first 512 bytes (with the field) are not summed; the signature is not either.
  Bytes changed = b;
  changed[10] ^= 0xFF;
  changed[b.size() - 1] ^= 0xFF;
  TempFile f2(changed);
  EXPECT_EQ(PackageChecksum(f2.path(), kTrailerSize), got);
}

TEST(PackageChecksum, MarkerRules) {
  EXPECT_TRUE(ChecksumMatches(5, 5));
  EXPECT_TRUE(ChecksumMatches(kChecksumMarker, 5));
  EXPECT_TRUE(ChecksumMatches(5, kChecksumMarker));
  EXPECT_FALSE(ChecksumMatches(5, 6));
}

TEST(PackageChecksum, LargeFilesAreNeverSummed) {
  std::string path = "/tmp/melvox-packx-large-" + std::to_string(getpid());
  {
    std::ofstream o(path, std::ios::binary);
    o.seekp(kChecksumSizeLimit);  // one byte over the limit, sparse
    o.put('x');
  }
  EXPECT_EQ(PackageChecksum(path, kTrailerSize), kChecksumMarker);
  std::remove(path.c_str());
}

TEST(Unscramble, RoundTripAndDamage) {
  for (const std::string& token : {std::string("A"), std::string("secret-token-42"), std::string(200, 'z')}) {
    std::string s1 = ScrambleToken(token), s2 = ScrambleToken(token);
    EXPECT_NE(s1, s2);  // random padding and keys
    EXPECT_EQ(Unscramble(s1), token);
    EXPECT_EQ(Unscramble(s2), token);
  }
  std::string good = ScrambleToken("secret");
  std::string flipped = good;
  flipped[8] = flipped[8] == 'b' ? 'c' : 'b';  // one hex digit changed: the check byte fails
  std::string badCheck = good;
  size_t checkAt = good.size() - 4;            // the check byte's two digits
  badCheck[checkAt] = badCheck[checkAt] == 'b' ? 'c' : 'b';
  const std::string cases[] = {flipped, badCheck, good.substr(0, 8) /* four bytes */, "", "zz",
                               std::string(good.size(), '!')};
  for (const auto& c : cases) {
    std::string r = Unscramble(c);
    EXPECT_NE(r, "secret") << c;
    int64_t n = -1;
    ASSERT_NO_THROW(n = std::stoll(r)) << r;  // the default is a random number
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 99998);
  }
}

// Two tokens match only when both decode to the same text, whatever their padding and
// keys; a token of either side that cannot be decoded (or holds nothing) never matches,
// not even the same damaged text on both sides.
TEST(Unscramble, SameTokenPairs) {
  const std::string a1 = ScrambleToken("product-7"), a2 = ScrambleToken("product-7");
  const std::string b = ScrambleToken("product-8"), empty = ScrambleToken("");
  std::string damaged = a1;
  damaged[8] = damaged[8] == 'b' ? 'c' : 'b';
  struct Case { const char* name; std::string x, y; bool same; };
  const Case cases[] = {
      {"same token, other scramble", a1, a2, true},
      {"same text", a1, a1, true},
      {"other token", a1, b, false},
      {"damaged and good", damaged, a1, false},
      {"good and damaged", a1, damaged, false},
      {"the same damaged text", damaged, damaged, false},
      {"no token on either side", "", "", false},
      {"not hex", "zz", "zz", false},
      {"decodes to nothing", empty, empty, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameToken(c.x, c.y), c.same);
    TGFileInfo p, q;
    p.settingsBlock = "|loc|x.info|Agent.exe|" + c.x + "|0|";
    q.settingsBlock = "|loc|x.info|Agent.exe|" + c.y + "|0|";
    p.downloadBlock = "|http://h|s.exe|0|" + c.x + "|1|";
    q.downloadBlock = "|http://h|s.exe|0|" + c.y + "|1|";
    EXPECT_EQ(p.SameUpdateToken(q), c.same);
    EXPECT_EQ(p.SameDownloadToken(q), c.same);
  }
  EXPECT_TRUE(TokenIs(a2, "product-7"));
  EXPECT_FALSE(TokenIs(damaged, Unscramble(damaged)));  // the stand-in is no token
  EXPECT_FALSE(TokenIs(empty, ""));
}

TEST(Unscramble, KnownBytes) {
  // B1=0x10, P=2, Q=1, pad 2, "Hi", check, Bn=0x10 -> key 0: bytes stay as they are.
  const uint8_t raw[] = {0x10, 2, 1, 0xAA, 0xBB, 'H', 'i', 0, 0x10};
  uint8_t check = 0;
  for (size_t i = 0; i < sizeof raw; ++i)
    if (i != sizeof raw - 2) check = static_cast<uint8_t>(check + raw[i]);
  std::string text;
  char hex[3];
  for (size_t i = 0; i < sizeof raw; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", i == sizeof raw - 2 ? check : raw[i]);
    text += static_cast<char>(hex[0] + 50);
    text += static_cast<char>(hex[1] + 50);
  }
  EXPECT_EQ(Unscramble(text), "Hi");
}

}  // namespace
