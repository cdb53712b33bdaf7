// melvox-pack: builds setup packages from a manifest, and inspects, verifies and
// scrambles tokens for them. Built natively for Linux and as melvox-pack.exe for Windows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "agent/Freshness.h"
#include "builder/PackWrite.h"
#include "builder/StubLook.h"
#include "builder/UpdatePublish.h"
#include "support/Digest.h"
#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

#include "melvox_version.h"
#include "pack_check.h"
#include "pack_sign.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <thread>
#include <unistd.h>
#endif

#ifdef MELVOX_HAVE_LIBDEFLATE
#define LEVEL_TEXT "12"
#define DEFAULT_LEVEL_TEXT "10"
#else
#define LEVEL_TEXT "9"
#define DEFAULT_LEVEL_TEXT "6"
#endif

namespace {

// Exit codes, as listed in the help text.
enum ExitCode { kOk = 0, kUnsound = 1, kUsage = 2, kBadInput = 3, kWriteFailed = 4 };

const char kHelp[] =
    "melvox-pack - builds, inspects and verifies Melvox setup packages\n"
    "\n"
    "Usage:\n"
    "  melvox-pack build MANIFEST [-o OUT] [--stub STUB] [--token T] [--download-token T]\n"
    "                             [--part-size N] [--threads N] [--level N] [--progress] [--quiet]\n"
    "      Write OUT (default: [Package] Output of the manifest, else setup.exe beside it):\n"
    "      the stub followed by the package. With a part size (bytes, or 1440K, 650M, 2G),\n"
    "      the package continues in OUT.002, OUT.003 ... each at most N bytes. With\n"
    "      [Flags] SpanViaTempCopy=1, OUT holds the stub and settings only and the files go\n"
    "      to OUT.001, OUT.002 ... Tokens are given plain and stored scrambled.\n"
    "      --stub defaults to melvox-stub.exe beside this program. When the manifest has an\n"
    "      [Install] section, the package also holds melvox-install.ini for the engine\n"
    "      ([Install], [Original] and a [Files] list: Count=N, File1=name ...).\n"
    "      --level: 1 (fastest) .. " LEVEL_TEXT " (smallest), default " DEFAULT_LEVEL_TEXT " (replaces [Package] Level).\n"
    "      On a terminal the build shows its progress; --progress shows it elsewhere too.\n"
    "      Ends with a summary line (files, bytes in and out, ratio, seconds).\n"
    "      The manifest format: tools/pack/README.md.\n"
    "  melvox-pack agent MANIFEST -o AGENT.exe [--stub STUB] [--token T]\n"
    "      Write the product's update agent alone (its settings, texts, icon and version\n"
    "      information, no files), to be signed and packed with [Install] AgentFile.\n"
    "  melvox-pack inspect [--json] [--show-tokens] FILE\n"
    "      Print the trailer, the header blocks and every entry of one package file\n"
    "      (--json for programs; tokens are shown plain with --show-tokens only).\n"
    "  melvox-pack verify FILE\n"
    "      Check every part: present, checksum holds, every entry inflates, names are safe.\n"
    "  melvox-pack publish UPDATE_SETUP -o INFO [--sign KEY | --allow-unsigned] KEY=VALUE ...\n"
    "      Write the update description that installed agents fetch for UPDATE_SETUP (its\n"
    "      name, size and SHA-256 are measured; the setup must carry an update token).\n"
    "      KEY=VALUE are [NewSetup] keys; DownloadURL_UPDATE (the http(s) address of the\n"
    "      update's folder) and VersionNew are required; RequestConfirmationBeforeDownload\n"
    "      is 1 unless given. --sign also writes INFO.sig, signed with the private key KEY,\n"
    "      which must match the public key inside the setup; a setup that carries a key is\n"
    "      published unsigned only with --allow-unsigned (its agents will refuse it).\n"
    "      A signed description carries Serial= (--serial N; the UTC time as\n"
    "      YYYYMMDDhhmmss by default), and Expires= with --expires 30d|12h|90m|UTC-TIME:\n"
    "      keyed agents refuse it after that time or once they have seen a higher serial.\n"
    "  melvox-pack inform --token T|--from SETUP BODY -o INFORM [--scramble]\n"
    "                     [--sign KEY | --allow-unsigned] [--info INFO KEY=VALUE ...]\n"
    "      Write an inform file: the package's update token and the body (a file, RTF or\n"
    "      plain text); --scramble hides it. With --info also the update description that\n"
    "      announces it ([AutoInform] keys, and DownloadURL_UPDATE, VersionNew and Stamp of\n"
    "      [NewSetup]; it names the inform file's size and SHA-256). --sign writes\n"
    "      INFORM.sig and INFO.sig; a SETUP that carries a key needs it, and VersionNew.\n"
    "  melvox-pack keygen NAME\n"
    "      Make a signing key pair: NAME.key (private, keep it off the update server) and\n"
    "      NAME.pub (name it in [Settings] PublicKey of the product's manifest).\n"
    "  melvox-pack sign --key KEY [--expires WHEN] [--serial N] FILE ...\n"
    "      Write FILE.sig beside each FILE, signed with the private key KEY. An update\n"
    "      description first gets a new Serial= and, with --expires, a new Expires= (as\n"
    "      publish; without it an Expires= already there stays).\n"
    "  melvox-pack check URL-OR-FOLDER --setup SETUP [--key KEY.pub[,NEXT.pub]]\n"
    "      Check a published release as an agent of SETUP will read it, the last step of\n"
    "      publishing: the description, its .sig (with the setup's keys or --key), its\n"
    "      expiry and serial, the announced file's size, SHA-256 and token; and of a\n"
    "      server, HEAD with the length, ranges, a validator and a 304 to a conditional\n"
    "      request. One line per check; exit code 1 when any fails (Linux only).\n"
    "  melvox-pack token scramble TEXT | token unscramble TEXT\n"
    "      Scramble a token for your own files, or read a scrambled one back.\n"
    "  melvox-pack --version\n"
    "      Print the builder's version (the version of the stub it was built with).\n"
    "\n"
    "COMMAND --help prints the help of one command.\n"
    "\n"
    "Exit codes:\n"
    "  0  success (verify: the package is sound)\n"
    "  1  verify or inspect: not a sound package; check: a check failed; token unscramble:\n"
    "     damaged token\n"
    "  2  bad command line\n"
    "  3  bad input: manifest, missing or unsafe file name, stub, value, part size\n"
    "  4  the output could not be written (nothing is left half-written)\n";

// One command's part of the help text: from its usage line to the next command's.
std::string CommandHelp(const std::string& command) {
  const std::string help = kHelp;
  const std::string head = "  melvox-pack " + command + " ";
  const size_t from = help.find(head);
  if (from == std::string::npos) return "";
  size_t to = help.find("\n  melvox-pack ", from + head.size());
  const size_t blank = help.find("\n\n", from);
  if (to == std::string::npos || (blank != std::string::npos && blank < to)) to = blank;
  return help.substr(from, to - from + 1);
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") return true;
  }
  return false;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "melvox-pack: %s\n(see melvox-pack --help)\n", why.c_str());
  return kUsage;
}

