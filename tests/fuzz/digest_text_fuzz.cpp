// The texts that come with signatures and continued downloads come from a server: a
// signature file, a public key in a package, an OpenSSL DER signature, the validator and
// Content-Range headers. Their readers must hold for any bytes and give only
// well-formed values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/InetHTTP.h"
#include "support/Digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string out;
  if (ParseSignature(text, out) && out.size() != kP256SignatureBytes) std::abort();
  if (ParsePublicKey(text, out) && out.size() != kP256PointBytes) std::abort();
  if (DerSignatureToRaw(text, out) && out.size() != kP256SignatureBytes) std::abort();
  if (IsSha256Text(text) && !SameSha256(text, text)) std::abort();
  std::string why;
  if (VerifySignedText(text, "body", text, why)) std::abort();  // a key is never its own signature
  const size_t cut = size ? data[0] % (size + 1) : 0;
  const std::string a = text.substr(0, cut), b = text.substr(cut);
  if (IsValidatorFileNameOf(a, b) && b.size() < 10) std::abort();
  const std::string validator = RangeValidator(a, b);
  if (CanResume(1000, 600, validator, b) && validator.find_first_of("\r\n") != std::string::npos) std::abort();
  if (ContentRangeMatches(text, size, 1000) && text.find('/') == std::string::npos) std::abort();
  return 0;
}
