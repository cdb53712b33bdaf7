// HTTP transfers through the system's WinINet: a connectivity test, a size query and a
// chunked download into a file or into memory, with progress, a user abort and the
// recognition of an HTML error page delivered in place of the file.
#pragma once
#include <cstdint>
#include <string>

class TProgBar;

// No cap on a download into memory beyond what the process can hold.
constexpr uint32_t kNoContentLimit = 0xFFFFFFFFu;

// ---- Windows ----
// Whether the system reports a connection; when not, reason holds the system's text.
bool InternetConnected(std::string& reason);
// The content length of url, -1 when unknown or when the url cannot be opened.
int32_t HTTP_GetFileSize(const std::string& url);
// Downloads url into targetFile, or appends it to content when targetFile is empty.
// error is empty on success, and only then: an answer that is not complete, an HTTP
// error status or a failed write is an error, and the target is never replaced by a
// partial file (that stays under PartialFileName). parentWindow (a window handle, 0 for
// none) is shown when the transfer begins. reporter may be null.
// contentLimit caps a download into memory: an answer that announces more, or whose
// bytes go past it (a body without a length that never ends), ends with an error and
// content holds no more than the limit. It does not apply to a download into a file.
void HTTP_DownloadFile_Incremental(uintptr_t parentWindow, const std::string& url,
                                   const std::string& targetFile, const std::string& userName,
                                   const std::string& password, std::string& content,
                                   TProgBar* reporter, std::string& error,
                                   uint32_t contentLimit = kNoContentLimit);
// The same without credentials: what the internet setup and the agent call.
void DownloadFile(uintptr_t parentWindow, const std::string& url, const std::string& targetFile,
                  std::string& content, TProgBar* reporter, std::string& error,
                  uint32_t contentLimit = kNoContentLimit);
// The answer to a conditional request for a small text (the agent's update description).
struct TConditionalAnswer {
  uint32_t status = 0;       // 200 with content, 304 nothing new, 503 or 429 busy; 0: no answer
  std::string content;       // of a 200 answer
  std::string etag;          // the validators of a 200 answer, as sent
  std::string lastModified;
  std::string retryAfter;    // of any answer, as sent
  std::string error;         // empty for 200 and 304 only
};
// A GET of url into memory with extraHeaders (If-None-Match, If-Modified-Since) sent as
// given. Unlike DownloadFile it makes no warm-up request first: a probe that finds
// nothing new is one request and one answer of headers on the wire. The time-outs, the
// redirect rule, the content limit and the completeness check are DownloadFile's.
void ConditionalDownload(uintptr_t parentWindow, const std::string& url, const std::string& extraHeaders,
                         uint32_t contentLimit, TProgBar* reporter, TConditionalAnswer& answer);
// Frees the library after the last transfer.
void UnloadWinInet();
// For test programs only (the stub never calls it): the time-outs of the following
// sessions instead of kDownloadTimeoutMs, so that a slow server can be tried in seconds.
void SetDownloadTimeoutForTests(uint32_t ms);

// The process-wide download-abort flag: set when the user closes the main window,
// cleared by a caller before it starts a download; the loop reads it after each chunk.
void SetDownloadAbort(bool on);
bool DownloadAbortRequested();

// ---- Portable rules ----
// Whether the first 1000 bytes of the file (when fileName names an existing file) or of
// content look like an HTML error page.
bool IsHtmlErrorPage(const std::string& fileName, const std::string& content);
// The "404 File Not Found" markup message for an error page (with the IIS hint when asked
// and "IIS" occurs in the page), else fallback.
void HtmlErrorPageMessage(const std::string& fileName, const std::string& content,
                          const std::string& url, const std::string& fallback, bool iisHint,
                          std::string& message);

constexpr char kAgentWarmUp[] = "HTTP_Connect_2";    // warm-up request and size query
constexpr char kAgentDownload[] = "HTTP_Connect_3";  // downloads
constexpr uint32_t kDownloadTimeoutMs = 180000;
constexpr uint32_t kChunkBufferSize = 8192;
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;  // the length query's -1, taken unsigned

// The rule check on a text already cut to its first 1000 characters: a title holding
// "404", or a page with <HTML>, <HEAD>, <TITLE> and </TITLE> in that order (case ignored).
bool LooksLikeHtmlErrorPage(const std::string& head);

// The lower-case scheme of an address that starts with one ("https://x" -> "https"),
// else empty ("example.com/a" and "x/?u=http://y" have none).
std::string UrlScheme(const std::string& url);
// The address a download opens: "http://" in front when it has no scheme; an address
// with one stays as given, so "https://" is fetched over TLS.
std::string DownloadAddress(const std::string& url);
// Only web addresses are fetched (no "file://" or "ftp://" from a package).
bool DownloadSchemeAllowed(const std::string& address);
// Why a request for askedUrl that the server's redirects took to finalUrl is refused,
// empty when it is not: a redirect may go to another host or path, and from http up to
// https, but never from https down to http (the file would come without the certificate
// check the vendor asked for) nor to any other scheme.
std::string RedirectSchemeError(const std::string& askedUrl, const std::string& finalUrl);
// Host (an IPv6 one without brackets), port and path of a web address (without a
// scheme: http).
struct TUrlParts {
  bool secure = false;
  std::string host;
  uint16_t port = 80;
  std::string path;  // from the first "/" after the host on, "/" when there is none
};
bool SplitWebAddress(const std::string& address, TUrlParts& parts);

