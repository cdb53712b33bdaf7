// The portable half of hashes and signatures: the texts they travel in.
#include "support/Digest.h"

#include <vector>

#include "support/Utils.h"

// out is cleared first; on a bad digit the function returns false with the bytes decoded so far
// left in out.
bool DecodeFixedHex(const std::string& text, size_t bytes, std::string& out) {
  out.clear();
  if (text.size() != bytes * 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example, "9f" gives 9 * 16 + 15 = 159.
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string LowerHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first: byte 0x9f becomes "9f".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool IsSha256Text(const std::string& text) {
  std::string ignored;
  return DecodeFixedHex(text, kSha256Bytes, ignored);
}

bool SameSha256(const std::string& a, const std::string& b) {
  std::string x, y;
  // The decoded bytes are compared, not the texts, so "AB..." equals "ab...".
  return DecodeFixedHex(a, kSha256Bytes, x) && DecodeFixedHex(b, kSha256Bytes, y) && x == y;
}

bool ParsePublicKey(const std::string& text, std::string& point) {
  const std::string t = TrimText(text);
  // sizeof counts the terminating zero, so n is 5; the prefix must match in case after trimming.
  const size_t n = sizeof kPublicKeyPrefix - 1;
  if (t.size() < n || t.compare(0, n, kPublicKeyPrefix) != 0) return false;
  return DecodeFixedHex(t.substr(n), kP256PointBytes, point);
}

bool ParseSignature(const std::string& text, std::string& rs) {
  return DecodeFixedHex(TrimText(text), kP256SignatureBytes, rs);
}

namespace {

// One DER INTEGER at pos as 32 bytes (leading zero bytes dropped, then padded).
bool DerInteger(const std::string& der, size_t& pos, std::string& out) {
  // Each INTEGER must start with tag 0x02 and a one-byte length.
  if (pos + 2 > der.size() || der[pos] != 0x02) return false;
  const size_t len = static_cast<unsigned char>(der[pos + 1]);
  pos += 2;
  // 33 allows one leading zero byte, which DER adds when the top bit of a 32-byte value is set.
  if (len == 0 || len > 33 || pos + len > der.size()) return false;
  std::string v = der.substr(pos, len);
  pos += len;
  while (!v.empty() && v[0] == '\0') v.erase(0, 1);
  if (v.size() > 32) return false;
  // Leading zeros are dropped and the value padded back, so a 31-byte r gets one zero byte in
  // front.
  out = std::string(32 - v.size(), '\0') + v;
  return true;
}

}  // namespace

bool DerSignatureToRaw(const std::string& der, std::string& rs) {
  rs.clear();
  // SEQUENCE { INTEGER r, INTEGER s }: at most 72 bytes, so a one-byte length.
  if (der.size() < 8 || der[0] != 0x30 || static_cast<unsigned char>(der[1]) != der.size() - 2) return false;
  size_t pos = 2;
  std::string r, s;
  // pos must end exactly at the last byte; anything after s fails.
  if (!DerInteger(der, pos, r) || !DerInteger(der, pos, s) || pos != der.size()) return false;
  rs = r + s;
  return true;
}

std::vector<std::string> PublicKeyList(const std::string& keysText) {
  std::vector<std::string> keys;
  std::string key;
  // The appended comma flushes the last key; both ',' and ';' separate keys, and blank entries are
  // dropped, so "P256:a, ;P256:b" gives two keys.
  for (char c : keysText + ",") {
    if (c != ',' && c != ';') {
      key += c;
      continue;
    }
    if (!TrimText(key).empty()) keys.push_back(TrimText(key));
    key.clear();
  }
  return keys;
}

bool VerifySignedText(const std::string& publicKeyText, const std::string& body,
                      const std::string& signatureText, std::string& why) {
  const std::vector<std::string> keys = PublicKeyList(publicKeyText);
  std::string rs;
  // The comma expression sets why and then returns false.
  if (keys.empty()) return why = "the package's public key is damaged", false;
  if (signatureText.empty()) return why = "no signature", false;
  if (!ParseSignature(signatureText, rs)) return why = "the signature is not 128 hex digits", false;
  // Any key of the package will do: during a rotation it carries the current and the next.
  for (const std::string& key : keys) {
    std::string point;
    // One malformed key fails the whole check, even if a later key would verify.
    if (!ParsePublicKey(key, point)) return why = "the package's public key is damaged", false;
    if (VerifyP256(point, body, rs, why)) return true;
  }
  // With a single key, why keeps the reason VerifyP256 gave.
  if (keys.size() > 1) why = "signed by none of the package's " + std::to_string(keys.size()) + " keys";
  return false;
}
