// melvox-pack: builds setup packages from a manifest (build, agent), and hands every other
// command to its own file (pack_inspect, pack_publish, pack_check). Built natively for
// Linux and as melvox-pack.exe for Windows.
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
#include "pack_cli.h"
#include "pack_sign.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <thread>
#include <unistd.h>
#endif

#ifdef MELVOX_HAVE_LIBDEFLATE
// The --level bounds spliced into kHelp by string-literal concatenation: with libdeflate the help
// offers 1..12 and defaults to 10, without it 1..9 and 6.
#define LEVEL_TEXT "12"
#define DEFAULT_LEVEL_TEXT "10"
#else
#define LEVEL_TEXT "9"
#define DEFAULT_LEVEL_TEXT "6"
#endif

namespace {

// The full help, and also the source of each command's help: CommandHelp cuts a section from a
// line that starts with two spaces, "melvox-pack", the command name and a space, so a new
// command's usage line must keep that exact form.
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
    "      expiry and serial, the announced file's size, SHA-256 and token (a notice: that\n"
    "      agents show it); and of a server, HEAD with the length, ranges, a validator and\n"
    "      a 304 to a conditional request. One line per check; exit code 1 when any fails\n"
    "      (Linux only).\n"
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
  // Takes a copy so that find and substr work on a std::string rather than on the array.
  const std::string help = kHelp;
  // The trailing space keeps one command name from matching the start of a longer one, and it
  // means "--version" is never found, since that usage line ends right after the name.
  const std::string head = "  melvox-pack " + command + " ";
  const size_t from = help.find(head);
  if (from == std::string::npos) return "";
  // A section ends at the next command's usage line or at the first blank line, whichever comes
  // first; the blank line is what ends the last command's section, before "COMMAND --help".
  size_t to = help.find("\n  melvox-pack ", from + head.size());
  const size_t blank = help.find("\n\n", from);
  if (to == std::string::npos || (blank != std::string::npos && blank < to)) to = blank;
  // The +1 keeps the newline at the cut, so "build" yields its usage lines through the newline
  // before "  melvox-pack agent".
  return help.substr(from, to - from + 1);
}

// Looks at every argument after the command, so "--help" anywhere, even where an option's value
// would stand, prints help instead of running the command.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") return true;
  }
  return false;
}

// The directory of the running program, where the default stub is looked for: GetModuleFileNameA
// on Windows, /proc/self/exe on Linux.
std::string SelfDir() {
  char buf[4096] = {};
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf - 1);
  std::string p(buf, n);
  size_t cut = p.find_last_of("\\/");
#else
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // A failed readlink returns -1; the length is clamped to 0, which gives an empty path and so "."
  // below.
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  size_t cut = p.find_last_of('/');
#endif
  // A path without any separator (including an empty one) falls back to the current directory.
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

// The default for --threads; never 0, so Pool always has at least the calling thread.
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
// Adapts the shared std::function to CreateThread's entry signature; the function must outlive the
// thread, which Pool ensures by waiting before it returns.
DWORD WINAPI RunWorker(LPVOID body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}
#endif

// A pool for one round of jobs: each worker takes the next index until none are left.
struct Pool {
  // Counts the calling thread too: 8 threads run 7 helpers plus the caller.
  unsigned threads = 1;
  void operator()(size_t count, const std::function<void(size_t)>& job) const {
    // The shared counter: fetch_add hands each index to exactly one worker, so jobs run once each,
    // concurrently and in no set order; job must tolerate being called from several threads at
    // once.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    // Helpers beyond the caller, never more than there are jobs: threads 8 and count 3 give 2.
    // With count 0 the subtraction wraps, so the return below must come before extra is used.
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
    // The caller works as well, so all jobs still run even when no helper thread could be created.
    work();
    for (HANDLE h : hs) {
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
    }
#else
    std::vector<std::thread> ts;
    // Each thread holds a copy of work, which still refers to the counter on this frame; the joins
    // keep that frame alive until every worker has stopped.
    for (unsigned i = 0; i < extra; ++i) ts.emplace_back(work);
    work();
    for (auto& t : ts) t.join();
#endif
  }
};