std::string SelfDir() {
  char buf[4096] = {};
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf - 1);
  std::string p(buf, n);
  size_t cut = p.find_last_of("\\/");
#else
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  size_t cut = p.find_last_of('/');
#endif
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

unsigned CoreCount() {
#ifdef _WIN32
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
#else
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
#endif
}

#ifdef _WIN32
DWORD WINAPI RunWorker(LPVOID body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}
#endif

// A pool for one round of jobs: each worker takes the next index until none are left.
struct Pool {
  unsigned threads = 1;
  void operator()(size_t count, const std::function<void(size_t)>& job) const {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    unsigned extra = static_cast<unsigned>(std::min<size_t>(threads, count)) - 1;
    if (count == 0) return;
#ifdef _WIN32
    // mingw's default thread model has no std::thread: Win32 threads directly.
    std::function<void()> body = work;
    std::vector<HANDLE> hs;
    for (unsigned i = 0; i < extra; ++i) {
      HANDLE h = CreateThread(nullptr, 0, &RunWorker, &body, 0, nullptr);
      if (h) hs.push_back(h);  // fewer threads only cost time
    }
    work();
    for (HANDLE h : hs) {
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
    }
#else
    std::vector<std::thread> ts;
    for (unsigned i = 0; i < extra; ++i) ts.emplace_back(work);
    work();
    for (auto& t : ts) t.join();
#endif
  }
};

std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string DosDateText(uint32_t d) {
  if (!d) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", (d >> 25) + 1980, (d >> 21) & 15, (d >> 16) & 31,
                (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2);
  return b;
}

// Package texts are 8-bit ANSI; JSON wants UTF-8, so bytes above 0x7F go out as \u00XX.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    }
  }
  return out + "\"";
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<TLangSection> SplitLangBlock(const std::string& block) {
  std::vector<TLangSection> out;
  int n = SUB::Count(block);
  for (int i = 0; i < n; ++i) {
    std::string sec = SUB::Item(block, i, "");
    TLangSection ls;
    ls.name = SUB::Item(sec, 0, "");
    int m = SUB::Count(sec);
    for (int j = 1; j < m; ++j) {
      std::string e = SUB::Item(sec, j, "");
      size_t eq = e.find('=');
      ls.entries.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
    }
    out.push_back(ls);
  }
  return out;
}

std::string TokenText(const std::string& stored, bool show) {
  if (stored.empty()) return "";
  std::string plain;
  if (!DecodeToken(stored, plain)) return "(damaged)";
  return show ? plain : "(set, " + std::to_string(stored.size()) + " characters scrambled)";
}

