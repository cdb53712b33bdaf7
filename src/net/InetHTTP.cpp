// The portable half of the HTTP transfers: the abort flag and the rules on addresses,
// names, sizes and error pages.
#include "net/InetHTTP.h"

#include <cstdio>
#include <memory>

#include "support/Utils.h"

namespace {

// One flag for the whole process, set by SetDownloadAbort and read by DownloadAbortRequested.
bool g_downloadAbort = false;

// Only this many leading bytes of a page are examined for error-page markers.
constexpr size_t kErrorPageHead = 1000;

// First position of needle in text at or after from, letter case ignored.
size_t FindNoCase(const std::string& lowerText, const char* lowerNeedle, size_t from) {
  // A start of npos is passed through, so a chain of searches fails as soon as any earlier step
  // found nothing. Both texts must already be lower case.
  return from == std::string::npos ? std::string::npos : lowerText.find(lowerNeedle, from);
}
// Steps one past a hit so the next search starts after it, leaving npos as npos.
size_t After(size_t pos) { return pos == std::string::npos ? pos : pos + 1; }

// The first bytes of a file, or false when it cannot be opened.
bool ReadFileHead(const std::string& path, size_t count, std::string& out) {
  // The deleter closes the file on every return; a failed open gives false.
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f) return false;
  out.resize(count);
  // The buffer shrinks to the bytes actually read, so a short file gives a short head.
  out.resize(fread(out.data(), 1, count, f.get()));
  return true;
}

// The text the error-page rules look at: the file's head when it exists, else content's.
std::string PageHead(const std::string& fileName, const std::string& content) {
  std::string head;
  // A file that opens wins even when it is empty, in which case the head is empty and content is
  // ignored.
  if (!fileName.empty() && ReadFileHead(fileName, kErrorPageHead, head)) return head;
  return content.substr(0, kErrorPageHead);
}

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // A scheme must start with a letter; later characters may also be digits, "+", "-" or ".".
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

void SetDownloadAbort(bool on) { g_downloadAbort = on; }
bool DownloadAbortRequested() { return g_downloadAbort; }

bool LooksLikeHtmlErrorPage(const std::string& head) {
  // Lower-cased once so every search below ignores case.
  const std::string t = LowerCase(head.substr(0, kErrorPageHead));
  // Page A: <TITLE ... 404 ... </TITLE>
  const size_t title = FindNoCase(t, "<title", 0);
  // Page A needs "<title", then "404" after it, then "</title>" after that: "<title>Error
  // 404</title>" matches.
  const size_t code = FindNoCase(t, "404", After(title));
  const bool pageA = FindNoCase(t, "</title>", After(code)) != std::string::npos;
  // Page B: <HTML> <HEAD> <TITLE> </TITLE> in that order.
  const size_t html = FindNoCase(t, "<html>", 0);
  const size_t headTag = FindNoCase(t, "<head>", After(html));
  const size_t title2 = FindNoCase(t, "<title>", After(headTag));
  const bool pageB = FindNoCase(t, "</title>", After(title2)) != std::string::npos;
  return pageA || pageB;
}

bool IsHtmlErrorPage(const std::string& fileName, const std::string& content) {
  return LooksLikeHtmlErrorPage(PageHead(fileName, content));
}

void HtmlErrorPageMessage(const std::string& fileName, const std::string& content,
                          const std::string& url, const std::string& fallback, bool iisHint,
                          std::string& message) {
  // The head is read once and used both for the check and for the hint search.
  const std::string head = PageHead(fileName, content);
  if (!LooksLikeHtmlErrorPage(head)) {
    message = fallback;
    return;
  }
  message = "<B>404 File Not Found...</B><P><P>URL:  " + url + "." +
            "<P><P>Please make sure the file is available and access is allowed to this file.";
  // The page itself tells whether IIS sent it; a file download has no content text.
  if (iisHint && LowerCase(head + content.substr(0, kErrorPageHead)).find("iis") != std::string::npos)
    message += "<P><P>If you are using an IIS webserver you must define appropriate MIME-Types.";
}

std::string UrlScheme(const std::string& url) {
  const size_t sep = url.find("://");
  // No "://", or nothing before it, means no scheme.
  if (sep == std::string::npos || sep == 0) return "";
  for (size_t i = 0; i < sep; ++i)
    if (!IsSchemeChar(url[i], i == 0)) return "";
  return LowerCase(url.substr(0, sep));
}

std::string DownloadAddress(const std::string& url) {
  return UrlScheme(url).empty() ? "http://" + url : url;
}

bool DownloadSchemeAllowed(const std::string& address) {
  const std::string scheme = UrlScheme(address);
  return scheme == "http" || scheme == "https";
}

