// The builder's refusals: each mistake that once built or published without a word and
// broke the product in the field, run through the real melvox-pack, with the message
// the vendor reads, the exit code, and nothing written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#ifndef MELVOX_PACK
#error "MELVOX_PACK names the melvox-pack program under test"
#endif

class Folder {
public:
  Folder() {
    path_ = "/tmp/melvox-refusals-" + std::to_string(getpid());
    // Removes and recreates the folder, so leftovers from an earlier run with the same pid are
    // gone. The path depends only on the pid, so every test uses the same folder.
    EXPECT_EQ(0, std::system(("rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'").c_str()));
  }
  ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  // dir / "" gives the path with a trailing slash, which Pack uses for its cd.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& data) const {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next Pack runs.
    std::ofstream(*this / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  bool Exists(const std::string& name) const { return std::ifstream(*this / name).good(); }
  std::string Read(const std::string& name) const {
    std::ifstream f(*this / name, std::ios::binary);
    // A missing file reads as an empty string, so Pack still gets text when nothing was printed.
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

private:
  std::string path_;
};

struct TResult {
  // Stays -1 unless the program exited normally, so a crash matches no expected code.
  int code = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Each embedded quote becomes '\'' (close, escaped quote, reopen): a'b is written as 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TResult Pack(const Folder& dir, const std::vector<std::string>& args) {
  // The cd makes relative arguments such as "upd.exe", "m.ini" and "vendor.key" resolve inside the
  // folder. The manifest's Output=setup.exe lands there too.
  std::string cmd = "cd " + Quote(dir / "") + " && " + Quote(MELVOX_PACK);
  for (const auto& a : args) cmd += " " + Quote(a);
  // Both streams go to files in the folder, which are then read back; nothing is passed through
  // pipes.
  cmd += " >" + Quote(dir / "stdout.txt") + " 2>" + Quote(dir / "stderr.txt");
  const int status = std::system(cmd.c_str());
  TResult r;
  // An exit by signal becomes -1 instead of a decoded status.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = dir.Read("stdout.txt");
  r.err = dir.Read("stderr.txt");
  return r;
}

// A stub image as the builder accepts one: "MZ", free bytes at 0xF8..0xFF, "PE" at 0x100.
std::string FakeStub() {
  // 0x400 filler bytes. The builder needs "MZ" at 0, zeros at 0xF8..0xFF and "PE" at 0x100.
  std::string b(0x400, '\xCC');
  b[0] = 'M';
  b[1] = 'Z';
  std::memset(&b[0xF8], 0, 8);
  std::memcpy(&b[0x100], "PE\0\0", 4);
  return b;
}

// A manifest whose product installs an agent that can work; cases change one thing.
const char kAgentManifest[] =
    "[Package]\nOutput=setup.exe\nStub=stub.exe\n"
    "[Flags]\nCreateAgentCopy=1\n"
    "[Settings]\nUpdateLocation=https://updates.example/p\nInfoFile=p.info\nAgentExe=Agent.exe\nUpdateToken=t-1\n"
    "[Engine]\nSource=engine.exe\n"
    "[Files]\na.txt=a.txt\n"
    "[Install]\nProductName=Prod\nTargetDir=<ProgramFilesDir>\\Prod\nAgent=Agent.exe\n"
    "[Original]\nVersionOriginal=100\n";

// Replaces only the first match. The EXPECT fails a case whose text is missing, which would
// otherwise quietly test the unchanged manifest.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class PackRefusals : public ::testing::Test {
protected:
  void SetUp() override {
    // The cases later use vendor.key, vendor.pub and other.key from the two keygen runs. upd.exe
    // carries a token, keyed.exe carries a token and a public key, and bare.exe carries neither.
    dir_.Write("stub.exe", FakeStub());
    dir_.Write("engine.exe", "MZ engine");
    dir_.Write("a.txt", "payload");
    ASSERT_EQ(Pack(dir_, {"keygen", dir_ / "vendor"}).code, 0);
    ASSERT_EQ(Pack(dir_, {"keygen", dir_ / "other"}).code, 0);
    const std::string update = "[Package]\nStub=stub.exe\n[Files]\na.txt=a.txt\n[Settings]\nInfoFile=p.info\n";
    Build("upd.ini", update + "UpdateToken=t-1\n", "upd.exe");
    Build("keyed.ini", update + "UpdateToken=t-1\nPublicKey=vendor.pub\n", "keyed.exe");
    Build("bare.ini", update, "bare.exe");
  }
  void Build(const std::string& manifest, const std::string& text, const std::string& out) {
    dir_.Write(manifest, text);
    const TResult r = Pack(dir_, {"build", dir_ / manifest, "-o", dir_ / out, "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  Folder dir_;
};

TEST_F(PackRefusals, EachMistakeIsRefusedWithItsReasonAndNothingWritten) {
  const std::string agent = kAgentManifest;
  const std::string web =
      "[Package]\nOutput=setup.exe\nStub=stub.exe\n[Flags]\nInternetSetup=1\n"
      "[Download]\nSource=https://dl.example/p\nFileName=full.exe\nToken=d-1\nSize=1234\n";
  const std::string url = "DownloadURL_UPDATE=https://updates.example/p";
  // Code 3 is a refusal of a mistake. Code 2 answers a missing -o with the usage line.
  struct Case {
    const char* name;
    std::string manifest;            // build m.ini when set, else run args
    std::vector<std::string> args;   // publish / inform arguments
    int code;
    std::string message;
  } cases[] = {
      // The engine's install file, by the engine's own key table.
      {"misspelt [Install] key", Replace(agent, "TargetDir=", "TargetDirr="), {}, 3,
       "m.ini:17: unknown key \"TargetDirr\" in [Install] (known: ProductName, TargetDir, Agent, OriginalFile, AgentFile)"},
      {"misspelt [Original] key", Replace(agent, "VersionOriginal=", "VersionOrignal="), {}, 3,
       "m.ini:20: unknown key \"VersionOrignal\" in [Original] (known: ProbeSecondsInterval, "},
      {"[Original] number that is none", agent + "ReAskSecondsInterval=a week\n", {}, 3,
       "m.ini:21: ReAskSecondsInterval must be a whole number"},
      {"agent text the agent never reads", agent + "s9=Hello\n", {}, 3, "unknown key \"s9\" in [Original]"},
      {"a language's texts with a version", agent + "[Original.German]\ns21=Aktuell.\nVersionOriginal=1\n", {}, 3,
       "m.ini:23: unknown key \"VersionOriginal\" in [Original.German] (known: the texts s2 to s5"},
      // A package with an agent role that could never update.
      {"agent copy the engine does not install", Replace(agent, "Agent=Agent.exe\n", ""), {}, 3,
       "m.ini:5: CreateAgentCopy=1 needs [Install] Agent=Agent.exe"},
      {"agent without a token", Replace(agent, "UpdateToken=t-1\n", ""), {}, 3,
       "m.ini:5: an update agent needs [Settings] UpdateToken"},
      {"agent without a location", Replace(agent, "UpdateLocation=https://updates.example/p\n", ""), {}, 3,
       "an update agent needs [Settings] UpdateLocation"},
      {"agent under another name", Replace(agent, "Agent=Agent.exe", "Agent=Updater.exe"), {}, 3,
       "[Install] Agent=Updater.exe is not the agent copy the stub writes ([Settings] AgentExe=Agent.exe)"},
      {"agent without an installed version", Replace(agent, "VersionOriginal=100", "VersionOriginal=0"), {}, 3,
       "needs [Original] VersionOriginal, a whole number above 0"},
      {"agent copy without an agent name", Replace(agent, "AgentExe=Agent.exe\n", ""), {}, 3,
       "CreateAgentCopy needs [Settings] AgentExe"},
      // An internet setup runs only the full setup whose SHA-256 it carries.
      {"internet setup without SHA-256", web, {}, 3, "an internet setup needs the full setup's SHA-256"},
      {"internet setup with a bad SHA-256", web + "SHA256=12ab\n", {}, 3, "SHA256 must be 64 hex digits"},
      // Update descriptions.
      {"publish: the same key twice", "", {"publish", "upd.exe", "-o", "p.info", url, "VersionNew=2", "VersionNew=3"},
       3, "VersionNew is given twice"},
      {"publish: unknown key", "", {"publish", "upd.exe", "-o", "p.info", url, "VersionNew=2", "Colour=red"}, 3,
       "unknown key Colour of [NewSetup] (known: DownloadURL_UPDATE, RequestConfirmationBeforeDownload, "},
      {"publish: a measured key", "", {"publish", "upd.exe", "-o", "p.info", url, "VersionNew=2", "SizeOfUpdateFile=9"},
       3, "SizeOfUpdateFile is measured from the setup"},
      {"publish: a folder, not an address", "",
       {"publish", "upd.exe", "-o", "p.info", "DownloadURL_UPDATE=\\\\server\\upd", "VersionNew=2"}, 3,
       "DownloadURL_UPDATE is the http:// or https:// address of the folder"},
      {"publish: the file's own address", "",
       {"publish", "upd.exe", "-o", "p.info", "DownloadURL_UPDATE=https://updates.example/p/UPD.exe", "VersionNew=2"},
       3, "DownloadURL_UPDATE names the folder, not the file: the agent appends /upd.exe itself"},
      {"publish: a bare product name", "",
       {"publish", "upd.exe", "-o", "p.info", url, "VersionNew=2", "RunningProcess=Prod.exe"}, 3,
       "RunningProcess is the product's full path"},
      {"publish: a file that does not exist", "", {"publish", "gone.exe", "-o", "p.info", url, "VersionNew=2"}, 3,
       "gone.exe does not exist"},
      {"publish: no setup", "", {"publish", "a.txt", "-o", "p.info", url, "VersionNew=2"}, 3,
       "a.txt is no setup package"},
      {"publish: a setup without a token", "", {"publish", "bare.exe", "-o", "p.info", url, "VersionNew=2"}, 3,
       "bare.exe carries no update token"},
      {"publish: unsigned for a keyed setup", "", {"publish", "keyed.exe", "-o", "p.info", url, "VersionNew=2"}, 3,
       "keyed.exe carries a public key: its agents act only on signed descriptions"},
      {"publish: signed with another key", "",
       {"publish", "keyed.exe", "-o", "p.info", "--sign", "other.key", url, "VersionNew=2"}, 3,
       "the key other.key does not match the public key inside keyed.exe"},
      {"publish: no output", "", {"publish", "upd.exe", url, "VersionNew=2"}, 2, "publish UPDATE_SETUP -o INFO"},
      {"inform: a notice without VersionNew", "",
       {"inform", "--from", "upd.exe", "a.txt", "-o", "n.inf", "--info", "p.info", url, "NameOfInformFile=n.inf"},
       3, "VersionNew is required: an agent shows a notice only for a version above the installed one"},
      {"inform: unsigned for a keyed setup", "",
       {"inform", "--from", "keyed.exe", "a.txt", "-o", "n.inf", "--info", "p.info", url, "NameOfInformFile=n.inf",
        "VersionNew=2"},
       3, "carries a public key: its agents act only on signed descriptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // A manifest case ignores args and builds m.ini in place. Its output is the manifest's
    // setup.exe.
    if (!c.manifest.empty()) {
      dir_.Write("m.ini", c.manifest);
      args = {"build", "m.ini", "--quiet"};
    }
    const TResult r = Pack(dir_, args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // Matches a substring. Messages that end in ", " only check the start of a list of known keys.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The folder is shared by all the cases, so a file left by one case would also fail every
    // later case.
    for (const char* output : {"setup.exe", "p.info", "p.info.sig", "n.inf"}) EXPECT_FALSE(dir_.Exists(output)) << output;
  }
}

// The rare vendor who means it publishes a keyed setup unsigned; the right key signs.
TEST_F(PackRefusals, WhatTheRefusalsLetThrough) {
  const std::string url = "DownloadURL_UPDATE=https://updates.example/p";
  // --allow-unsigned lets through the keyed setup that the unsigned case refuses. It writes p.info
  // without a signature.
  TResult r = Pack(dir_, {"publish", "keyed.exe", "-o", "p.info", "--allow-unsigned", url, "VersionNew=2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(dir_.Exists("p.info.sig"));
  // A RunningProcess under <InstallDir> counts as a full path, where the bare Prod.exe was
  // refused.
  r = Pack(dir_, {"publish", "keyed.exe", "-o", "p.info", "--sign", "vendor.key", url, "VersionNew=2",
                  "RunningProcess=<InstallDir>\\Prod.exe", "RequestConfirmationBeforeDownload=0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(dir_.Exists("p.info.sig"));
  // The vendor's own choice stays; what it wrote is printed.
  EXPECT_NE(dir_.Read("p.info").find("RequestConfirmationBeforeDownload=0\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("p.info ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  RunningProcess=<InstallDir>\\Prod.exe\n"), std::string::npos) << r.out;
  // Without a word about it, the agent asks before it ends the product and updates it.
  r = Pack(dir_, {"publish", "upd.exe", "-o", "p.info", url + "/", "VersionNew=2", "RunningProcess=C:\\P\\Prod.exe"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(dir_.Read("p.info").find("RequestConfirmationBeforeDownload=1\r\n"), std::string::npos);
  // A keyed notice with its version, signed.
  r = Pack(dir_, {"inform", "--from", "keyed.exe", "a.txt", "-o", "n.inf", "--sign", "vendor.key", "--info",
                  "n.info", url, "NameOfInformFile=n.inf", "VersionNew=2", "Stamp=5"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Keys follow the order of the arguments. NameOfInformFile, though given between the address and
  // VersionNew, is not inside this run of lines.
  EXPECT_NE(dir_.Read("n.info").find("[NewSetup]\r\nDownloadURL_UPDATE=https://updates.example/p\r\n"
                                     "VersionNew=2\r\nStamp=5\r\n"),
            std::string::npos)
      << dir_.Read("n.info");
  EXPECT_TRUE(dir_.Exists("n.info.sig"));
}

}  // namespace