// Decides both whether progress is shown by default and whether it is redrawn in place or printed
// as separate lines.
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
  // on is whether Build hands this line to WritePackage at all; Close also checks it.
  ProgressLine(uint64_t total, bool terminal, bool on) : total(total), terminal(terminal), on(on) {}
  uint64_t total;
  bool terminal, on;
  // start is taken when Build makes the line, just before WritePackage starts; last starts at the
  // clock's zero point.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last{};
  bool drawn = false;

  void operator()(uint64_t done, const std::string& file) {
    const auto now = std::chrono::steady_clock::now();
    // Throttle: calls closer than 100 ms on a terminal (1 s elsewhere) to the last drawn one are
    // dropped, so the final byte count may never be shown.
    if (now - last < (terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000))) return;
    last = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    // Megabytes here are MiB: 1048576 bytes.
    const double mb = static_cast<double>(done) / 1048576.0;
    // Long names keep their end: a 40-character name shows "..." plus its last 29 characters, 32
    // in all.
    const std::string name = file.size() > 32 ? "..." + file.substr(file.size() - 29) : file;
    char text[160];
    // Worked example: 52428800 done of 104857600 after 2 s prints "50.0 of 100.0 MB (50 %), 25.0
    // MB/s". A total of 0 shows 100 %, and zero elapsed time shows 0 MB/s, so neither divides by
    // zero.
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
    // Overwrites the padded width with spaces and returns the cursor, only if a line was ever
    // drawn there.
    if (on && terminal && drawn) std::fprintf(stderr, "\r%*s\r", kWidth, "");
  }
  // The width each redraw is padded to and Close clears; a longer text is printed whole, and its
  // end is not cleared.
  static constexpr int kWidth = 79;
};

// The options build and agent share: the output file, the stub and the update token. True
// when argv[i] is one of them (i then stands on its value); a missing value sets why.
bool TakeSharedOption(int argc, char** argv, int& i, TManifestOptions& opt, std::string& out,
                      std::string& why) {
  const std::string a = argv[i];
  // Picks which field receives the value; any other argument is left for the caller.
  std::string* value = a == "-o" || a == "--output" ? &out
                       : a == "--stub"              ? &opt.stubOverride
                       : a == "--token"             ? &opt.token
                                                    : nullptr;
  if (!value) return false;
  // A missing value still counts as taken, with why set, so the caller stops with Usage instead of
  // reading the option as the manifest.
  if (i + 1 >= argc) {
    why = a + " needs a value";
    return true;
  }
  *value = argv[++i];
  // Marks the token as given even when its text is empty; the other two options have no such flag.
  opt.hasToken |= a == "--token";
  return true;
}

// The one argument that is no option: the manifest. 0 when taken, else the usage's code.
int TakeManifest(const std::string& a, std::string& manifest) {
  // Every unrecognised argument that starts with '-' ends up here, so unknown options are reported
  // rather than taken as the manifest; a second plain argument is refused.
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
  // Loads with the options from the command line; manifest warnings are printed but do not stop
  // the build.
  if (!LoadManifest(manifest, opt, m, error)) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return false;
  }
  for (const auto& w : m.warnings) std::fprintf(stderr, "melvox-pack: warning: %s\n", w.c_str());
  // An -o value wins; otherwise the output named by the loaded manifest is used.
  if (out.empty()) out = m.output;
  if (!PrepareStub(m, out, agent, error)) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return false;
  }
  return true;
}