void PrintJson(const TPartInfo& p, bool showTokens) {
  const TGFileInfo& fi = p.info;
  const TTrailer& t = fi.trailer;
  std::string o = "{\n";
  o += "  \"file\": " + Json(p.path) + ",\n";
  o += "  \"package\": " + std::string(fi.HasPackage() ? "true" : "false") + ",\n";
  o += "  \"image\": " + std::string(p.image ? "true" : "false") + ",\n";
  o += "  \"fileSize\": " + std::to_string(p.fileSize) + ",\n";
  o += "  \"packageEnd\": " + std::to_string(p.packageEnd) + ",\n";
  auto bytes = [](const uint8_t* b, size_t n) {
    std::string r = "[";
    for (size_t i = 0; i < n; ++i) r += (i ? ", " : "") + std::to_string(b[i]);
    return r + "]";
  };
  o += "  \"trailer\": {\"format\": " + std::to_string(t.format) +
       ", \"headerBlockCount\": " + std::to_string(t.headerBlockCount) +
       ", \"reserved2\": " + bytes(p.stored.reserved2, 2) +
       ", \"headerOffset\": " + std::to_string(p.stored.headerOffset) +
       ", \"firstEntryOffset\": " + std::to_string(t.headerOffset) +
       ", \"fileCount\": " + std::to_string(t.fileCount) + ", \"magic\": " + std::to_string(t.magic) +
       ", \"checksum\": " + std::to_string(t.checksum) + ", \"reserved20\": " + bytes(p.stored.reserved20, 8) +
       ", \"space\": [";
  for (int i = 0; i < kSpaceTableEntries; ++i) o += (i ? ", " : "") + std::to_string(t.space[i]);
  o += "], \"byte64\": " + std::to_string(t.reserved64) + ", \"flagByte\": " + std::to_string(t.flags) +
       ", \"internetSetup\": " + std::to_string(t.internetSetup) +
       ", \"askBeforeDownload\": " + std::to_string(t.askBeforeDownload) +
       ", \"createAgentCopy\": " + std::to_string(t.createAgentCopy) +
       ", \"updateAgent\": " + std::to_string(t.updateAgent) +
       ", \"trailerLength\": " + std::to_string(t.trailerLength) + "},\n";
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  o += "  \"flags\": {\"tempNotice\": " + b(fi.ShowTempNotice()) + ", \"nextPart\": " + b(fi.HasNextPart()) +
       ", \"spanViaTempCopy\": " + b(fi.SpanViaTempCopy()) + ", \"activityBar\": " + b(fi.ShowActivityBar()) +
       ", \"agentLog\": " + b(fi.AgentLogFlag()) + ", \"internetSetup\": " + b(fi.IsInternetSetup()) +
       ", \"askBeforeDownload\": " + b(fi.AskBeforeDownload()) + ", \"createAgentCopy\": " + b(fi.CreateAgentCopy()) +
       ", \"updateAgent\": " + b(fi.IsAutoUpdateProg()) + "},\n";
  o += "  \"checksum\": {\"stored\": " + std::to_string(t.checksum) + ", \"computed\": " +
       std::to_string(p.computedChecksum) + ", \"ok\": " + b(p.checksumOk) + "},\n";
  o += "  \"languages\": [";
  auto langs = SplitLangBlock(fi.langBlock);
  for (size_t i = 0; i < langs.size(); ++i) {
    o += std::string(i ? ", " : "") + "{\"name\": " + Json(langs[i].name) + ", \"entries\": {";
    for (size_t j = 0; j < langs[i].entries.size(); ++j)
      o += std::string(j ? ", " : "") + Json(langs[i].entries[j].first) + ": " + Json(langs[i].entries[j].second);
    o += "}}";
  }
  o += "],\n";
  o += "  \"languageBlockSize\": " + std::to_string(fi.langBlock.size()) + ",\n";
  auto token = [&](const std::string& stored) {
    std::string plain;
    bool good = DecodeToken(stored, plain);
    return "{\"stored\": " + Json(stored) + ", \"valid\": " + b(stored.empty() || good) +
           (showTokens && good ? ", \"plain\": " + Json(plain) : std::string()) + "}";
  };
  o += "  \"settings\": {\"updateLocation\": " + Json(fi.UpdateLocation()) +
       ", \"infoFile\": " + Json(SUB::Item(fi.settingsBlock, 1, "")) + ", \"agentExe\": " + Json(fi.AgentExeName()) +
       ", \"updateToken\": " + token(fi.UpdateToken(false)) + ", \"silent\": " + b(fi.IsSilent()) +
       ", \"publicKey\": " + Json(fi.UpdatePublicKey()) +
       ", \"raw\": " + Json(fi.settingsBlock) + "},\n";
  if (t.headerBlockCount >= 3)
    o += "  \"download\": {\"source\": " + Json(fi.DownloadSource()) + ", \"fileName\": " + Json(fi.DownloadFileName()) +
         ", \"noLocalCopy\": " + b(fi.NoLocalCopy()) + ", \"downloadToken\": " + token(fi.DownloadToken(false)) +
         ", \"size\": " + Json(fi.DownloadSize()) + ", \"sha256\": " + Json(fi.DownloadSha256()) + "},\n";
  else
    o += "  \"download\": null,\n";
  o += "  \"entries\": [";
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const TEntryInfo& e = p.entries[i];
    uint64_t packed = e.length < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(e.length)) : static_cast<uint64_t>(e.length);
    o += std::string(i ? "," : "") + "\n    {\"name\": " + Json(e.name) + ", \"header\": " + Json(e.header) +
         ", \"date\": " + std::to_string(e.date) + ", \"dateText\": " + Json(DosDateText(e.date)) +
         ", \"stored\": " + b(e.length < 0) + ", \"packed\": " + std::to_string(packed) +
         ", \"unpacked\": " + std::to_string(e.unpacked) + ", \"engine\": " + b(e.engine) +
         ", \"engineArgs\": " + Json(e.engineArgs) + ", \"offset\": " + std::to_string(e.offset) +
         ", \"ok\": " + b(e.ok) + (e.ok ? "" : ", \"problem\": " + Json(e.problem)) + "}";
  }
  o += "\n  ],\n  \"problems\": [";
  for (size_t i = 0; i < p.problems.size(); ++i) o += (i ? ", " : "") + Json(p.problems[i]);
  o += "],\n  \"sound\": " + b(p.problems.empty()) + "\n}\n";
  std::fputs(o.c_str(), stdout);
}

