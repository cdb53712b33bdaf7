// Keys and signatures of the Windows builder: ECDSA P-256 with SHA-256 through CNG
// (bcrypt.dll), writing and reading the same files as the Linux builder, so that a key
// made on one signs on the other. CNG has no PKCS#8 reader, so the key file's one form
// (the one OpenSSL writes for a P-256 key with its public point) is matched byte for byte
// around the three values it carries.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstring>

#include "builder/UpdatePublish.h"
#include "pack_sign.h"
#include "support/Digest.h"
#include "support/Files.h"

namespace {

constexpr int kBytes = 32;  // of a coordinate and of the private scalar

// PKCS#8 PrivateKeyInfo of an ecPublicKey on prime256v1 holding an ECPrivateKey
// (version 1) with its public point: [head][d][middle][X][Y].
const unsigned char kHead[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
                               0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                               0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
const unsigned char kMiddle[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
constexpr size_t kDerSize = sizeof kHead + kBytes + sizeof kMiddle + 2 * kBytes;
constexpr char kPemBegin[] = "-----BEGIN PRIVATE KEY-----";
constexpr char kPemEnd[] = "-----END PRIVATE KEY-----";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Lines(const std::string& bytes) {
  std::string out, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) line += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    if (line.size() == 64) out += line + "\n", line.clear();
  }
  return line.empty() ? out : out + line + "\n";
}

// The bytes of a base64 text (line ends and blanks skipped); false on any other
// character or a cut group.
bool FromBase64(const std::string& text, std::string& bytes) {
  bytes.clear();
  uint32_t v = 0;
  int bits = 0, pad = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    const char* at = std::strchr(kAlphabet, c);
    if (!at || c == '\0' || pad) return false;
    v = (v << 6) | static_cast<uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  return pad <= 2 && bits < 6;
}

struct TAlgorithm {
  BCRYPT_ALG_HANDLE h = nullptr;
  explicit TAlgorithm(LPCWSTR id) {
    if (BCryptOpenAlgorithmProvider(&h, id, nullptr, 0) != 0) h = nullptr;
  }
  ~TAlgorithm() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
  TAlgorithm(const TAlgorithm&) = delete;
  TAlgorithm& operator=(const TAlgorithm&) = delete;
};

struct TKey {
  BCRYPT_KEY_HANDLE h = nullptr;
  TKey() = default;
  ~TKey() {
    if (h) BCryptDestroyKey(h);
  }
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
};

// X, Y and d of a CNG private blob ([header][X][Y][d]).
bool ExportPrivate(BCRYPT_KEY_HANDLE key, std::string& x, std::string& y, std::string& d) {
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kBytes];
  ULONG size = 0;
  if (BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof blob, &size, 0) != 0 ||
      size != sizeof blob)
    return false;
  const char* p = reinterpret_cast<const char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB);
  x.assign(p, kBytes);
  y.assign(p + kBytes, kBytes);
  d.assign(p + 2 * kBytes, kBytes);
  return true;
}

// Writes text to a new file (never over one) that only the user, the administrators and
// the system may open.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why) {
  const std::string sddl = PrivateFolderSddl();
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return why = "cannot make the access list of " + path, false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  LocalFree(sd);
  if (f == INVALID_HANDLE_VALUE)
    return why = error == ERROR_FILE_EXISTS ? path + " exists: a key is never overwritten" : "cannot write " + path,
           false;
  DWORD written = 0;
  const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(f);
  CloseHandle(f);
  if (!ok) {
    DeleteFileA(path.c_str());
    return why = "cannot write " + path, false;
  }
  return true;
}

}  // namespace

bool GenerateKeyPair(const std::string& keyPath, const std::string& pubPath, std::string& why) {
  TAlgorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  TKey key;
  std::string x, y, d;
  if (!alg.h || BCryptGenerateKeyPair(alg.h, &key.h, 256, 0) != 0 || BCryptFinalizeKeyPair(key.h, 0) != 0 ||
      !ExportPrivate(key.h, x, y, d))
    return why = "the system's cryptography (CNG) could not make a P-256 key", false;
  const std::string der = std::string(reinterpret_cast<const char*>(kHead), sizeof kHead) + d +
                          std::string(reinterpret_cast<const char*>(kMiddle), sizeof kMiddle) + x + y;
  const std::string pem = std::string(kPemBegin) + "\n" + Base64Lines(der) + kPemEnd + "\n";
  if (!WritePrivateFile(keyPath, pem, why)) return false;
  if (!WritePublishedFile(pubPath, std::string(kPublicKeyPrefix) + LowerHex(x + y) + "\n", why)) {
    DeleteFileA(keyPath.c_str());
    return false;
  }
  return true;
}

bool SignData(const std::string& keyPath, const std::string& data, std::string& signature, std::string& why) {
  signature.clear();
  std::string text;
  const int64_t size = FileSizeByName(keyPath);
  if (size < 0 || size > 16384 || !ReadFilePart(keyPath, size, text, 0))
    return why = "cannot read the key " + keyPath, false;
  const size_t begin = text.find(kPemBegin), end = text.find(kPemEnd);
  std::string der;
  if (begin == std::string::npos || end == std::string::npos || end < begin ||
      !FromBase64(text.substr(begin + sizeof kPemBegin - 1, end - begin - (sizeof kPemBegin - 1)), der))
    return why = keyPath + " holds no private key in PEM", false;
  if (der.size() != kDerSize || std::memcmp(der.data(), kHead, sizeof kHead) != 0 ||
      std::memcmp(der.data() + sizeof kHead + kBytes, kMiddle, sizeof kMiddle) != 0)
    return why = keyPath + " is not an ECDSA P-256 key (make one with keygen)", false;

  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kBytes};
  const std::string d = der.substr(sizeof kHead, kBytes);
  const std::string xy = der.substr(sizeof kHead + kBytes + sizeof kMiddle, 2 * kBytes);
  std::string blob = std::string(reinterpret_cast<const char*>(&header), sizeof header) + xy + d;
  TAlgorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  TKey key;
  std::string digest;
  unsigned char rs[2 * kBytes];
  ULONG length = 0;
  const bool imported =
      alg.h && BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.h,
                                   reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0) == 0;
  SecureZeroMemory(blob.data(), blob.size());
  if (!imported) return why = keyPath + " is not an ECDSA P-256 key (make one with keygen)", false;
  if (!Sha256Of(data, digest) ||
      BCryptSignHash(key.h, nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), rs,
                     sizeof rs, &length, 0) != 0 ||
      length != sizeof rs)
    return why = "the system's cryptography (CNG) could not sign", false;
  signature = LowerHex(std::string(reinterpret_cast<const char*>(rs), sizeof rs)) + "\n";
  return true;
}
