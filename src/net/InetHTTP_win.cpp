// HTTP transfers through WinINet. The library is loaded from the system folder on first
// use (never by bare name: a planted WinINet.dll beside a downloaded setup.exe would run
// with the stub's rights), and every function is looked up on its first use.
#include <windows.h>
#include <wininet.h>

#include <algorithm>

#include "net/BytesRate.h"
#include "net/InetHTTP.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Progress.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {

HMODULE g_winInet = nullptr;
uint32_t g_timeoutMs = kDownloadTimeoutMs;

struct TWinInetApi {
  decltype(&::InternetGetConnectedState) InternetGetConnectedState = nullptr;
  decltype(&::InternetOpenA) InternetOpenA = nullptr;
  decltype(&::HttpQueryInfoA) HttpQueryInfoA = nullptr;
  decltype(&::InternetReadFile) InternetReadFile = nullptr;
  decltype(&::InternetCloseHandle) InternetCloseHandle = nullptr;
  decltype(&::InternetSetOptionA) InternetSetOptionA = nullptr;
  decltype(&::InternetQueryOptionA) InternetQueryOptionA = nullptr;
  decltype(&::InternetGetLastResponseInfoA) InternetGetLastResponseInfoA = nullptr;
  decltype(&::InternetConnectA) InternetConnectA = nullptr;
  decltype(&::HttpOpenRequestA) HttpOpenRequestA = nullptr;
  decltype(&::HttpSendRequestA) HttpSendRequestA = nullptr;
};
TWinInetApi g_api;

HMODULE WinInet() {
  if (!g_winInet) g_winInet = static_cast<HMODULE>(LoadSystemLibrary("WinINet.dll"));
  return g_winInet;
}

// The function's address, looked up once; null when the library or the name is missing.
template <class F>
F Bound(F& slot, const char* name) {
  if (!slot && WinInet()) slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_winInet, name)));
  return slot;
}
#define INET(name) Bound(g_api.name, #name)

HINTERNET NoInternetHandle() { return nullptr; }
void CloseInternetHandle(HINTERNET h) {
  if (auto close = INET(InternetCloseHandle)) close(h);
}
// An internet handle that closes itself.
using TInetHandle = TOwned<HINTERNET, NoInternetHandle, CloseInternetHandle>;

// A request and the connection it runs on (the connection only with credentials).
struct TRequest {
  TInetHandle connection;
  TInetHandle request;
};