void PrintText(const TPartInfo& p, bool showTokens) {
  const TGFileInfo& fi = p.info;
  const TTrailer& t = fi.trailer;
  std::printf("%s: %s\n", p.path.c_str(), fi.HasPackage() ? "Melvox package" : "no package");
  if (!fi.HasPackage()) return;
  if (p.image)
    std::printf("  stub image, package ends at %" PRIu64 " of %" PRIu64 " bytes%s\n", p.packageEnd, p.fileSize,
                p.packageEnd && p.packageEnd < p.fileSize ? " (a signature follows)" : "");
  std::printf("  header blocks %u at %u, first entry at %u, %u entries, trailer length %u\n", t.headerBlockCount,
              p.stored.headerOffset, t.headerOffset, t.fileCount, t.trailerLength);
  // What a setup carries beside its files: the program in front and the package's own
  // blocks and trailer.
  if (p.image)
    std::printf("  overhead: stub %u bytes + descriptor %u bytes (header blocks and trailer)\n",
                p.stored.headerOffset, t.headerOffset - p.stored.headerOffset + t.trailerLength);
  std::printf("  checksum %s, computed %s: %s\n", Hex32(t.checksum).c_str(), Hex32(p.computedChecksum).c_str(),
              t.checksum == kChecksumMarker || p.computedChecksum == kChecksumMarker
                  ? "not checked (marker value)"
                  : p.checksumOk ? "ok" : "MISMATCH");
  std::string flags;
  if (fi.ShowTempNotice()) flags += " temp-notice";
  if (fi.HasNextPart()) flags += " next-part-follows";
  if (fi.SpanViaTempCopy()) flags += " span-via-temp-copy";
  if (fi.ShowActivityBar()) flags += " activity-bar";
  if (fi.AgentLogFlag()) flags += " agent-log";
  if (fi.IsInternetSetup()) flags += " internet-setup";
  if (fi.AskBeforeDownload()) flags += " ask-before-download";
  if (fi.CreateAgentCopy()) flags += " create-agent-copy";
  if (fi.IsAutoUpdateProg()) flags += " update-agent";
  std::printf("  flags:%s\n", flags.empty() ? " none" : flags.c_str());
  std::printf("  space needed (bytes; cluster <512, 512 .. 64K):");
  for (int i = 0; i < kSpaceTableEntries; ++i) std::printf(" %u", t.space[i]);
  std::printf("\n");
  for (const auto& l : SplitLangBlock(fi.langBlock)) {
    std::printf("  language %s:", l.name.c_str());
    for (const auto& [k, v] : l.entries) std::printf(" %s", k.c_str());
    std::printf("\n");
  }
  std::printf("  settings: update location \"%s\", info file \"%s\", agent \"%s\", token %s, silent %s\n",
              fi.UpdateLocation().c_str(), SUB::Item(fi.settingsBlock, 1, "").c_str(), fi.AgentExeName().c_str(),
              fi.UpdateToken(false).empty() ? "none" : TokenText(fi.UpdateToken(false), showTokens).c_str(),
              fi.IsSilent() ? "yes" : "no");
  if (!fi.UpdatePublicKey().empty())
    std::printf("  update descriptions must be signed: %s\n", fi.UpdatePublicKey().c_str());
  if (t.headerBlockCount >= 3)
    std::printf("  download: source \"%s\", file \"%s\", no local copy %s, token %s, size %s\n",
                fi.DownloadSource().c_str(), fi.DownloadFileName().c_str(), fi.NoLocalCopy() ? "yes" : "no",
                fi.DownloadToken(false).empty() ? "none" : TokenText(fi.DownloadToken(false), showTokens).c_str(),
                fi.DownloadSize().c_str());
  if (!fi.DownloadSha256().empty()) std::printf("  download SHA-256: %s\n", fi.DownloadSha256().c_str());
  for (const auto& e : p.entries) {
    uint64_t packed = e.length < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(e.length)) : static_cast<uint64_t>(e.length);
    std::printf("  %-10s %12" PRIu64 " -> %12" PRIu64 "  %s  %s%s%s%s\n", e.length < 0 ? "stored" : e.length ? "zlib" : "empty",
                packed, e.unpacked, DosDateText(e.date).c_str(), Printable(e.name).c_str(),
                e.engine ? "  [engine] " : "", Printable(e.engineArgs).c_str(), e.ok ? "" : ("  BAD: " + e.problem).c_str());
  }
  for (const auto& pr : p.problems) std::printf("  problem: %s\n", pr.c_str());
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// The build's progress on stderr: bytes done of all, MB/s, the file being packed. On a
// terminal one line redrawn in place, at most ten times a second; elsewhere (--progress)
// a line a second.
struct ProgressLine {
  ProgressLine(uint64_t total, bool terminal, bool on) : total(total), terminal(terminal), on(on) {}
  uint64_t total;
  bool terminal, on;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last{};
  bool drawn = false;

