// The extractor over real package files on disk: part names, entry names, streaming
// inflate, split parts with prompts, checksums, damage and hostile input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder/PackWrite.h"
#include "package/UnPack.h"
#include "setup/StubSetup.h"
#include "fixture_bytes.h"

namespace fs = std::filesystem;

namespace {

void AddBytes(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

void Put32u(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

std::string Deflate(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            s.size(), 6);
  out.resize(n);
  return out;
}

struct Entry {
  std::string header;  // "|name|date|"
  std::string data;
  bool stored = false;
  std::string raw;     // when set: the payload as written, header and data ignored
  int32_t forcedLength = 0;  // when non-zero: the length field as written
  bool zero = false;         // an empty entry: length 0, no payload
};

const std::string kLang = "\x02" "English\x01s1=Unpacking\x02";
const std::string kSettings = "|u|app.info|Agent.exe|T|0|";

struct Part {
  std::vector<Entry> entries;
  bool image = false;
  bool nextPart = false;
  bool realChecksum = false;
  uint32_t checksum = kChecksumMarker;
};

// A part file: [image] language and settings blocks, entries, trailer.
Bytes BuildPart(const Part& p) {
  Bytes b;
  if (p.image) {
    b.assign(0x400, 0xCC);
    b[0] = 'M'; b[1] = 'Z';
    std::memset(&b[0xF8], 0, 8);
    b[0x100] = 'P'; b[0x101] = 'E';
  }
  uint32_t headerOffset = static_cast<uint32_t>(b.size());
  Add32(b, kLang.size()); AddBytes(b, kLang);
  Add32(b, kSettings.size()); AddBytes(b, kSettings);
  for (const Entry& e : p.entries) {
    if (e.zero) {
      Add32(b, 0);
      continue;
    }
    std::string payload = e.raw;
    int32_t len;
    if (e.raw.empty()) {
      std::string plain = e.header + std::string(1, '\0') + e.data;
      payload = e.stored ? plain : Deflate(plain);
      len = e.stored ? -static_cast<int32_t>(payload.size()) : static_cast<int32_t>(payload.size());
    } else {
      len = static_cast<int32_t>(payload.size());
    }
    if (e.forcedLength) len = e.forcedLength;
    Add32(b, static_cast<uint32_t>(len));
    AddBytes(b, payload);
  }
  Bytes t(kTrailerSize, 0);
  t[0] = 1; t[1] = 2;
  Put32(t, 4, headerOffset);
  Put32(t, 8, static_cast<uint32_t>(p.entries.size()));
  Put32(t, 12, kPackageMagic);
  Put32(t, 16, p.checksum);
  t[65] = p.nextPart ? kFlagNextPart : 0;
  Put32(t, 70, kTrailerSize);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A host that writes real files under a scratch folder ("\" becomes "/") and records
// every path it is asked to open, prompt and message.
class TestHost : public TUnpackHost {
public:
  std::vector<std::string> opened, prompts, messages, traces;
  std::function<bool(int, const std::string&)> onAsk = [](int, const std::string&) { return false; };
  int steps = 0;
  int agentCopies = 0;

  static std::string Native(std::string p) {
    for (char& c : p) if (c == '\\') c = '/';
    return p;
  }
  bool FileExists(const std::string& path) override { return fs::exists(Native(path)); }
  bool CreateFolder(const std::string& folder) override {
    std::error_code ec;
    fs::create_directories(Native(folder), ec);
    return !ec;
  }
  bool OpenOutput(const std::string& path, bool append) override {
    opened.push_back(append ? path + " (continued)" : path);
    std::string p = Native(path);
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    // As on Windows: a new file is created new, never one that is there already.
    out_ = fopen(p.c_str(), append ? "r+b" : "wbx");
    if (!out_) lastError = static_cast<uint32_t>(errno);
    if (out_ && append) fseek(out_, 0, SEEK_END);
    return out_ != nullptr;
  }
  uint32_t LastWriteError() override { return lastError; }
  bool WriteOutput(const uint8_t* d, size_t n) override {
    maxChunk = std::max(maxChunk, n);
    return fwrite(d, 1, n, out_) == n;
  }
  void CloseOutput(uint32_t date, bool complete) override {
    fclose(out_);
    out_ = nullptr;
    if (complete && date) lastDate = date;
  }
  void DiscardOutput(const std::string& path) override { fs::remove(Native(path)); }
  int64_t FileSize(const std::string&) override { return 0; }
  void Progress(int event, int) override { if (event == 1) ++steps; }
  bool AskForPart(int part, const std::string& path) override {
    prompts.push_back(std::to_string(part) + ":" + path);
    return onAsk(part, path);
  }
  void FolderError(const std::string& f) override { messages.push_back("folder " + f); }
  void WriteError(const std::string& p, int64_t) override { messages.push_back("write " + p); }
  void RefusedName(const std::string& n) override { messages.push_back("refused " + n); }
  void WriteAgentCopy(const std::string&, const std::string&, int64_t) override { ++agentCopies; }
  void Trace(const std::string& line) override { traces.push_back(line); }
  uint64_t NowMs() override { return 0; }

  size_t maxChunk = 0;
  uint32_t lastDate = 0;
  uint32_t lastError = 0;  // errno here: the host's own code travels

private:
  FILE* out_ = nullptr;
};

class UnpackTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("melvox-unpack-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = (dir_ / "target").string();
    ResetUnpackFailureCount();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  TExtractResult Run(const std::string& pkg, bool force = false, const std::string& agent = "") {
    return ExtractPackageWith(host_, pkg, target_, agent, force);
  }
  // Every file below the scratch folder that is not a package part must lie in the target.
  void ExpectNothingOutsideTarget() {
    for (auto& e : fs::recursive_directory_iterator(dir_)) {
      if (!e.is_regular_file()) continue;
      std::string p = e.path().string();
      if (p.rfind(target_ + "/", 0) == 0) continue;
      EXPECT_NE(e.path().filename().string().find("setup"), std::string::npos) << p;
    }
  }

  fs::path dir_;
  std::string target_;
  TestHost host_;
};

TEST(UnpackNames, PartNames) {
  struct { const char* path; const char* base; } cases[] = {
      {"D:\\setup.exe.001", "D:\\setup.exe"},
      {"D:\\setup.001x", "D:\\setup.001x"},
      {"D:\\a.001\\setup.exe", "D:\\a.001\\setup.exe"},
      {"x.001.001", "x.001"},
  };
  for (auto& c : cases) EXPECT_EQ(PartBaseName(c.path), c.base) << c.path;
  EXPECT_EQ(PartName("D:\\setup.exe", 2), "D:\\setup.exe.002");
  EXPECT_EQ(PartName("b", 1000), "b.1000");
}

TEST(UnpackNames, HostileNamesAreRefused) {
  const char* refused[] = {"", "..\\evil.exe", "../evil.exe", "a\\..\\..\\evil", "\\rooted",
                           "/rooted", "C:\\Windows\\x.dll", "C:x", "\\\\server\\share\\x",
                           "file.txt:stream", "nul", "sub\\CON.txt", "com1", "LPT9.log",
                           "dir\\.", "a\\\\b", "...", "trail.", "trail ", "tab\there", "q?x"};
  for (const char* n : refused) EXPECT_FALSE(IsSafeEntryName(n)) << n;
  const char* fine[] = {"Engine.exe", "bin\\app.exe", "bin/app.exe", "a.b.c", "console.txt",
                        "..x", "com10", "nul_not", "My Files\\read me.txt"};
  for (const char* n : fine) EXPECT_TRUE(IsSafeEntryName(n)) << n;
}

TEST(UnpackNames, EntryHeader) {
  TEntryHeader h = ParseEntryHeader("|Engine.exe* /S|1129757409|");
  EXPECT_EQ(h.name, "Engine.exe");
  EXPECT_EQ(h.engineEntry, "Engine.exe* /S");
  EXPECT_EQ(h.dosDate, 1129757409u);
  h = ParseEntryHeader("|data\\a.txt|x|");
  EXPECT_EQ(h.name, "data\\a.txt");
  EXPECT_EQ(h.dosDate, 0u);
  EXPECT_TRUE(h.engineEntry.empty());
  // A "*" outside the name item marks nothing: the program started is always the name.
  h = ParseEntryHeader("|a.txt|0*..\\..\\evil.exe|");
  EXPECT_EQ(h.name, "a.txt");
  EXPECT_TRUE(h.engineEntry.empty());
}

TEST_F(UnpackTest, ExtractsCompressedAndStoredEntriesWithEngine) {
  std::string big(300000, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng() % 7);  // compressible, several chunks
  Part p;
  p.image = true;
  p.entries = {{"|Engine.exe* /S|1129757409|", "MZengine"},
               {"|data\\big.bin|0|", big},
               {"|data\\stored.txt|0|", "as is", true}};
  Entry empty;  // L = 0 writes nothing
  empty.zero = true;
  p.entries.push_back(empty);
  WriteFile(Path("setup.exe"), BuildPart(p));
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_TRUE(r.checksumOk);
  EXPECT_FALSE(r.damaged) << r.damage;
  EXPECT_EQ(r.engineEntry, "Engine.exe* /S");
  EXPECT_EQ(ReadFile(target_ + "/Engine.exe"), "MZengine");
  EXPECT_EQ(ReadFile(target_ + "/data/big.bin"), big);
  EXPECT_EQ(ReadFile(target_ + "/data/stored.txt"), "as is");
  EXPECT_EQ(host_.steps, 3);
  EXPECT_LE(host_.maxChunk, kInflateChunk);  // written as a stream, never as a whole
  EXPECT_EQ(host_.traces.front(), "FileInfo.FilesCount=4");
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(UnpackTest, HostileNamesWriteNothingAndWarnOnce) {
  Part p;
  p.entries = {{"|..\\..\\evil.txt|0|", "x"}, {"|C:\\evil.txt|0|", "x"},
               {"|\\\\host\\s\\evil.txt|0|", "x"}, {"|..\\Engine.exe*|0|", "x"},
               {"|good.txt|0|", "ok"}};
  WriteFile(Path("setup.exe"), BuildPart(p));
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_EQ(r.refused, 4);
  EXPECT_TRUE(r.engineEntry.empty());  // a refused engine is never started
  EXPECT_EQ(host_.opened, std::vector<std::string>{target_ + "\\good.txt"});
  EXPECT_EQ(host_.messages, std::vector<std::string>{"refused ..\\..\\evil.txt"});
  ExpectNothingOutsideTarget();
}

TEST_F(UnpackTest, DamagedStreamStopsAndLeavesNoHalfFile) {
  std::string data(200000, 'z');
  for (size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<char>(i * 7);
  std::string comp = Deflate("|" "victim.bin|0|" + std::string(1, '\0') + data);
  std::string flipped = comp;
  flipped[flipped.size() - 2] ^= 0x40;  // the Adler-32 check no longer matches
  std::string cut = comp.substr(0, comp.size() / 2);
  struct { const char* what; std::string raw; } cases[] = {
      {"flipped check", flipped}, {"cut short", cut}, {"not zlib", std::string(100, 'q')},
      {"trailing bytes", comp + "xx"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Part p;
    p.entries = {{"|Engine.exe|0|", "e"}};
    p.entries.push_back({"", "", false, c.raw});
    p.entries.push_back({"|after.txt|0|", "never"});
    WriteFile(Path("setup.exe"), BuildPart(p));
    fs::remove_all(target_);
    TExtractResult r = Run(Path("setup.exe"));
    EXPECT_TRUE(r.damaged);
    EXPECT_FALSE(r.damage.empty());
    EXPECT_TRUE(r.engineEntry.empty());
    EXPECT_FALSE(fs::exists(target_ + "/victim.bin"));
    EXPECT_FALSE(fs::exists(target_ + "/after.txt"));
  }
}

TEST_F(UnpackTest, EntryLongerThanThePartIsDamage) {
  Part p;
  p.entries = {{"|a.txt|0|", "a"}, {"|b.txt|0|", "b"}};
  p.entries[1].forcedLength = 0x7FFFFF00;
  WriteFile(Path("setup.exe"), BuildPart(p));
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_TRUE(r.damaged);
  EXPECT_EQ(ReadFile(target_ + "/a.txt"), "a");
}

TEST_F(UnpackTest, SplitPartsAppendAndPromptForMissingOnes) {
  // Part 1 in the folder, parts 2 and 3 on "disks" that appear when the user answers.
  Part p1, p2, p3;
  p1.nextPart = p2.nextPart = true;
  p1.entries = {{"|Engine.exe*|0|", "E"}, {"|split.bin|0|", "first-"}};
  p2.entries = {{"|split.bin|0|", "second-"}};
  p3.entries = {{"|split.bin|0|", "third"}, {"|last.txt|0|", "L"}};
  WriteFile(Path("setup.exe"), BuildPart(p1));
  fs::create_directories(dir_ / "disk2");
  fs::create_directories(dir_ / "disk3");
  WriteFile(Path("disk2/setup.exe.002"), BuildPart(p2));
  WriteFile(Path("disk3/setup.exe.003"), BuildPart(p3));
  int asked = 0;
  host_.onAsk = [&](int part, const std::string& path) {
    ++asked;
    if (asked == 1) return true;  // OK without the disk: asked again
    fs::copy_file(Path("disk" + std::to_string(part) + "/setup.exe.00" + std::to_string(part)), path);
    return true;
  };
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_EQ(host_.prompts.size(), 3u);
  EXPECT_EQ(host_.prompts[0], "2:" + Path("setup.exe.002"));
  EXPECT_EQ(host_.prompts[2], "3:" + Path("setup.exe.003"));
  EXPECT_EQ(ReadFile(target_ + "/split.bin"), "first-second-third");
  EXPECT_EQ(r.engineEntry, "Engine.exe*");
  EXPECT_EQ(host_.steps, 3 + 2);  // new files, plus one step a part
}

TEST_F(UnpackTest, CancelAndForcePrompt) {
  Part p1, p2;
  p1.nextPart = true;
  p1.entries = {{"|Engine.exe*|0|", "E"}};
  p2.entries = {{"|two.txt|0|", "2"}};
  WriteFile(Path("setup.exe.001"), BuildPart(p1));
  WriteFile(Path("setup.exe.002"), BuildPart(p2));
  // Present part 2: no prompt, unless forced; Cancel then clears the engine entry.
  TExtractResult r = Run(Path("setup.exe.001"));
  EXPECT_TRUE(host_.prompts.empty());
  EXPECT_EQ(r.engineEntry, "Engine.exe*");
  fs::remove_all(target_);
  r = Run(Path("setup.exe.001"), /*force=*/true);
  EXPECT_EQ(host_.prompts.size(), 1u);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.engineEntry.empty());
  EXPECT_FALSE(fs::exists(target_ + "/two.txt"));
}

TEST_F(UnpackTest, ChecksumPerPart) {
  Part p;
  p.entries = {{"|Engine.exe*|0|", std::string(5000, 'e')}};
  Bytes b = BuildPart(p);
  WriteFile(Path("setup.exe"), b);
  uint32_t sum = PackageChecksum(Path("setup.exe"), kTrailerSize);
  Put32(b, b.size() - kTrailerSize + 16, sum);
  WriteFile(Path("setup.exe"), b);
  EXPECT_TRUE(Run(Path("setup.exe")).checksumOk);
  fs::remove_all(target_);
  b[60] ^= 1;  // inside the entry
  WriteFile(Path("setup.exe"), b);
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_FALSE(r.checksumOk);
  EXPECT_TRUE(r.engineEntry.empty());
  EXPECT_FALSE(fs::exists(target_ + "/Engine.exe"));
}

TEST_F(UnpackTest, WriteFailureIsReportedOncePerProcess) {
  Part p;
  p.entries = {{"|a.txt|0|", "a"}, {"|b.txt|0|", "b"}, {"|Engine.exe*|0|", "E"}};
  WriteFile(Path("setup.exe"), BuildPart(p));
  fs::create_directories(target_ + "/a.txt");  // a folder in the way: the file cannot open
  fs::create_directories(target_ + "/b.txt");
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_EQ(host_.messages, std::vector<std::string>{"write " + target_ + "\\a.txt"});
  EXPECT_EQ(r.engineEntry, "Engine.exe*");  // extraction goes on
  EXPECT_EQ(ReadFile(target_ + "/Engine.exe"), "E");
}

// Each kind of failure has its own message: a refused name before a real write failure
// must not use up the one the user needs to see. An entry whose header is out of reach
// is refused like an unsafe name, with a trace line, rather than skipped in silence.
TEST_F(UnpackTest, RefusalsAndWriteFailuresEachShowTheirMessage) {
  Part p;
  p.entries = {{"|..\\evil.txt|0|", "x"}, {std::string(5000, 'h'), "no header"},
               {"|a.txt|0|", "a"}, {"|Engine.exe*|0|", "E"}};
  WriteFile(Path("setup.exe"), BuildPart(p));
  fs::create_directories(target_ + "/a.txt");  // a folder in the way: the file cannot open
  const TExtractResult r = Run(Path("setup.exe"));
  EXPECT_EQ(host_.messages, (std::vector<std::string>{"refused ..\\evil.txt",
                                                      "write " + target_ + "\\a.txt"}));
  EXPECT_EQ(r.refused, 2);
  EXPECT_EQ(r.writeFailures, 1);
  bool traced = false;
  for (const std::string& t : host_.traces) traced |= t.find("header is longer than 4096") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(UnpackTest, AgentCopyReadsAsAnAgentWithoutFiles) {
  Part p;
  p.image = true;
  p.entries = {{"|Engine.exe*|0|", "E"}};
  Bytes b = BuildPart(p);
  WriteFile(Path("setup.exe"), b);
  Run(Path("setup.exe"), false, "Agent.exe");
  EXPECT_EQ(host_.agentCopies, 1);
  int64_t headerEnd = static_cast<int64_t>(0x400 + 4 + kLang.size() + 4 + kSettings.size());
  std::string copy;
  ASSERT_TRUE(MakeAgentCopy(Path("setup.exe"), headerEnd, copy));
  WriteFile(Path("agent.exe"), Bytes(copy.begin(), copy.end()));
  TGFileInfo info(Path("agent.exe"));
  EXPECT_TRUE(info.HasPackage());
  EXPECT_TRUE(info.IsAutoUpdateProg());
  EXPECT_EQ(info.AgentExeName(), "Agent.exe");
  EXPECT_EQ(copy.size(), static_cast<size_t>(headerEnd) + kTrailerSize);
  // A setup not named .exe gets no agent copy.
  host_.agentCopies = 0;
  fs::copy_file(Path("setup.exe"), Path("setup.bin"));
  Run(Path("setup.bin"), false, "Agent.exe");
  EXPECT_EQ(host_.agentCopies, 0);
}

// A bare stub is no damaged setup: nothing to extract and no checksum error. The same
// image with bytes behind its sections (a package that lost its trailer) fails the check.
TEST_F(UnpackTest, BareStubHasNothingToExtract) {
  Bytes image(0x600, 0);
  image[0] = 'M'; image[1] = 'Z';
  Put32(image, 0x3C, 0x100);
  image[0x100] = 'P'; image[0x101] = 'E';
  image[0x106] = 1;     // one section
  image[0x114] = 0xE0;  // optional header size
  image[0x118] = 0x0B; image[0x119] = 0x01;  // PE32
  const size_t sec = 0x118 + 0xE0;
  Put32(image, sec + 16, 0x400);  // raw size
  Put32(image, sec + 20, 0x200);  // raw pointer: the section ends at 0x600, the file's end
  WriteFile(Path("setup.exe"), image);
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_TRUE(r.noPackage);
  EXPECT_TRUE(r.checksumOk);
  EXPECT_TRUE(r.engineEntry.empty());
  Bytes cut = image;
  cut.insert(cut.end(), 3000, 0x77);
  WriteFile(Path("setup.exe"), cut);
  r = Run(Path("setup.exe"));
  EXPECT_FALSE(r.noPackage);
  EXPECT_FALSE(r.checksumOk);
}

// Every byte region of a package, flipped or cut, must end in a clean result: no crash,
// no file outside the target, no engine after damage.
TEST_F(UnpackTest, FlippedAndTruncatedPackagesNeverEscape) {
  Part p;
  p.entries = {{"|Engine.exe*|0|", "engine bytes"}, {"|sub\\f.txt|0|", std::string(3000, 'f')},
               {"|s.txt|0|", "stored", true}};
  Bytes good = BuildPart(p);
  for (size_t at = 0; at < good.size(); at += 7) {
    for (int mode = 0; mode < 2; ++mode) {
      Bytes b = good;
      if (mode == 0) b[at] ^= 0xA5; else b.resize(at);
      WriteFile(Path("setup.exe"), b);
      fs::remove_all(target_);
      TExtractResult r = Run(Path("setup.exe"));
      if (r.damaged) EXPECT_TRUE(r.engineEntry.empty());
    }
  }
  ExpectNothingOutsideTarget();
}

// A file that is in the target already was not written by this run: it is never opened
// (a planted engine is neither extended nor started), while a name that comes twice in
// the package continues the file this run wrote.
TEST_F(UnpackTest, OnlyFilesThisRunWroteAreWrittenIntoOrStarted) {
  Part p;
  p.entries = {{"|Engine.exe*|0|", "real"}, {"|twice.txt|0|", "one-"}, {"|twice.txt|0|", "two"}};
  WriteFile(Path("setup.exe"), BuildPart(p));
  fs::create_directories(target_);
  WriteFile(target_ + "/Engine.exe", Bytes{'p', 'l', 'a', 'n', 't'});
  TExtractResult r = Run(Path("setup.exe"));
  EXPECT_EQ(ReadFile(target_ + "/Engine.exe"), "plant");
  EXPECT_EQ(r.writeFailures, 1);
  EXPECT_EQ(r.engineEntry, "");
  EXPECT_EQ(ExtractionOutcome(r).what, TOutcome::WriteFailed);
  EXPECT_EQ(ExtractionOutcome(r).windowsError, static_cast<uint32_t>(EEXIST));  // the cause travels
  EXPECT_EQ(ReadFile(target_ + "/twice.txt"), "one-two");
  EXPECT_EQ(host_.opened.back(), target_ + "\\twice.txt (continued)");
  EXPECT_EQ(host_.steps, 2);  // a continued file is no new file

  // " Engine.exe" is written, but the launch would trim the name to a file never written.
  p.entries = {{"| Engine.exe*|0|", "real"}};
  WriteFile(Path("setup.exe"), BuildPart(p));
  fs::remove_all(target_);
  r = Run(Path("setup.exe"));
  EXPECT_EQ(r.engineEntry, "");
  EXPECT_EQ(ExtractionOutcome(r).what, TOutcome::EngineMissing);
}

// A disk that fills up halfway: every write after the budget is short. The package fails
// with one message, and the engine, cut short itself, is never reported for a start.
TEST_F(UnpackTest, ADiskThatFillsUpFailsThePackage) {
  class FullDiskHost : public TestHost {
  public:
    bool WriteOutput(const uint8_t* d, size_t n) override {
      if (n > left) return false;
      left -= n;
      return TestHost::WriteOutput(d, n);
    }
    size_t left = 100000;
  };
  FullDiskHost host;
  Part p;
  p.entries = {{"|a.bin|0|", std::string(60000, 'a')}, {"|Engine.exe*|0|", std::string(300000, 'e')},
               {"|b.txt|0|", "b"}};
  WriteFile(Path("setup.exe"), BuildPart(p));
  const TExtractResult r = ExtractPackageWith(host, Path("setup.exe"), target_, "", false);
  EXPECT_EQ(ExtractionOutcome(r).what, TOutcome::WriteFailed);
  EXPECT_EQ(r.engineEntry, "");
  EXPECT_EQ(host.messages, std::vector<std::string>{"write " + target_ + "\\Engine.exe"});
}

// Above 50 MB a part carries the "no check" marker, so the entries check themselves: a
// stored piece from our builder names the CRC-32 of its data, and one flipped bit fails
// the package. The same package reads whole when nothing is flipped, and an entry
// without the item (an older builder) is taken as it stands.
TEST_F(UnpackTest, StoredDataIsCheckedByItsEntryWhereThePackageIsNot) {
  std::string big(51 << 20, '\0');
  std::mt19937 rng(5);
  for (size_t i = 0; i < big.size(); i += 4) Put32u(&big[i], rng());
  TPackInput input;
  std::string err;
  ASSERT_TRUE(BuildList({"", "", "", "", "0"}, input.settingsBlock, err));
  TPackFile engine, data;
  engine.name = "Engine.exe";
  engine.engine = true;
  engine.generated = true;
  engine.data = "MZ engine";
  engine.size = engine.data.size();
  data.name = "big.bin";
  data.generated = true;
  data.stored = true;
  data.data = big;
  data.size = big.size();
  input.files = {engine, data};
  TPackReport report;
  ASSERT_TRUE(WritePackage(input, Path("setup.exe"), SerialFor, report, err)) << err;
  TGFileInfo info(Path("setup.exe"));
  ASSERT_EQ(info.trailer.checksum, kChecksumMarker);
  EXPECT_EQ(ExtractionOutcome(Run(Path("setup.exe"))).what, TOutcome::Done);
  EXPECT_EQ(fs::file_size(target_ + "/big.bin"), big.size());

  std::string bytes = ReadFile(Path("setup.exe"));
  const size_t at = bytes.find(big.substr(1 << 20, 64));  // inside the stored data
  ASSERT_NE(at, std::string::npos);
  bytes[at + 7] ^= 0x10;
  WriteFile(Path("setup.exe"), Bytes(bytes.begin(), bytes.end()));
  fs::remove_all(target_);
  const TExtractResult r = Run(Path("setup.exe"));
  EXPECT_EQ(ExtractionOutcome(r).what, TOutcome::DamagedPackage);
  EXPECT_NE(r.damage.find("does not match its checksum"), std::string::npos) << r.damage;
  EXPECT_TRUE(r.engineEntry.empty());
  EXPECT_FALSE(fs::exists(target_ + "/big.bin"));  // no half-checked file stays
  std::vector<TPartInfo> parts;
  EXPECT_FALSE(VerifyPackage(Path("setup.exe"), parts));  // `verify` finds it too

  EXPECT_FALSE(ParseEntryHeader("|a|0|").hasCrc);
  EXPECT_FALSE(ParseEntryHeader("|a|0|C1234567|").hasCrc);
  EXPECT_FALSE(ParseEntryHeader("|a|0|C1234567G|").hasCrc);
  EXPECT_EQ(ParseEntryHeader("|a|0|C0000ABCD|").crc, 0xABCDu);
}

// The damage sweep: one small package (an image with a real checksum), damaged one field
// or one cut at a time. Each case must end either with the same good extraction (a field
// that extraction does not read) or with the damaged or cut package outcome: never a
// quiet end, never an engine after damage, never a file outside the target.
class DamageSweep : public UnpackTest {
protected:
  struct TField {
    std::string what;
    size_t at;
  };
  struct TCase {
    std::string what;
    Bytes bytes;
  };

  void SetUp() override {
    UnpackTest::SetUp();
    Part p;
    p.image = true;
    p.entries = {{"|Engine.exe* /S|0|", "engine bytes"},
                 {"|data\\c.bin|0|", std::string(70000, 'c')},
                 {"|s.txt|0|", "stored", true}};
    good_ = BuildPart(p);
    WriteFile(Path("setup.exe"), good_);
    const size_t trailer = good_.size() - kTrailerSize;
    Put32(good_, trailer + 16, PackageChecksum(Path("setup.exe"), kTrailerSize));
    TTrailer t;  // sealed, as the builder makes them
    std::memcpy(&t, &good_[trailer], sizeof t);
    SealTrailer(t, &good_[0], trailer);
    std::memcpy(&good_[trailer], &t, sizeof t);
    // The length fields and where each block and entry ends.
    size_t at = 0x400;
    for (int i = 0; at + 4 <= good_.size() - kTrailerSize; ++i) {
      const int32_t len = static_cast<int32_t>(good_[at] | good_[at + 1] << 8 | good_[at + 2] << 16 |
                                               static_cast<uint32_t>(good_[at + 3]) << 24);
      lengths_.push_back({(i < 2 ? "block " : "entry ") + std::to_string(i), at});
      at += 4 + static_cast<size_t>(len < 0 ? -len : len);
    }
  }

  std::vector<TCase> Cases() const {
    std::vector<TCase> cases;
    const size_t trailer = good_.size() - kTrailerSize;
    for (size_t i = 0; i < kTrailerSize; ++i)
      for (uint8_t x : {0xFF, 0x01, 0x80}) {
        Bytes b = good_;
        b[trailer + i] ^= x;
        cases.push_back({"trailer byte " + std::to_string(i) + " ^ " + std::to_string(x), b});
      }
    for (uint64_t end : {uint64_t{1}, uint64_t{0x100}, uint64_t{trailer}, uint64_t{good_.size() - 1},
                         uint64_t{good_.size()}, uint64_t{good_.size() + 1}, uint64_t{0xFFFFFFFF},
                         uint64_t{1} << 32, ~uint64_t{0}}) {
      Bytes b = good_;
      Put32(b, kPackageEndOffset, static_cast<uint32_t>(end >> 32));
      Put32(b, kPackageEndOffset + 4, static_cast<uint32_t>(end));
      cases.push_back({"package end " + std::to_string(end), b});
    }
    for (const TField& f : lengths_) {
      const uint32_t len = good_[f.at] | good_[f.at + 1] << 8 | good_[f.at + 2] << 16 |
                           static_cast<uint32_t>(good_[f.at + 3]) << 24;
      for (uint32_t v : {len + 1, len - 1, 0u, 0u - len, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x10000000u}) {
        Bytes b = good_;
        Put32(b, f.at, v);
        cases.push_back({f.what + " length " + std::to_string(static_cast<int32_t>(v)), b});
      }
      for (size_t k = 4; k < 40 && f.at + k < trailer; k += 3) {  // the header of each
        Bytes b = good_;
        b[f.at + k] ^= 0x20;
        cases.push_back({f.what + " byte " + std::to_string(k), b});
      }
    }
    std::vector<size_t> cuts = {0, 1, 0x100, 0x3FF, 0x400, 0x402, trailer - 1, trailer, trailer + 1,
                                trailer + 70, good_.size() - 1};
    for (const TField& f : lengths_) cuts.insert(cuts.end(), {f.at, f.at + 2, f.at + 4, f.at + 5});
    for (size_t cut : cuts) {
      Bytes b(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(cut));
      cases.push_back({"cut at " + std::to_string(cut), b});
    }
    return cases;
  }

  Bytes good_;
  std::vector<TField> lengths_;
};

TEST_F(DamageSweep, EveryCaseEndsGoodOrDamaged) {
  WriteFile(Path("setup.exe"), good_);
  const TExtractResult first = Run(Path("setup.exe"));
  ASSERT_EQ(ExtractionOutcome(first).what, TOutcome::Done);
  ASSERT_EQ(first.engineEntry, "Engine.exe* /S");
  const std::vector<TCase> cases = Cases();
  int good = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("setup.exe"), c.bytes);
    fs::remove_all(target_);
    ResetUnpackFailureCount();
    TGFileInfo info(Path("setup.exe"));  // the start-up read of the same file
    const TExtractResult r = Run(Path("setup.exe"));
    const TOutcome o = ExtractionOutcome(r).what;
    if (o == TOutcome::Done) {
      ++good;
      EXPECT_EQ(r.engineEntry, first.engineEntry);
      EXPECT_EQ(ReadFile(target_ + "/Engine.exe"), "engine bytes");
      EXPECT_EQ(ReadFile(target_ + "/data/c.bin"), std::string(70000, 'c'));
      EXPECT_EQ(ReadFile(target_ + "/s.txt"), "stored");
    } else {
      EXPECT_TRUE(o == TOutcome::DamagedPackage || o == TOutcome::CutPackage) << OutcomeName(o);
      EXPECT_TRUE(r.engineEntry.empty());
    }
    ExpectNothingOutsideTarget();
  }
  EXPECT_GT(good, 0);  // the fields extraction does not read
  EXPECT_LT(good, static_cast<int>(cases.size()) / 2);
}

}  // namespace

// One table of entry names through all three readers of the rule: the builder (manifest
// and package writer), `melvox-pack verify` and the extractor must give the same verdict.
TEST_F(UnpackTest, BuilderVerifyAndExtractorAgreeOnEveryName) {
  const struct {
    std::string name;
    bool fine;
  } cases[] = {
      {"readme.txt", true},        {"bin\\app.exe", true},      {"bin/app.exe", true},
      {"..x", true},               {"com10", true},             {"console.txt", true},
      {std::string(240, 'n'), true},
      {"..\\evil.txt", false},     {"a\\..\\..\\evil", false},  {"C:\\evil.txt", false},
      {"C:evil.txt", false},       {"\\rooted.txt", false},     {"\\\\server\\share\\x", false},
      {"x.txt:stream", false},     {"nul", false},              {"sub\\CON.txt", false},
      {"CLOCK$", false},           {"conin$.log", false},       {"LPT9.log", false},
      {"trail.", false},           {"trail ", false},           {"...", false},
      {"COM\xB9", false},          {"lpt\xB2.txt", false},      {"sub\\COM\xB3", false},
      {"a\\\\b", false},           {"q?x", false},              {"tab\there", false},
      {std::string(241, 'n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size() > 40 ? std::to_string(c.name.size()) + " characters" : c.name);
    std::string normal, why;
    const bool builder = NormaliseEntryName(c.name, normal, why);

    Part p;
    p.entries = {{"|" + c.name + "|0|", "data"}};
    const std::string pkg = Path("setup-names.exe");
    WriteFile(pkg, BuildPart(p));
    TPartInfo part;
    ReadPart(pkg, part);
    ASSERT_EQ(part.entries.size(), 1u);
    const bool verify = part.entries[0].ok;

    ResetUnpackFailureCount();
    fs::remove_all(target_);
    const TExtractResult r = Run(pkg);
    const bool extractor = r.refused == 0 && r.filesWritten == 1;

    EXPECT_EQ(builder, c.fine) << why;
    EXPECT_EQ(verify, c.fine) << part.entries[0].problem;
    EXPECT_EQ(extractor, c.fine);
    ExpectNothingOutsideTarget();
  }
}