int Build(int argc, char** argv) {
  TManifestOptions opt;
  // Used only when neither --stub nor, presumably, the manifest names a stub; it is looked for
  // beside this program.
  opt.defaultStub = SelfDir() + "/melvox-stub.exe";
  std::string manifest, out, why;
  unsigned threads = CoreCount();
  bool quiet = false, progress = false;
  // 0 means the manifest's own level stays; only a given --level replaces it.
  int level = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the value and moves i past it; false at the end of argv.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    // The shared options are tried first; a non-empty why means one of them lacked its value.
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
      // Up to 256 threads; the default is the core count from above.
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
  // The sum of input sizes is the progress line's 100 %.
  for (const auto& f : m.input.files) total += f.size;
  // Progress on a terminal (or when asked): quiet in logs unless --progress.
  const bool terminal = StderrIsTerminal();
  // --quiet beats --progress; without either, progress is shown only when stderr is a terminal.
  ProgressLine line(total, terminal, !quiet && (progress || terminal));
  const auto started = std::chrono::steady_clock::now();
  // std::ref makes WritePackage's callback update this very line (its last and drawn), so the
  // throttle and Close see its calls; with progress off, an empty callback is passed.
  const bool built = WritePackage(m.input, out, pool, report, error,
                                  line.on ? TPackProgress(std::ref(line)) : TPackProgress());
  // Clears the progress line before any error or summary is printed to the terminal.
  line.Close();
  if (!built) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    // Exit 4 when the output could not be written, otherwise 3 for bad input.
    return report.writeFailed ? kWriteFailed : kBadInput;
  }
  if (!quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // One line per output file, then the summary, all on stdout while progress stays on stderr.
    for (const auto& p : report.parts) std::printf("%s\n", p.c_str());
    // Ratio is bytes out over bytes in: 40 MB out of 100 MB in prints 40.0 %; no input prints 0.0.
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
  // Same default stub as build; agentOnly tells LoadManifest that this is the agent command.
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
  // Unlike build, the agent has no default output: -o is required.
  if (manifest.empty() || out.empty()) return Usage("agent MANIFEST -o AGENT.exe [--stub STUB] [--token T]");
  TManifest m;
  if (!LoadAndPrepare(manifest, opt, true, m, out)) return kBadInput;
  // An empty item 2 of the settings block is reported as a missing [Settings] AgentExe.
  if (SUB::Item(m.input.settingsBlock, 2, "").empty()) {
    std::fprintf(stderr, "melvox-pack: %s: an agent needs [Settings] AgentExe\n", manifest.c_str());
    return kBadInput;
  }
  if (m.input.internetSetup) {
    std::fprintf(stderr, "melvox-pack: %s: an internet setup has no agent of its own\n", manifest.c_str());
    return kBadInput;
  }
  // Strips the files and marks the package as the agent. With no part size and the span flag
  // cleared, everything goes into OUT alone, with no OUT.001 or OUT.002.
  m.input.files.clear();
  m.input.updateAgent = true;
  m.input.partSize = 0;
  m.input.flags &= static_cast<uint8_t>(~kFlagSpanViaTempCopy);
  TPackReport report;
  std::string error;
  // With no files to pack, SerialFor stands in for the thread Pool.
  if (!WritePackage(m.input, out, TParallelFor(SerialFor), report, error)) {
    std::fprintf(stderr, "melvox-pack: %s\n", error.c_str());
    return report.writeFailed ? kWriteFailed : kBadInput;
  }
  // Prints only the written path, for scripts that sign it next.
  std::printf("%s\n", out.c_str());
  return kOk;
}

}  // namespace

// Shared by every command's file: prints why and returns kUsage (exit 2), so callers can return
// its result directly.
int Usage(const std::string& why) {
  std::fprintf(stderr, "melvox-pack: %s\n(see melvox-pack --help)\n", why.c_str());
  return kUsage;
}

int main(int argc, char** argv) {
  // Every command is argv[1]; its handler receives argv from argv[2] on.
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
  // Per-command help is checked before dispatch, so "build x --help" prints help instead of
  // building, and an unknown command asking for help is reported as unknown.
  if (AsksForHelp(argc - 2, argv + 2)) {
    const std::string help = CommandHelp(cmd);
    if (help.empty()) return Usage("unknown command " + cmd);
    std::printf("Usage:\n%s", help.c_str());
    return kOk;
  }
  // Each handler sees its own arguments from index 0 and returns the process exit code.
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
