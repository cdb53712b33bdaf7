// melvox-pack check on Linux: the transfers through libcurl (HTTP and HTTPS, with the
// system's certificate authorities; certificates are always checked).
#include "pack_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "agent/Freshness.h"
#include "builder/ReleaseCheck.h"
#include "package/PackX.h"
#include "support/Utils.h"

namespace {

constexpr int kOk = 0, kUnsound = 1, kUsage = 2, kBadInput = 3;  // as melvox-pack's other commands
// CURLOPT_TIMEOUT bounds the whole transfer, body included, not only the connection, so a download
// that takes longer than two minutes ends with a libcurl error.
constexpr long kTimeoutSeconds = 120;

// Where a body goes: into the answer, or into a file with only its head kept.
struct TBodySink {
  // Every chunk is counted in answer->length; when no file is set, the whole body is also kept in
  // answer->body.
  THttpAnswer* answer = nullptr;
  // Fetch opens this file when saveTo is given; the full body then goes to disk, and answer->body
  // keeps only its first kAnswerHeadBytes.
  std::FILE* file = nullptr;
  // Set when fwrite comes up short, so that Fetch reports a write error instead of the error
  // libcurl gives for an aborted transfer.
  bool failed = false;
};

// libcurl's write callback receives size*count bytes per chunk; returning fewer than that makes
// libcurl stop the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TBodySink*>(user);
  const size_t n = size * count;
  THttpAnswer& a = *sink->answer;
  a.length += static_cast<int64_t>(n);
  if (!sink->file) {
    a.body.append(data, n);
    return n;
  }
  // Tops the head up across chunks: if body already holds kAnswerHeadBytes - 96 bytes, a 1000-byte
  // chunk adds only 96, yet all 1000 are written to the file.
  if (a.body.size() < kAnswerHeadBytes) a.body.append(data, std::min(n, kAnswerHeadBytes - a.body.size()));
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->failed = true;
    return 0;  // ends the transfer
  }
  return n;
}

// libcurl calls this once per header line of every response, status lines and the closing blank
// line included; the blank line has no colon and is skipped, and a repeated header keeps its last
// value.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<THttpAnswer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) a->headers.clear();  // a redirect's headers are not the answer's
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Names are lowercased so that callers can look headers up without caring how the server cased
    // them.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a->headers[name] = TrimText(line.substr(colon + 1));
  }
  return size * count;
}

// Has the shape CheckRelease calls; failures come back in a.error, and status is filled only when
// libcurl succeeds. An empty saveTo keeps the body in memory.
THttpAnswer Fetch(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                  const std::string& saveTo) {
  THttpAnswer a;
  TBodySink sink;
  sink.answer = &a;
  // The file is opened before libcurl starts, so an unwritable path fails without touching the
  // network; once opened, it is truncated even if the transfer later fails.
  if (!saveTo.empty() && !(sink.file = std::fopen(saveTo.c_str(), "wb"))) {
    a.error = "cannot write " + saveTo;
    return a;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    if (sink.file) std::fclose(sink.file);
    a.error = "libcurl could not start";
    return a;
  }
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "melvox-pack check");
  // Redirects are followed, but both the first URL and any redirect target are limited to http and
  // https.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
  // Only HEAD changes the request; any other method string leads to a plain GET.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  // The file is closed before the outcome is judged, because fclose flushes buffered data and can
  // be the write that fails.
  const bool closed = !sink.file || std::fclose(sink.file) == 0;
  // A write failure wins over rc, because an aborted sink makes libcurl report its own error,
  // which would hide the cause.
  if (sink.failed || !closed) {
    a.error = "cannot write " + saveTo;
  } else if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  } else {
    a.error = url + ": " + (error[0] ? error : curl_easy_strerror(rc));
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return a;
}

// Round-trips the current time through its ISO text so the result is on the same scale as the
// times ParseUtcTime reads elsewhere; if parsing fails it returns 0.
int64_t NowUtc() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char iso[32];
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
  int64_t seconds = 0;
  ParseUtcTime(iso, seconds);
  return seconds;
}

// Reads at most 4096 bytes; a longer key file is cut off there. Text that is empty after TrimText
// counts as unreadable.
bool ReadKeyFile(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  text = TrimText(std::string(buf, n));
  return !text.empty();
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "melvox-pack: %s\n(see melvox-pack check --help)\n", why.c_str());
  return kUsage;
}

}  // namespace

// The first argument not starting with '-' is the location; a second one, or --setup or --key with
// nothing after it, is a usage error. A repeated --setup or --key overwrites the earlier value.
int Check(int argc, char** argv) {
  TReleaseCheckInput in;
  std::string keyFiles;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--setup" && i + 1 < argc) in.setupPath = argv[++i];
    else if (a == "--key" && i + 1 < argc) keyFiles = argv[++i];
    else if (in.location.empty() && !a.empty() && a[0] != '-') in.location = a;
    else return Usage("check: unknown argument " + a);
  }
  if (in.location.empty() || in.setupPath.empty()) return Usage("check URL-OR-FOLDER --setup SETUP [--key KEY.pub]");
  // --key names one file or several (KEY.pub,NEXT.pub); each holds one key text.
  for (size_t at = 0; !keyFiles.empty() && at <= keyFiles.size();) {
    const size_t comma = std::min(keyFiles.find(',', at), keyFiles.size());
    std::string text;
    const std::string file = keyFiles.substr(at, comma - at);
    if (!ReadKeyFile(file, text)) {
      std::fprintf(stderr, "melvox-pack: cannot read the public key %s\n", file.c_str());
      return kBadInput;
    }
    in.keysText += (in.keysText.empty() ? "" : ",") + text;
    at = comma + 1;
  }
  // The setup file is checked before any network work.
  if (!TGFileInfo(in.setupPath).HasPackage()) {
    std::fprintf(stderr, "melvox-pack: %s is no setup package\n", in.setupPath.c_str());
    return kBadInput;
  }
  in.nowUtc = NowUtc();
  // Fetch is only called inside CheckRelease, so libcurl's global state spans exactly that call.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<TCheckLine> lines;
  const bool ok = CheckRelease(in, Fetch, lines);
  curl_global_cleanup();
  // Each line is padded to fixed columns: "ok" or "FAIL", then the check's name, then its text.
  for (const TCheckLine& l : lines) std::printf("%-4s  %-12s %s\n", l.ok ? "ok" : "FAIL", l.name.c_str(), l.text.c_str());
  std::printf(ok ? "the release is ready for the fleet\n" : "the release is NOT ready: agents would fail on it\n");
  return ok ? kOk : kUnsound;
}