std::string RedirectSchemeError(const std::string& askedUrl, const std::string& finalUrl) {
  const std::string asked = UrlScheme(DownloadAddress(askedUrl));
  const std::string landed = UrlScheme(finalUrl);
  // The same scheme, or a move from http up to https, is accepted; https to http gives an error
  // text.
  if (landed == asked || (asked == "http" && landed == "https")) return "";
  return "redirected from " + asked + " to " + (landed.empty() ? std::string("an address without a scheme") : landed) +
         " (" + finalUrl + "), refused";
}

bool SplitWebAddress(const std::string& address, TUrlParts& parts) {
  const std::string full = DownloadAddress(address);
  const std::string scheme = UrlScheme(full);
  if (scheme != "http" && scheme != "https") return false;
  parts.secure = scheme == "https";
  // Skips the scheme and the three characters of "://".
  const std::string rest = full.substr(scheme.size() + 3);
  const size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  // An address without a path asks for "/".
  parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
  parts.port = parts.secure ? 443 : 80;
  // "[::1]:8080", "host:8080", "host"
  const size_t close = hostPort.rfind(']');
  // A colon counts as a port separator only after any "]", so "[::1]" has no port while
  // "[::1]:8080" gives 8080.
  const size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    const std::string port = hostPort.substr(colon + 1);
    // At most five digits keeps stol from overflowing; the 1 to 65535 range is checked next.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const long n = std::stol(port);
    if (n < 1 || n > 65535) return false;
    parts.port = static_cast<uint16_t>(n);
    hostPort.resize(colon);
  }
  // WinINet takes an IPv6 host without its brackets.
  if (hostPort.size() > 2 && hostPort.front() == '[' && hostPort.back() == ']')
    hostPort = hostPort.substr(1, hostPort.size() - 2);
  parts.host = hostPort;
  return !parts.host.empty();
}

