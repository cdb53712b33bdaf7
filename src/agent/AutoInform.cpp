// The inform file's token header: the portable half of auto-inform.
#include "agent/AutoInform.h"

#include "package/PackX.h"
#include "support/Utils.h"

namespace {

// The position after the n-th "|" (counted from 1), or npos when the text has fewer.
size_t AfterBar(const std::string& text, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find('|', at);
    if (at == std::string::npos) return at;
    ++at;
  }
  return at;
}

}  // namespace

TTokenHeader SplitTokenHeader(const std::string& text) {
  // Unmarked text comes back unchanged, so plain inform files need no marker.
  const std::string plain = ScrambleText(text, TScramble::Unscramble, false);
  TTokenHeader out;
  const size_t tokenStart = AfterBar(plain, 1);
  std::string tokenField;
  if (tokenStart != std::string::npos) {
    const size_t tokenEnd = plain.find('|', tokenStart);
    tokenField = plain.substr(tokenStart, tokenEnd == std::string::npos ? std::string::npos
                                                                        : tokenEnd - tokenStart);
  }
  std::string decoded;
  out.tokenValid = DecodeToken(tokenField, decoded);
  out.token = out.tokenValid ? decoded : Unscramble(tokenField);
  const size_t bodyStart = AfterBar(plain, 4);
  if (bodyStart != std::string::npos) out.body = plain.substr(bodyStart);
  return out;
}

bool InformTokenMatches(const std::string& text, const std::string& ownPlainToken) {
  const TTokenHeader h = SplitTokenHeader(text);
  return h.tokenValid && !ownPlainToken.empty() && h.token == ownPlainToken;
}

bool InformTokenMatches(const std::string& text, const TGFileInfo& own) {
  const TTokenHeader h = SplitTokenHeader(text);
  return h.tokenValid && TokenIs(own.UpdateToken(false), h.token);
}