  void operator()(uint64_t done, const std::string& file) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < (terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000))) return;
    last = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double mb = static_cast<double>(done) / 1048576.0;
    const std::string name = file.size() > 32 ? "..." + file.substr(file.size() - 29) : file;
    char text[160];
    std::snprintf(text, sizeof text, "%.1f of %.1f MB (%.0f %%), %.1f MB/s, %s", mb,
                  static_cast<double>(total) / 1048576.0,
                  total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0,
                  seconds > 0 ? mb / seconds : 0.0, name.c_str());
    // Padded to the width of the line before: no escape codes, which not every console reads.
    if (terminal) std::fprintf(stderr, "\r%-*s", kWidth, text);
    else std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    drawn = true;
  }
  // Clears the line on a terminal, so that the summary stands alone.
  void Close() {
    if (on && terminal && drawn) std::fprintf(stderr, "\r%*s\r", kWidth, "");
  }
  static constexpr int kWidth = 79;
};

// The options build and agent share: the output file, the stub and the update token. True
// when argv[i] is one of them (i then stands on its value); a missing value sets why.
bool TakeSharedOption(int argc, char** argv, int& i, TManifestOptions& opt, std::string& out,
                      std::string& why) {
  const std::string a = argv[i];
  std::string* value = a == "-o" || a == "--output" ? &out
                       : a == "--stub"              ? &opt.stubOverride
                       : a == "--token"             ? &opt.token
                                                    : nullptr;
  if (!value) return false;
  if (i + 1 >= argc) {
    why = a + " needs a value";
    return true;
  }
  *value = argv[++i];
  opt.hasToken |= a == "--token";
  return true;
}

// The one argument that is no option: the manifest. 0 when taken, else the usage's code.
int TakeManifest(const std::string& a, std::string& manifest) {
  if (!a.empty() && a[0] == '-') return Usage("unknown option " + a);
  if (!manifest.empty()) return Usage("one manifest only");
  manifest = a;
  return 0;
}

// Reads the manifest and readies the stub for out (the manifest's output when out is
// empty); false once the reason is printed.
bool LoadAndPrepare(const std::string& manifest, const TManifestOptions& opt, bool agent,
                    TManifest& m, std::string& out) {
  std::string error;
  if (!LoadManifest(manifest, opt, m, error)) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return false;
  }
  for (const auto& w : m.warnings) std::fprintf(stderr, "melvox-pack: warning: %s\n", w.c_str());
  if (out.empty()) out = m.output;
  if (!PrepareStub(m, out, agent, error)) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return false;
  }
  return true;
}

int Build(int argc, char** argv) {
  TManifestOptions opt;
  opt.defaultStub = SelfDir() + "/melvox-stub.exe";
  std::string manifest, out, why;
  unsigned threads = CoreCount();
  bool quiet = false, progress = false;
  int level = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (TakeSharedOption(argc, argv, i, opt, out, why)) {
      if (!why.empty()) return Usage(why);
    } else if (a == "--download-token") {
      if (!value(opt.downloadToken)) return Usage("--download-token needs a text");
      opt.hasDownloadToken = true;
    } else if (a == "--part-size") {
      if (!value(v) || !ParseSize(v, opt.partSize)) return Usage("--part-size needs a byte count (1457664, 1440K, 650M)");
      opt.hasPartSize = true;
    } else if (a == "--threads") {
      int64_t n;
      if (!value(v) || !SUB::ParseInt(v, n) || n < 1 || n > 256) return Usage("--threads needs a number 1..256");
      threads = static_cast<unsigned>(n);
    } else if (a == "--level") {
      int64_t n;
      if (!value(v) || !SUB::ParseInt(v, n) || n < 1 || n > kMaxLevel)
        return Usage("--level needs a number 1.." + std::to_string(kMaxLevel));
      level = static_cast<int>(n);
    } else if (a == "--progress") {
      progress = true;
    } else if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (const int bad = TakeManifest(a, manifest)) {
      return bad;
    }
  }
  if (manifest.empty()) return Usage("build needs a manifest");
  TManifest m;
  if (!LoadAndPrepare(manifest, opt, false, m, out)) return kBadInput;
  if (level) m.input.level = level;
  std::string error;
  Pool pool{threads};
  TPackReport report;
  uint64_t total = 0;
  for (const auto& f : m.input.files) total += f.size;
  // Progress on a terminal (or when asked): quiet in logs unless --progress.
  const bool terminal = StderrIsTerminal();
  ProgressLine line(total, terminal, !quiet && (progress || terminal));
  const auto started = std::chrono::steady_clock::now();
  const bool built = WritePackage(m.input, out, pool, report, error,
                                  line.on ? TPackProgress(std::ref(line)) : TPackProgress());
  line.Close();
  if (!built) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return report.writeFailed ? kWriteFailed : kBadInput;
  }
  if (!quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& p : report.parts) std::printf("%s\n", p.c_str());
    std::printf("%zu files, %u entries, %" PRIu64 " bytes in, %" PRIu64 " bytes out (%.1f %%), %.2f s, %s level %d"
                " (%zu output file%s)\n",
                m.input.files.size(), report.entries, report.inputBytes, report.outputBytes,
                report.inputBytes ? 100.0 * static_cast<double>(report.outputBytes) / static_cast<double>(report.inputBytes)
                                  : 0.0,
                seconds, kDeflateLibrary, m.input.level, report.parts.size(), report.parts.size() == 1 ? "" : "s");
  }
  return kOk;
}

