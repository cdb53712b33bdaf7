// The inform dialog's rules that need no window.
#include "ui/StubInformDlg.h"

#include "support/Utils.h"

bool IsWebAddress(const std::string& address) {
  const std::string a = TrimText(address);
  const std::string lower = LowerCase(a);
  size_t schemeLength = 0;
  if (lower.rfind("http://", 0) == 0) schemeLength = 7;
  else if (lower.rfind("https://", 0) == 0) schemeLength = 8;
  if (schemeLength == 0 || a.size() == schemeLength) return false;
  for (const char ch : a) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Any byte up to space (blanks, tabs, control characters), a quote or DEL refuses the address;
    // bytes above 0x7F pass.
    if (c <= ' ' || c == '"' || c == 0x7F) return false;
  }
  return true;
}

std::string InformTextFace(const std::string& fontName) {
  if (fontName.empty() || fontName == "Tahoma") return "Verdana";
  return fontName;
}

std::string InformBodyRefusal(const std::string& body) {
  if (body.size() > kMaxInformBodyBytes) {
    return "the notice has " + std::to_string(body.size()) + " bytes, more than " +
           std::to_string(kMaxInformBodyBytes);
  }
  int depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\') {
      // Skipping the next character keeps "\{" from opening a group; a final backslash just ends
      // the loop.
      ++i;  // the escaped character, "{", "}" or "\\" among them, is text
    } else if (c == '{' && ++depth > kMaxInformNesting) {
      return "the notice's groups nest deeper than " + std::to_string(kMaxInformNesting);
    } else if (c == '}' && depth > 0) {
      --depth;
    }
  }
  return "";
}
