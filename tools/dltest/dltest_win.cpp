// melvox-dltest: runs the stub's HTTP routines as a test or benchmark asks and prints
// what they gave.
//
//   melvox-dltest get URL [--to FILE] [--window] [--timeout MS] [--user U --password P]
//                         [--errorpage]
//       Downloads URL into FILE (into memory without --to) with DownloadFile, or with
//       HTTP_DownloadFile_Incremental when a user is given. --window: inside the stub's
//       main window, shown, with its status line and both bars moving (closing it
//       aborts). --timeout: the sessions' time-outs instead of 180 s (tests only).
//       Prints "started" when the transfer begins, then "error=TEXT", "bytes=N" (the
//       content or the target file), "events=N" (progress events), "ms=N", "cpu_ms=N" (the
//       processor time of the transfer); exits 0 when the error is empty, 1 otherwise.
//       --errorpage: also "page=TEXT", the error-page
//       message for what came (empty when it is no error page; with the IIS hint).
//       --abort-at P: the user aborts once the bar has passed P percent (the partial
//       file stays, as after a closed window). "started" tells the bar's first position
//       ("started at=1 of=101": a continued download starts further on).
//       --limit N: a download into memory (no --to) takes at most N bytes.
//   melvox-dltest size URL          prints "size=N" (HTTP_GetFileSize)
//   melvox-dltest connected         prints "connected=0|1 reason=TEXT"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/InetHTTP.h"
#include "startup/StubWindow.h"
#include "support/Files.h"
#include "ui/MainWindowParts.h"
#include "ui/VnProgBar.h"

namespace {

struct TRun {
  std::string url, target, user, password, error;
  std::string content;
  bool window = false;
  bool errorPage = false;
  long events = 0;
  bool started = false;
  int abortPercent = 0;
  uint32_t limit = kNoContentLimit;
  int64_t position = 0, maximum = 0;
};
TRun g_run;

int Usage() {
  std::fputs("usage: melvox-dltest get URL [--to FILE] [--window] [--timeout MS] [--user U --password P]\n"
             "                           [--errorpage] [--abort-at PERCENT] [--limit BYTES]\n"
             "       melvox-dltest size URL\n"
             "       melvox-dltest connected\n",
             stderr);
  return 100;
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Sees the reporter's events: announces the start once, counts the progress events.
// In the window, the status line shows the progress text ("12.5/50.0 MB   -   ...").
void Watch(void*, TProgBar&, int kind, int64_t v1, int64_t v2, const std::string& text) {
  if (kind == kProgStart && !g_run.started) {
    g_run.started = true;
    g_run.position = v1;
    g_run.maximum = v2;
    if (g_run.window) SetForegroundWindow(MainWindow());  // where a person's keys go
    Print("started at=" + std::to_string(v1) + " of=" + std::to_string(v2));
  }
  if (kind == kProgProgress) {
    ++g_run.events;
    ++g_run.position;
    if (g_run.window) SetStatusText(text, "Tahoma", 0, 8);
    if (g_run.abortPercent && g_run.position * 100 >= g_run.maximum * g_run.abortPercent) SetDownloadAbort(true);
  }
}

// The process's processor time so far (user and kernel), in milliseconds.
int64_t CpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& f) { return ((static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000; };
  return ms(kernel) + ms(user);
}

void Download(TProgBar& reporter, uintptr_t parent) {
  reporter.handler = {Watch, nullptr};
  const int64_t cpu0 = CpuMs();
  const DWORD t0 = GetTickCount();
  if (g_run.user.empty())
    DownloadFile(parent, g_run.url, g_run.target, g_run.content, &reporter, g_run.error, g_run.limit);
  else
    HTTP_DownloadFile_Incremental(parent, g_run.url, g_run.target, g_run.user, g_run.password,
                                  g_run.content, &reporter, g_run.error);
  const DWORD ms = GetTickCount() - t0;
  const int64_t cpuMs = CpuMs() - cpu0;
  const int64_t bytes = g_run.target.empty() ? static_cast<int64_t>(g_run.content.size())
                                             : FileSizeByName(g_run.target);
  Print("error=" + g_run.error);
  Print("bytes=" + std::to_string(bytes));
  Print("events=" + std::to_string(g_run.events));
  Print("ms=" + std::to_string(ms));
  Print("cpu_ms=" + std::to_string(cpuMs));
  if (g_run.errorPage) {
    std::string page;
    HtmlErrorPageMessage(g_run.target, g_run.content, g_run.url, "", true, page);
    Print("page=" + page);
  }
}

void NoSink(int, intptr_t, int64_t, int64_t, int, void*) {}

// The first tick of the main window: shows it and downloads with the stub's reporter.
bool DownloadInWindow(TRunOutcome& outcome) {
  StopMainTimer();
  SetStatusText("Downloading " + g_run.url, "Tahoma", 0, 8);
  ShowWindow(ActivityBar(), SW_SHOW);
  // The download shows its parent window when the transfer begins.
  Download(GetProgressReporter(), reinterpret_cast<uintptr_t>(MainWindow()));
  outcome = g_run.error.empty() ? TRunOutcome{} : FailureOutcome(TOutcome::DownloadFailed);
  return true;
}

int RunGet(int argc, char** argv) {
  if (argc < 3) return Usage();
  g_run.url = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--window") g_run.window = true;
    else if (a == "--errorpage") g_run.errorPage = true;
    else if (a == "--to" && more) g_run.target = argv[++i];
    else if (a == "--limit" && more) g_run.limit = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--timeout" && more) SetDownloadTimeoutForTests(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--user" && more) g_run.user = argv[++i];
    else if (a == "--abort-at" && more) g_run.abortPercent = std::atoi(argv[++i]);
    else if (a == "--password" && more) g_run.password = argv[++i];
    else return Usage();
  }
  SetDownloadAbort(false);
  if (g_run.window) {
    TMainWindowHooks hooks;
    hooks.setupTick = DownloadInWindow;
    SetMainWindowHooks(hooks);
    RunMainWindow();
  } else {
    TProgBar reporter(NoSink);
    Download(reporter, 0);
  }
  UnloadWinInet();
  return g_run.error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  if (what == "get") return RunGet(argc, argv);
  if (what == "size" && argc == 3) {
    Print("size=" + std::to_string(HTTP_GetFileSize(argv[2])));
    return 0;
  }
  if (what == "connected") {
    std::string reason;
    const bool on = InternetConnected(reason);
    Print(std::string("connected=") + (on ? "1" : "0") + " reason=" + reason);
    return 0;
  }
  return Usage();
}