// The product's update agent alone, for the vendor to sign: the stub with the package's
// language, settings and download blocks, no files, flagged as the agent. A setup packs
// the signed file with [Install] AgentFile.
int Agent(int argc, char** argv) {
  TManifestOptions opt;
  opt.defaultStub = SelfDir() + "/melvox-stub.exe";
  opt.agentOnly = true;
  std::string manifest, out, why;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (TakeSharedOption(argc, argv, i, opt, out, why)) {
      if (!why.empty()) return Usage(why);
    } else if (const int bad = TakeManifest(a, manifest)) {
      return bad;
    }
  }
  if (manifest.empty() || out.empty()) return Usage("agent MANIFEST -o AGENT.exe [--stub STUB] [--token T]");
  TManifest m;
  if (!LoadAndPrepare(manifest, opt, true, m, out)) return kBadInput;
  if (SUB::Item(m.input.settingsBlock, 2, "").empty()) {
    std::fprintf(stderr, "melvox-pack: %s: an agent needs [Settings] AgentExe\n", manifest.c_str());
    return kBadInput;
  }
  if (m.input.internetSetup) {
    std::fprintf(stderr, "melvox-pack: %s: an internet setup has no agent of its own\n", manifest.c_str());
    return kBadInput;
  }
  m.input.files.clear();
  m.input.updateAgent = true;
  m.input.partSize = 0;
  m.input.flags &= static_cast<uint8_t>(~kFlagSpanViaTempCopy);
  TPackReport report;
  std::string error;
  if (!WritePackage(m.input, out, TParallelFor(SerialFor), report, error)) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return report.writeFailed ? kWriteFailed : kBadInput;
  }
  std::printf("%s\n", out.c_str());
  return kOk;
}

int Inspect(int argc, char** argv) {
  bool json = false, show = false;
  std::string file;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") json = true;
    else if (a == "--show-tokens") show = true;
    else if (!a.empty() && a[0] == '-') return Usage("unknown option " + a);
    else if (file.empty()) file = a;
    else return Usage("inspect takes one file");
  }
  if (file.empty()) return Usage("inspect needs a file");
  TPartInfo p;
  ReadPart(file, p);
  if (!p.exists) {
    std::fprintf(stderr, "melvox-pack: cannot open %s\n", file.c_str());
    return kUnsound;
  }
  if (json) PrintJson(p, show);
  else PrintText(p, show);
  return p.problems.empty() ? kOk : kUnsound;
}

int Verify(int argc, char** argv) {
  if (argc != 1 || argv[0][0] == '-') return Usage("verify takes one file");
  std::vector<TPartInfo> parts;
  bool ok = VerifyPackage(argv[0], parts);
  for (const auto& p : parts) {
    if (p.problems.empty()) {
      std::printf("%s: ok (%zu entries)\n", p.path.c_str(), p.entries.size());
      continue;
    }
    for (const auto& pr : p.problems) std::fprintf(stderr, "%s: %s\n", p.path.c_str(), pr.c_str());
  }
  if (ok) std::printf("sound package: %zu file%s\n", parts.size(), parts.size() == 1 ? "" : "s");
  else std::fprintf(stderr, "melvox-pack: %s is not a sound package\n", argv[0]);
  return ok ? kOk : kUnsound;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  TFilePtr f = OpenStdFile(path, "rb");
  if (!f) return false;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) data.append(buf, n);
  return !std::ferror(f.get());
}