std::string TransferFileName(const std::string& url) {
  // The last "/" or "\\" splits the name, so a URL ending in a slash gives empty.
  const size_t slash = url.find_last_of("/\\");
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string PartialFileName(const std::string& target, uint32_t length, uint32_t fileDate) {
  // The sum wraps in 32 bits; length 1000 and date 5 give "target.1005".
  return target + "." + std::to_string(static_cast<uint32_t>(length + fileDate));
}

bool IsPartialFileNameOf(const std::string& targetName, const std::string& candidate) {
  // At least one character must follow the dot; the name part compares without case and the rest
  // must be all digits.
  if (candidate.size() <= targetName.size() + 1) return false;
  if (!SameText(candidate.substr(0, targetName.size()), targetName)) return false;
  if (candidate[targetName.size()] != '.') return false;
  return candidate.find_first_not_of("0123456789", targetName.size() + 1) == std::string::npos;
}

uint32_t DownloadChunkSize(uint32_t length) {
  const uint32_t tenth = length / 10;
  // A tenth of the length, clamped to 1 through kChunkBufferSize; a length of 5 gives 1.
  return tenth < 1 ? 1 : tenth > kChunkBufferSize ? kChunkBufferSize : tenth;
}

uint32_t ProgressStepSize(uint32_t length, uint32_t chunk) {
  if (length == kUnknownLength) return kReadBufferSize;
  // A rounded-up share of the length, computed in 64 bits so lengths near the 32-bit limit do not
  // wrap, and never below the chunk size.
  const uint32_t even = static_cast<uint32_t>((static_cast<uint64_t>(length) + kMaxProgressSteps - 1) / kMaxProgressSteps);
  return even > chunk ? even : chunk;
}

uint32_t NextReadSize(uint32_t last, uint32_t chunk, uint32_t elapsedMs) {
  // Fast reads under 20 ms double the size up to kReadBufferSize, and slow reads over 100 ms halve
  // it but not below chunk; last 4000, chunk 1000 and 150 ms give 2000.
  if (elapsedMs < 20) return last >= kReadBufferSize / 2 ? kReadBufferSize : last * 2;
  if (elapsedMs > 100) return last / 2 > chunk ? last / 2 : chunk;
  return last;
}

int64_t DownloadProgressMaximum(uint32_t length, uint32_t step) {
  // Steps rounded up plus one; a length of 1000 with step 300 gives 5.
  return (static_cast<int64_t>(length) + step - 1) / step + 1;
}

uint32_t PackFileDate(int year, int month, int day, int hour, int minute, int second) {
  // Packs the layout of DOS file dates, where the year must fit 1980 to 2107; 1980-01-01 00:00:00
  // gives 33 << 16, which is 2162688.
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const uint32_t date = ((year - 1980) << 9) | (month << 5) | day;
  // Seconds are stored halved, in two-second units.
  const uint32_t time = (hour << 11) | (minute << 5) | (second / 2);
  return (date << 16) | time;
}

std::string HttpStatusError(uint32_t status, const std::string& statusText, const std::string& url,
                            const std::string& fileName) {
  // 0 means no status is known; 2xx is success.
  if (status == 0 || (status >= 200 && status < 300)) return "";  // 0: no status known
  // 404 and 410 share the not-found text.
  if (status == 404 || status == 410) return url + " --- File Not Found !";
  std::string reason = "HTTP " + std::to_string(status);
  if (!statusText.empty()) reason += " " + statusText;
  return ReadErrorText(fileName, reason);
}

std::string ContentLimitReason(uint32_t limit) {
  return "more than the " + std::to_string(limit) + " bytes allowed";
}

std::string IncompleteTransferReason(uint32_t length, int64_t received) {
  // An unknown length, or exactly the expected count, is not an error.
  if (length == kUnknownLength || received == static_cast<int64_t>(length)) return "";
  return "connection closed after " + std::to_string(received) + " of " + std::to_string(length) +
         " bytes";
}

std::string TransferErrorText(uint32_t code) {
  struct TKnown {
    uint32_t code;
    const char* text;
  };
  // Listed codes give their text plus the code; any other code gives "error N" alone.
  static const TKnown kKnown[] = {
      {12002, "the server did not answer in time"},
      {10060, "the server did not answer in time"},
      {12007, "the server name could not be resolved"},
      {12029, "no connection could be made to the server"},
      {10061, "the server refused the connection"},
      {12030, "the connection with the server was ended"},
      {12031, "the connection with the server was reset"},
      {10054, "the connection with the server was reset"},
      {12037, "the server's certificate has expired or is not yet valid"},
      {12038, "the server's certificate is for another host name"},
      {12045, "the server's certificate comes from an unknown authority"},
      {12057, "the server's certificate could not be verified"},
      {12169, "the server's certificate is not valid"},
      {12175, "no secure connection could be made"},
  };
  for (const TKnown& k : kKnown)
    if (k.code == code) return std::string(k.text) + ", error " + std::to_string(code);
  return "error " + std::to_string(code);
}

std::string ReadErrorText(const std::string& fileName, const std::string& reason) {
  std::string error = fileName + " --- Error downloading file";
  if (!reason.empty()) error += " (" + reason + ")";
  return error;
}

std::string RangeValidator(const std::string& etag, const std::string& lastModified) {
  const std::string e = TrimText(etag);
  // Weak entity tags, those starting "W/" or "w/", are passed over because HTTP allows only strong
  // validators in If-Range; Last-Modified is used instead.
  if (!e.empty() && e.rfind("W/", 0) != 0 && e.rfind("w/", 0) != 0) return e;
  return TrimText(lastModified);
}

bool CanResume(uint32_t length, int64_t have, const std::string& validator, const std::string& acceptRanges) {
  // A known nonzero length and a partial file strictly between 0 and that length are required.
  if (length == 0 || length == kUnknownLength || have <= 0 || have >= static_cast<int64_t>(length)) return false;
  // The validator goes into a header line, so any CR or LF refuses the resume.
  if (validator.empty() || validator.find_first_of("\r\n") != std::string::npos) return false;
  // Only an explicit "none" refuses; a missing Accept-Ranges still allows it.
  return LowerCase(TrimText(acceptRanges)) != "none";
}

std::string ResumeRequestHeaders(int64_t offset, const std::string& validator) {
  // Offset 500 gives "Range: bytes=500-\r\nIf-Range: <validator>\r\n".
  return "Range: bytes=" + std::to_string(offset) + "-\r\nIf-Range: " + validator + "\r\n";
}

bool ContentRangeMatches(const std::string& contentRange, int64_t offset, uint32_t length) {
  if (length == 0 || length == kUnknownLength) return false;
  // The range must run to the end of the whole file: offset 500 with length 1000 expects "bytes
  // 500-999/1000".
  const std::string want = "bytes " + std::to_string(offset) + "-" + std::to_string(static_cast<int64_t>(length) - 1) +
                           "/" + std::to_string(length);
  return SameText(TrimText(contentRange), want);
}

namespace {
constexpr char kValidatorSuffix[] = ".validator";
}

// No partial name means no validator file.
std::string ValidatorFileName(const std::string& partial) { return partial.empty() ? "" : partial + kValidatorSuffix; }

bool IsValidatorFileNameOf(const std::string& targetName, const std::string& candidate) {
  // The suffix length without its terminating zero.
  const size_t n = sizeof kValidatorSuffix - 1;
  // "f.zip.1005.validator" belongs to target "f.zip": the suffix is stripped and the rest must be
  // a partial file name of the target.
  return candidate.size() > n && SameText(candidate.substr(candidate.size() - n), kValidatorSuffix) &&
         IsPartialFileNameOf(targetName, candidate.substr(0, candidate.size() - n));
}