// The text of a WinINet or system error code, else the server's last response text.
std::string ErrorReason(DWORD code) {
  std::string text;
  char* msg = nullptr;
  const DWORD from = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                     (g_winInet ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  if (code && FormatMessageA(from, g_winInet, code, 0, reinterpret_cast<char*>(&msg), 0, nullptr) && msg)
    text = TrimText(msg);
  if (msg) LocalFree(msg);
  if (text.empty()) {
    if (auto info = INET(InternetGetLastResponseInfoA)) {
      char buf[1025] = {};
      DWORD err = 0, len = 1024;
      if (info(&err, buf, &len)) text = TrimText(std::string(buf, len < 1024 ? len : 1024));
    }
  }
  if (text.empty() && code != 0) text = TransferErrorText(code);
  return text;
}

TInetHandle OpenSession(const char* agent) {
  auto open = INET(InternetOpenA);
  if (!open) return TInetHandle();
  return TInetHandle(open(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
}

// Connect, receive, send, data-receive and data-send time-outs of a session.
void SetTimeouts(HINTERNET session) {
  auto set = INET(InternetSetOptionA);
  if (!set) return;
  DWORD ms = g_timeoutMs;
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_DATA_SEND_TIMEOUT})
    set(session, option, &ms, sizeof ms);
}

// The address a sent request ended at, after the redirects WinINet followed; empty when
// it cannot be asked.
std::string FinalUrl(HINTERNET request) {
  auto query = INET(InternetQueryOptionA);
  if (!query) return "";
  DWORD len = 0;
  query(request, INTERNET_OPTION_URL, nullptr, &len);
  if (len == 0 || len > 65536) return "";
  std::string url(len, '\0');
  if (!query(request, INTERNET_OPTION_URL, url.data(), &len)) return "";
  url.resize(std::min<size_t>(len, url.size()));
  return url.substr(0, url.find('\0'));
}

// Opens a request for the address: connection, request, send. Made by parts (rather
// than opening the address in one call) so that the time-outs can be set on the request
// before it is sent: Wine's requests do not take them over from their session, and a
// server that never answers would hold the download for ever. An address without a
// scheme is fetched with "http://"; "https://" with the certificate checked. Redirects
// are followed, but not from https to http or to another scheme. Downloads add the reload flag and keep the file out of the browser cache
// (a second copy of every byte written).
bool OpenRequest(HINTERNET session, const std::string& url, const char* verb, const std::string& user,
                 const std::string& password, DWORD flags, TRequest& out, std::string& reason,
                 const std::string& headers = "") {
  TUrlParts parts;
  auto connect = INET(InternetConnectA);
  auto openRequest = INET(HttpOpenRequestA);
  auto send = INET(HttpSendRequestA);
  if (!SplitWebAddress(url, parts)) {
    reason = "not a web address";
    return false;
  }
  if (!connect || !openRequest || !send) return false;
  out.connection = TInetHandle(connect(session, parts.host.c_str(), parts.port,
                                       user.empty() ? nullptr : user.c_str(),
                                       user.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
  if (!out.connection) {
    reason = ErrorReason(GetLastError());
    return false;
  }
  SetTimeouts(out.connection.Get());
  out.request = TInetHandle(openRequest(out.connection.Get(), verb, parts.path.c_str(), nullptr, nullptr,
                                        nullptr, flags | (parts.secure ? INTERNET_FLAG_SECURE : 0), 0));
  if (!out.request) {
    reason = ErrorReason(GetLastError());
    return false;
  }
  SetTimeouts(out.request.Get());
  if (!send(out.request.Get(), headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
            nullptr, 0)) {
    reason = ErrorReason(GetLastError());  // before the close, which may set another error
    out.request.Reset();
    return false;
  }
  const std::string finalUrl = FinalUrl(out.request.Get());
  reason = finalUrl.empty() ? "" : RedirectSchemeError(url, finalUrl);
  if (!reason.empty()) {
    DbgPid() << " HTTP " << verb << " " << url << ": " << reason << '\n';
    out.request.Reset();
    return false;
  }
  return true;
}

// A numeric header of the answer, or def when it is missing.
DWORD QueryNumber(HINTERNET request, DWORD what, DWORD def) {
  auto query = INET(HttpQueryInfoA);
  DWORD value = 0, len = sizeof value;
  if (!query || !query(request, what | HTTP_QUERY_FLAG_NUMBER, &value, &len, nullptr)) return def;
  return value;
}

std::string QueryText(HINTERNET request, DWORD what) {
  auto query = INET(HttpQueryInfoA);
  char buf[256] = {};
  DWORD len = sizeof buf - 1;
  if (!query || !query(request, what, buf, &len, nullptr)) return "";
  return std::string(buf, len < sizeof buf ? len : sizeof buf - 1);
}

// The last-modified time as a packed file date, 0 when absent.
uint32_t QueryFileDate(HINTERNET request) {
  auto query = INET(HttpQueryInfoA);
  SYSTEMTIME st{};
  DWORD len = sizeof st;
  if (!query || !query(request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &st, &len, nullptr))
    return 0;
  return PackFileDate(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

// The content length of a good answer; -1 when it has none, and for an error status
// (the length of a "404 Not Found" page is not the size of the file).
int32_t AnsweredLength(HINTERNET request) {
  const DWORD status = QueryNumber(request, HTTP_QUERY_STATUS_CODE, 0);
  if (!HttpStatusError(status, "", "", "").empty()) return -1;
  return static_cast<int32_t>(QueryNumber(request, HTTP_QUERY_CONTENT_LENGTH, kUnknownLength));
}

// A request whose outcome is ignored, made before each size query and download. It
// asks for the headers only: closing an unread GET lets WinINet read the whole body to
// keep the connection (under Wine a 200 MB file on a fast link took longer than the
// download itself).
void WarmUp(const std::string& url) {
  TInetHandle session = OpenSession(kAgentWarmUp);
  if (!session) return;
  SetTimeouts(session.Get());
  TRequest ignored;
  std::string reason;
  OpenRequest(session.Get(), url, "HEAD", "", "", 0, ignored, reason);
}

// Calls visit(file name, size) for each file of an earlier download of the target in its
// folder: a partial file (target + "." + digits) or the validator file beside one.
template <class F>
void VisitPartials(const std::string& target, F visit) {
  const std::string name = ExtractFileName(target);
  WIN32_FIND_DATAA fd;
  TFindHandle h(FindFirstFileA((target + ".*").c_str(), &fd));
  if (!h) return;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (IsPartialFileNameOf(name, fd.cFileName) || IsValidatorFileNameOf(name, fd.cFileName))
      visit(std::string(fd.cFileName), (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  } while (FindNextFileA(h.Get(), &fd));
}

// Deletes the files of earlier downloads of the target, all but keep (the partial file a
// download continues) and its validator file.
void DeleteEarlierPartials(const std::string& target, const std::string& keep = "") {
  const std::string folder = ExtractFilePath(target);
  VisitPartials(target, [&](const std::string& found, int64_t) {
    const std::string path = folder + found;
    if (!SameText(path, keep) && !SameText(path, ValidatorFileName(keep))) DeleteFileA(path.c_str());
  });
}

// Whether an earlier download left a partial file with bytes in it.
bool HasStartedPartial(const std::string& target) {
  bool started = false;
  VisitPartials(target, [&](const std::string& found, int64_t size) {
    if (size > 0 && IsPartialFileNameOf(ExtractFileName(target), found)) started = true;
  });
  return started;
}

// A partial file that a download continues: where it stops, the whole length, and the
// validator that makes the server send the rest only of the same file (If-Range).
struct TResume {
  std::string partial;
  int64_t offset = 0;
  uint32_t length = 0;
  std::string validator;
  bool Active() const { return offset > 0; }
};

// Asks for the headers only whether a partial file of an earlier download is the start of
// the file the server has now: the partial file's name holds the length and date it was
// fetched with, and they must be the server's still. Only when such a file is there: a
// first download makes no extra request.
TResume FindResume(HINTERNET session, const std::string& url, const std::string& target) {
  TResume r;
  if (target.empty() || !HasStartedPartial(target)) return r;
  TRequest head;
  std::string reason;
  if (!OpenRequest(session, url, "HEAD", "", "", INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, head, reason))
    return r;
  const HINTERNET h = head.request.Get();
  if (!HttpStatusError(QueryNumber(h, HTTP_QUERY_STATUS_CODE, 0), "", "", "").empty()) return r;
  const uint32_t length = QueryNumber(h, HTTP_QUERY_CONTENT_LENGTH, kUnknownLength);
  const std::string partial = PartialFileName(target, length, QueryFileDate(h));
  const int64_t have = IsFile(partial) ? FileSizeByName(partial) : -1;
  const std::string validator =
      RangeValidator(QueryText(h, HTTP_QUERY_ETAG), QueryText(h, HTTP_QUERY_LAST_MODIFIED));
  // The validator the partial file was fetched with must be the server's still: a file
  // replaced by one of the same length and date has another ETag.
  std::string stored;
  if (!ReadFilePart(ValidatorFileName(partial), 0, stored, 0)) stored.clear();
  const bool ok = stored == validator && CanResume(length, have, validator, QueryText(h, HTTP_QUERY_ACCEPT_RANGES));
  DbgPid() << " HTTP resume: " << (ok ? "asking for the rest of " : "starting over, ") << partial << " has " << have
           << " of " << length << " bytes, validator " << (validator.empty() ? "none" : validator) << ", was "
           << (stored.empty() ? "none" : stored) << '\n';
  if (ok) r = TResume{partial, have, length, validator};
  return r;
}

// One transfer: its inputs, what came and where it goes.
struct TTransfer {
  HINTERNET request = nullptr;
  std::string url;
  std::string fileName;  // the url's last component, for texts
  std::string target;
  std::string partial;   // empty for a download into memory
  uint32_t contentLimit = kNoContentLimit;  // of a download into memory
  std::string validator;  // ETag or Last-Modified of the answer, kept beside the partial file
  uint32_t length = kUnknownLength;
  int64_t received = 0;
  TProgBar* reporter = nullptr;
};

// The read loop: piece by piece into the partial file or the content. A read waits until
// its bytes have come, so the read size follows the link (NextReadSize) and the messages
// are drained between reads when due, never with a sleep (the next bytes may be there
// already).
// The bar moves one step per ProgressStepSize received; its events wait for nothing.
// Returns the error text (empty when the server's data ended without a fault).
std::string ReadChunks(TTransfer& t, std::string& content) {
  auto read = INET(InternetReadFile);
  if (!read) return ReadErrorText(t.fileName, "");
  // The partial file stays open for the whole transfer: an open per read would cost more
  // than the transfer itself on a fast link.
  TFileHandle file;
  if (!t.partial.empty()) {
    // A continued download appends to its partial file, cut to the bytes it counts.
    file.Reset(CreateFileA(t.partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           t.received > 0 ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = t.received;
    if (!file || (t.received > 0 && (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))))
      return ReadErrorText(t.fileName, LastErrorText());
    // What a later download needs to continue this one (nothing: it starts over).
    if (t.received == 0 && !t.validator.empty()) WriteFileData(ValidatorFileName(t.partial), t.validator, 0, false, nullptr);
  }
  const uint32_t chunk = DownloadChunkSize(t.length);
  const uint32_t step = ProgressStepSize(t.length, chunk);
  if (t.reporter) t.reporter->Start(1 + t.received / step, DownloadProgressMaximum(t.length, step));
  TBytesRate rate = TBytesRate::ForTotal(t.length);
  if (t.reporter) t.reporter->AnnounceFile(t.fileName);
  std::string buffer(kReadBufferSize, '\0');
  // A known length grows the text once, not 30 times; a lying length header gets no more
  // than kMaxContentReserve ahead of the bytes that really come.
  if (t.partial.empty() && t.length != kUnknownLength) {
    content.reserve(static_cast<size_t>(std::min<int64_t>(t.length, kMaxContentReserve)));
  }
  int64_t stepsShown = t.received / step;
  uint32_t want = chunk;
  DWORD got = 0;
  do {
    YieldIfDue();  // keeps the windows alive; the abort comes in here
    got = 0;
    const DWORD before = GetTickCount();
    if (!read(t.request, buffer.data(), want, &got)) return ReadErrorText(t.fileName, ErrorReason(GetLastError()));
    want = NextReadSize(want, chunk, GetTickCount() - before);
    t.received += got;
    if (got > 0) {
      if (!t.partial.empty()) {
        if (!WriteAll(file.Get(), buffer.data(), got)) return ReadErrorText(t.fileName, LastErrorText());
      } else {
        if (content.size() + got > t.contentLimit) return ReadErrorText(t.fileName, ContentLimitReason(t.contentLimit));
        content.append(buffer.data(), got);
      }
    }
    const std::string text = rate.ProgressText(t.length, t.received, static_cast<int32_t>(got));
    if (got > 0 && t.reporter) {
      // One event per step crossed, so the bar stays proportional to the bytes.
      for (; stepsShown < t.received / step; ++stepsShown) t.reporter->Progress(text);
    }
  } while (got > 0 && !DownloadAbortRequested());
  // A whole file needs no validator to be continued. Removed while the partial file is
  // still open: under Wine the first removal after closing a large file waited 50 ms.
  if (file && got == 0 && IncompleteTransferReason(t.length, t.received).empty())
    DeleteFileA(ValidatorFileName(t.partial).c_str());
  return "";
}

// After the loop: the abort, a short answer, and the move of a complete partial file
// onto the target (a rename in one folder, so that the target is either the old or the
// new file, never a part).
std::string FinishTransfer(TTransfer& t, std::string error) {
  if (DownloadAbortRequested()) return "Download Aborted";
  if (!error.empty()) return error;
  const std::string shortBy = IncompleteTransferReason(t.length, t.received);
  if (!shortBy.empty()) return ReadErrorText(t.fileName, shortBy);
  if (t.received == 0) return t.url + " --- File Not Found !";
  if (t.partial.empty()) return "";
  if (FileSizeByName(t.partial) != t.received)
    return ReadErrorText(t.fileName, "the partial file " + t.partial + " is not complete");
  if (!MoveFileExA(t.partial.c_str(), t.target.c_str(), MOVEFILE_REPLACE_EXISTING))
    return ReadErrorText(t.fileName, LastErrorText());
  DeleteFileA(ValidatorFileName(t.partial).c_str());
  return "";
}

// The answer to a request for the rest of a partial file: 206 with exactly that range
// continues it; 200 (no ranges, or the file changed: If-Range failed) is the whole file
// and starts over; anything else asks again for the whole file (restart).
std::string ContinueTransfer(TTransfer& t, uintptr_t parentWindow, std::string& content, const TResume& resume,
                             bool& restart) {
  restart = true;
  if (!ContentRangeMatches(QueryText(t.request, HTTP_QUERY_CONTENT_RANGE), resume.offset, resume.length)) {
    DbgPid() << " HTTP resume: the server answered another range; starting over" << '\n';
    return "";
  }
  restart = false;
  DbgPid() << " HTTP resume: continuing " << resume.partial << " at " << resume.offset << '\n';
  t.length = resume.length;
  t.partial = resume.partial;
  t.received = resume.offset;
  if (parentWindow > 10) ShowWindow(reinterpret_cast<HWND>(parentWindow), SW_SHOW);
  DeleteEarlierPartials(t.target, t.partial);
  return FinishTransfer(t, ReadChunks(t, content));
}

// What follows the open: status, length, partial file, the reads and the finish.
std::string Transfer(TTransfer& t, uintptr_t parentWindow, std::string& content, const TResume& resume,
                     bool& restart) {
  restart = false;
  const uint32_t status = QueryNumber(t.request, HTTP_QUERY_STATUS_CODE, 0);
  if (resume.Active() && status == 206) return ContinueTransfer(t, parentWindow, content, resume, restart);
  if (resume.Active() && status != 200) {
    restart = true;  // 416 and the like: the range is not there any more
    return "";
  }
  if (resume.Active()) DbgPid() << " HTTP resume: the server sent the whole file; starting over" << '\n';
  const std::string statusError =
      HttpStatusError(status, QueryText(t.request, HTTP_QUERY_STATUS_TEXT), t.url, t.fileName);
  if (!statusError.empty()) return statusError;
  t.length = QueryNumber(t.request, HTTP_QUERY_CONTENT_LENGTH, kUnknownLength);
  const uint32_t fileDate = QueryFileDate(t.request);
  if (t.length == 0) return t.url + " --- File Not Found !";
  if (t.target.empty() && t.length != kUnknownLength && t.length > t.contentLimit)
    return ReadErrorText(t.fileName, ContentLimitReason(t.contentLimit));
  if (parentWindow > 10) ShowWindow(reinterpret_cast<HWND>(parentWindow), SW_SHOW);
  if (!t.target.empty()) {
    t.partial = PartialFileName(t.target, t.length, fileDate);
    t.validator = RangeValidator(QueryText(t.request, HTTP_QUERY_ETAG), QueryText(t.request, HTTP_QUERY_LAST_MODIFIED));
    DeleteEarlierPartials(t.target);
  }
  return FinishTransfer(t, ReadChunks(t, content));
}

}  // namespace

bool InternetConnected(std::string& reason) {
  reason.clear();
  auto connected = INET(InternetGetConnectedState);
  DWORD flags = 0;
  if (connected && connected(&flags, 0)) return true;
  reason = LastErrorText();
  return false;
}

int32_t HTTP_GetFileSize(const std::string& url) {
  WarmUp(url);
  TInetHandle session = OpenSession(kAgentWarmUp);
  if (!session) return -1;
  SetTimeouts(session.Get());
  // The headers alone tell the size (see WarmUp); a server that answers "HEAD"
  // without a length is asked with "GET".
  TRequest r;
  std::string reason;
  int32_t size = -1;
  if (OpenRequest(session.Get(), url, "HEAD", "", "", 0, r, reason)) size = AnsweredLength(r.request.Get());
  if (size < 0) {
    r.request.Reset();
    r.connection.Reset();
    if (!OpenRequest(session.Get(), url, "GET", "", "", 0, r, reason)) return -1;
    size = AnsweredLength(r.request.Get());
  }
  DbgPid() << " HTTP_GetFileSize=" << size << "  " << url << '\n';
  return size;
}

void HTTP_DownloadFile_Incremental(uintptr_t parentWindow, const std::string& url,
                                   const std::string& targetFile, const std::string& userName,
                                   const std::string& password, std::string& content,
                                   TProgBar* reporter, std::string& error, uint32_t contentLimit) {
  error.clear();
  content.clear();
  TTransfer t;
  t.contentLimit = contentLimit;
  t.url = url;
  t.fileName = TransferFileName(url);
  t.target = targetFile;
  t.reporter = reporter;
  WarmUp(url);
  TInetHandle session = OpenSession(kAgentDownload);
  if (!session) {
    error = "Unable to initialize \"WinINet.dll\"";
  } else {
    SetTimeouts(session.Get());
    TResume resume = userName.empty() ? FindResume(session.Get(), url, targetFile) : TResume();
    // At most twice: a range the server would not give is asked for again as a whole.
    for (bool restart = true; restart;) {
      TRequest r;
      std::string reason;
      const std::string headers = resume.Active() ? ResumeRequestHeaders(resume.offset, resume.validator) : "";
      if (!OpenRequest(session.Get(), url, "GET", userName, password,
                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, r, reason, headers)) {
        error = "Unable to open Internet Connection: " + url;
        if (!reason.empty()) error += " (" + reason + ")";
        break;
      }
      t.request = r.request.Get();
      error = Transfer(t, parentWindow, content, resume, restart);
      if (restart && !resume.Active()) restart = false;
      resume = TResume();
    }
  }
  if (!error.empty()) DbgPid() << " HTTP_DownloadFile_Incremental: " << error << '\n';
}

void DownloadFile(uintptr_t parentWindow, const std::string& url, const std::string& targetFile,
                  std::string& content, TProgBar* reporter, std::string& error, uint32_t contentLimit) {
  HTTP_DownloadFile_Incremental(parentWindow, url, targetFile, "", "", content, reporter, error, contentLimit);
}

void ConditionalDownload(uintptr_t parentWindow, const std::string& url, const std::string& extraHeaders,
                         uint32_t contentLimit, TProgBar* reporter, TConditionalAnswer& answer) {
  answer = TConditionalAnswer();
  TInetHandle session = OpenSession(kAgentDownload);
  if (!session) {
    answer.error = "Unable to initialize \"WinINet.dll\"";
    return;
  }
  SetTimeouts(session.Get());
  TRequest r;
  std::string reason;
  if (!OpenRequest(session.Get(), url, "GET", "", "", INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, r, reason,
                   extraHeaders)) {
    answer.error = "Unable to open Internet Connection: " + url;
    if (!reason.empty()) answer.error += " (" + reason + ")";
    DbgPid() << " HTTP_DownloadFile_Incremental: " << answer.error << '\n';
    return;
  }
  answer.status = QueryNumber(r.request.Get(), HTTP_QUERY_STATUS_CODE, 0);
  answer.retryAfter = QueryText(r.request.Get(), HTTP_QUERY_RETRY_AFTER);
  if (answer.status == 304) return;
  if (answer.status == 200) {
    answer.etag = QueryText(r.request.Get(), HTTP_QUERY_ETAG);
    answer.lastModified = QueryText(r.request.Get(), HTTP_QUERY_LAST_MODIFIED);
  }
  TTransfer t;
  t.request = r.request.Get();
  t.url = url;
  t.fileName = TransferFileName(url);
  t.contentLimit = contentLimit;
  t.reporter = reporter;
  bool restart = false;
  answer.error = Transfer(t, parentWindow, answer.content, TResume(), restart);
  if (!answer.error.empty()) DbgPid() << " HTTP_DownloadFile_Incremental: " << answer.error << '\n';
}

void UnloadWinInet() {
  if (g_winInet) FreeLibrary(g_winInet);
  g_winInet = nullptr;
  g_api = TWinInetApi();
}

void SetDownloadTimeoutForTests(uint32_t ms) { g_timeoutMs = ms ? ms : kDownloadTimeoutMs; }