// KEY=VALUE arguments; false for one without "=".
bool KeyValues(int argc, char** argv, int from, std::vector<std::pair<std::string, std::string>>& out) {
  for (int i = from; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  return true;
}

// Writes path + ".sig" for text (the bytes written at path) with the private key.
int WriteSignature(const std::string& key, const std::string& path, const std::string& text) {
  std::string signature, why;
  if (!SignData(key, text, signature, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  if (!WritePublishedFile(path + kSignatureSuffix, signature, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  return kOk;
}

// Takes "--sign KEY" out of the arguments.
bool TakeSignOption(int& argc, char** argv, std::string& key) {
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != "--sign") continue;
    if (i + 1 >= argc) return false;
    key = argv[i + 1];
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return true;
}

// Takes "--allow-unsigned" out of the arguments.
bool TakeFlag(int& argc, char** argv, const char* flag) {
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != flag) continue;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return false;
}

// Takes "NAME VALUE" out of the arguments; false when the value is missing.
bool TakeValueOption(int& argc, char** argv, const char* name, std::string& value) {
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != name) continue;
    if (i + 1 >= argc) return false;
    value = argv[i + 1];
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return true;
}

int64_t NowUtcSeconds() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  int64_t seconds = 0;
  char iso[32];
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
  ParseUtcTime(iso, seconds);
  return seconds;
}

bool TakeFreshOptions(int& argc, char** argv, TFreshOptions& fresh, std::string& why) {
  std::string expires, serial;
  if (!TakeValueOption(argc, argv, "--expires", expires)) return why = "--expires needs a time (30d, 12h, 90m or 2027-01-31T00:00:00Z)", false;
  if (!TakeValueOption(argc, argv, "--serial", serial)) return why = "--serial needs a number", false;
  const int64_t now = NowUtcSeconds();
  int64_t at = 0;
  if (!expires.empty() && !ExpiresFromOption(expires, now, at))
    return why = "--expires " + expires + " is no time after now (30d, 12h, 90m or 2027-01-31T00:00:00Z)", false;
  uint64_t n = 0;
  if (!serial.empty() && !ParseSerial(serial, n)) return why = "--serial " + serial + " is no number", false;
  fresh.expires = expires.empty() ? "" : UtcTimeText(at);
  fresh.serial = serial.empty() ? std::to_string(SerialOfTime(now)) : std::to_string(n);
  return true;
}

// A description for a setup that carries a public key must be signed with its private
// half: its agents refuse anything else, so a mismatch found here is one less broken
// release. Fills signature (empty when unsigned); false with why.
bool SignForSetup(const std::string& setupPath, const std::string& publicKey, const std::string& key,
                  bool allowUnsigned, const std::string& text, std::string& signature, std::string& why) {
  signature.clear();
  if (key.empty()) {
    if (publicKey.empty() || allowUnsigned) return true;
    return why = setupPath + " carries a public key: its agents act only on signed descriptions. Sign with "
                 "--sign KEY (the private key made with it), or give --allow-unsigned",
           false;
  }
  if (!SignData(key, text, signature, why)) return false;
  if (publicKey.empty()) return true;
  std::string mismatch;
  if (!VerifySignedText(publicKey, text, signature, mismatch))
    return why = "the key " + key + " does not match the public key inside " + setupPath +
                 ": every agent of it would refuse this description",
           false;
  return true;
}

// What a publishing command wrote, so that a vendor sees it before uploading it.
void PrintWritten(const std::string& path, const std::string& text, bool signedToo) {
  std::printf("%s (%zu bytes)%s:\n", path.c_str(), text.size(), signedToo ? " and its .sig" : "");
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c != '\n') { line += c; continue; }
    if (!line.empty()) std::printf("  %s\n", line.c_str());
    line.clear();
  }
  if (!line.empty()) std::printf("  %s\n", line.c_str());
}