// The last component of the url ("http://h/d/setup.exe" -> "setup.exe").
std::string TransferFileName(const std::string& url);
// target + "." + the decimal 32-bit sum of content length and last-modified date.
std::string PartialFileName(const std::string& target, uint32_t length, uint32_t fileDate);
// Whether a file name in the target's folder is a partial download of the target:
// its name, ".", and decimal digits only ("setup.exe.123"; never "setup.exe" itself).
bool IsPartialFileNameOf(const std::string& targetName, const std::string& candidate);
// ---- Continuing a partial download ----
// The validator a request for the rest of a file is made conditional on (If-Range): a
// strong ETag, else the Last-Modified text; empty when there is neither (a weak ETag,
// "W/...", may not be used for ranges).
std::string RangeValidator(const std::string& etag, const std::string& lastModified);
// Whether a partial file of `have` bytes may be continued: the length is known, the file
// is started and not complete, there is a validator, and the server does not say
// "Accept-Ranges: none" (a server that says nothing may still honour the range; one that
// does not sends the whole file, and the download starts over).
bool CanResume(uint32_t length, int64_t have, const std::string& validator, const std::string& acceptRanges);
// The file beside a partial file that holds the validator it was fetched with
// ("setup.exe.123" -> "setup.exe.123.validator"), and whether a name in the target's
// folder is such a file of the target.
std::string ValidatorFileName(const std::string& partial);
bool IsValidatorFileNameOf(const std::string& targetName, const std::string& candidate);
// "Range: bytes=OFFSET-\r\nIf-Range: VALIDATOR\r\n".
std::string ResumeRequestHeaders(int64_t offset, const std::string& validator);
// A Content-Range of a 206 answer that is exactly the rest asked for:
// "bytes OFFSET-(LENGTH-1)/LENGTH".
bool ContentRangeMatches(const std::string& contentRange, int64_t offset, uint32_t length);

// The chunk: a tenth of the length, 1 to kChunkBufferSize; the first read's size and
// the least a read asks for.
uint32_t DownloadChunkSize(uint32_t length);
// The bytes of one step of the transfer bar: a chunk, or more for a large file, so that
// the bar has at most kMaxProgressSteps steps (every step is one progress event, and
// each event waits a little to keep the windows alive); kReadBufferSize when the length
// is unknown.
constexpr uint32_t kReadBufferSize = 262144;
// The most memory reserved ahead for a transfer into memory, whatever length is announced.
constexpr int64_t kMaxContentReserve = 16 * 1024 * 1024;
constexpr uint32_t kMaxProgressSteps = 100;
uint32_t ProgressStepSize(uint32_t length, uint32_t chunk);
// The size of the next read, from the last one and the milliseconds it took: doubled
// (up to kReadBufferSize) after a read that came at once, halved (down to the chunk)
// after one that took long, so that a fast link is read in large pieces and no read on
// a slow one keeps the windows waiting much longer than the chunk would.
uint32_t NextReadSize(uint32_t last, uint32_t chunk, uint32_t elapsedMs);
// The transfer bar's maximum: steps in the length rounded up, + 1.
int64_t DownloadProgressMaximum(uint32_t length, uint32_t step);
// A packed file date (date in the high word, time in the low word), 0 outside 1980..2107.
uint32_t PackFileDate(int year, int month, int day, int hour, int minute, int second);

// The error of an answer with this HTTP status: empty for 2xx; url + " --- File Not
// Found !" for 404 and 410; else fileName + " --- Error downloading file (HTTP 500 ...)".
std::string HttpStatusError(uint32_t status, const std::string& statusText, const std::string& url,
                            const std::string& fileName);
// Why a transfer that ended without a read error is not complete: empty when the length
// is unknown or every byte came, else "connection closed after 5 of 10 bytes".
std::string IncompleteTransferReason(uint32_t length, int64_t received);
// The reason a download into memory ends when its answer goes past the caller's limit.
std::string ContentLimitReason(uint32_t limit);
// A short English text for the transfer errors a system may have no text for (WinINet
// and socket codes: time-outs, refused connections, certificates), with the code
// ("the server did not answer in time, error 12002"); "error N" for other codes.
std::string TransferErrorText(uint32_t code);
// fileName + " --- Error downloading file", with " (" + reason + ")" when there is one.
std::string ReadErrorText(const std::string& fileName, const std::string& reason);
