// Addresses come from packages and update descriptions, pages from servers: the address
// split and the error-page rules must hold for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/InetHTTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  LooksLikeHtmlErrorPage(text);
  std::string message;
  HtmlErrorPageMessage("", text, "u", "fallback", true, message);
  if (message != "fallback" && message.rfind("<B>404 File Not Found...</B>", 0) != 0) std::abort();

  TUrlParts parts;
  if (SplitWebAddress(text, parts)) {
    // A host is always there, the path starts with "/", and the port is a real one.
    if (parts.host.empty() || parts.path.empty() || parts.path[0] != '/' || parts.port == 0) std::abort();
    if (!DownloadSchemeAllowed(DownloadAddress(text))) std::abort();
  }
  const std::string name = TransferFileName(text);
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) std::abort();
  return 0;
}