int Publish(int argc, char** argv) {
  std::string key;
  if (!TakeSignOption(argc, argv, key)) return Usage("--sign needs a private key file");
  const bool allowUnsigned = TakeFlag(argc, argv, "--allow-unsigned");
  TFreshOptions fresh;
  std::string text, why, signature;
  if (!TakeFreshOptions(argc, argv, fresh, why)) return Usage(why);
  if (argc < 3 || std::string(argv[1]) != "-o")
    return Usage("publish UPDATE_SETUP -o INFO [--sign KEY [--expires WHEN] [--serial N] | --allow-unsigned] KEY=VALUE ...");
  std::vector<std::pair<std::string, std::string>> values;
  if (!KeyValues(argc, argv, 3, values)) return Usage("publish takes KEY=VALUE after -o INFO");
  if (!WriteUpdateDescription(argv[0], values, text, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  // Freshness means something only under a signature: an unsigned text can be edited.
  if (!key.empty()) text = WithFreshness(text, fresh);
  if (!SignForSetup(argv[0], TGFileInfo(argv[0]).UpdatePublicKey(), key, allowUnsigned, text, signature, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  if (!WritePublishedFile(argv[2], text, why) ||
      (!signature.empty() && !WritePublishedFile(argv[2] + std::string(kSignatureSuffix), signature, why))) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  PrintWritten(argv[2], text, !signature.empty());
  return kOk;
}

int Inform(int argc, char** argv) {
  std::string token, from, body, out, info, key;
  bool scramble = false;
  std::vector<std::pair<std::string, std::string>> values;
  if (!TakeSignOption(argc, argv, key)) return Usage("--sign needs a private key file");
  const bool allowUnsigned = TakeFlag(argc, argv, "--allow-unsigned");
  TFreshOptions fresh;
  {
    std::string why;
    if (!TakeFreshOptions(argc, argv, fresh, why)) return Usage(why);
  }
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasNext = i + 1 < argc;
    if (a == "--token" && hasNext) token = argv[++i];
    else if (a == "--from" && hasNext) from = argv[++i];
    else if (a == "-o" && hasNext) out = argv[++i];
    else if (a == "--scramble") scramble = true;
    else if (a == "--info" && hasNext) {
      info = argv[++i];
      if (!KeyValues(argc, argv, i + 1, values)) return Usage("--info INFO takes KEY=VALUE after it");
      break;
    } else if (body.empty() && a[0] != '-') body = a;
    else return Usage("inform: unknown argument " + a);
  }
  if (out.empty() || body.empty() || token.empty() == from.empty())
    return Usage("inform --token T|--from SETUP BODY -o INFORM [--scramble] [--info INFO KEY=VALUE ...]");
  std::string publicKey;
  if (!from.empty()) {
    const TGFileInfo setup(from);
    if (!setup.HasPackage()) {
      std::fprintf(stderr, "melvox-pack: %s is no setup package\n", from.c_str());
      return kBadInput;
    }
    // A missing token unscrambles to a random number: ask whether one is stored at all.
    if (!DecodeToken(setup.UpdateToken(false), token) || token.empty()) {
      std::fprintf(stderr, "melvox-pack: %s carries no update token\n", from.c_str());
      return kBadInput;
    }
    publicKey = setup.UpdatePublicKey();
  }
  std::string text, why;
  if (!ReadWholeFile(body, text)) {
    std::fprintf(stderr, "melvox-pack: cannot read %s\n", body.c_str());
    return kBadInput;
  }
  const std::string inform = MakeInformFile(token, text, scramble);
  std::string description, informSig, infoSig;
  const bool described = info.empty() || WriteInformDescription(values, inform, description, why);
  if (described && !info.empty() && !key.empty()) description = WithFreshness(description, fresh);
  if (!described ||
      (!info.empty() && !SignForSetup(from, publicKey, key, allowUnsigned, description, infoSig, why)) ||
      (!key.empty() && !SignData(key, inform, informSig, why))) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  if (!WritePublishedFile(out, inform, why) ||
      (!informSig.empty() && !WritePublishedFile(out + kSignatureSuffix, informSig, why)) ||
      (!info.empty() && !WritePublishedFile(info, description, why)) ||
      (!infoSig.empty() && !WritePublishedFile(info + kSignatureSuffix, infoSig, why))) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  std::printf("%s (%zu bytes)%s\n", out.c_str(), inform.size(), informSig.empty() ? "" : " and its .sig");
  if (!info.empty()) PrintWritten(info, description, !infoSig.empty());
  return kOk;
}

int KeyGen(int argc, char** argv) {
  if (argc != 1 || argv[0][0] == '-') return Usage("keygen NAME");
  std::string why;
  const std::string name = argv[0];
  if (!GenerateKeyPair(name + ".key", name + ".pub", why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  std::printf("%s.key (private) and %s.pub (public)\n", name.c_str(), name.c_str());
  return kOk;
}

int Sign(int argc, char** argv) {
  TFreshOptions fresh;
  std::string why;
  if (!TakeFreshOptions(argc, argv, fresh, why)) return Usage(why);
  if (argc < 3 || std::string(argv[0]) != "--key") return Usage("sign --key KEY [--expires WHEN] [--serial N] FILE ...");
  for (int i = 2; i < argc; ++i) {
    std::string data;
    if (!ReadWholeFile(argv[i], data)) {
      std::fprintf(stderr, "melvox-pack: cannot read %s\n", argv[i]);
      return kBadInput;
    }
    // A description is signed with its freshness: a new serial, and the expiry asked for.
    const std::string fresher = WithFreshness(data, fresh);
    if (fresher != data) {
      if (!WritePublishedFile(argv[i], fresher, why)) {
        std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
        return kWriteFailed;
      }
      data = fresher;
    }
    if (const int rc = WriteSignature(argv[1], argv[i], data); rc != kOk) return rc;
  }
  return kOk;
}

int Token(int argc, char** argv) {
  if (argc != 2) return Usage("token scramble TEXT | token unscramble TEXT");
  std::string op = argv[0], text = argv[1];
  if (op == "scramble") {
    if (text.empty()) return Usage("an empty token cannot be scrambled");
    std::printf("%s\n", ScrambleToken(text).c_str());
    return kOk;
  }
  if (op == "unscramble") {
    std::string plain;
    if (!DecodeToken(text, plain)) {
      std::fprintf(stderr, "melvox-pack: not a scrambled token (damaged or cut)\n");
      return kUnsound;
    }
    std::printf("%s\n", plain.c_str());
    return kOk;
  }
  return Usage("token scramble TEXT | token unscramble TEXT");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help" || cmd == "/?") {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (cmd == "--version" || cmd == "-V" || cmd == "version") {
    std::printf("melvox-pack %s\n", MELVOX_VERSION_TEXT);
    return kOk;
  }
  if (AsksForHelp(argc - 2, argv + 2)) {
    const std::string help = CommandHelp(cmd);
    if (help.empty()) return Usage("unknown command " + cmd);
    std::printf("Usage:\n%s", help.c_str());
    return kOk;
  }
  if (cmd == "build") return Build(argc - 2, argv + 2);
  if (cmd == "agent") return Agent(argc - 2, argv + 2);
  if (cmd == "inspect") return Inspect(argc - 2, argv + 2);
  if (cmd == "verify") return Verify(argc - 2, argv + 2);
  if (cmd == "token") return Token(argc - 2, argv + 2);
  if (cmd == "publish") return Publish(argc - 2, argv + 2);
  if (cmd == "inform") return Inform(argc - 2, argv + 2);
  if (cmd == "keygen") return KeyGen(argc - 2, argv + 2);
  if (cmd == "sign") return Sign(argc - 2, argv + 2);
  if (cmd == "check") return Check(argc - 2, argv + 2);
  return Usage("unknown command " + cmd);
}
