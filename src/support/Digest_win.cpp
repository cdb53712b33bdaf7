// SHA-256 and ECDSA P-256 through CNG. bcrypt.dll is loaded from the system folder at
// first use (never by bare name, like every system library of the stub) and its
// functions are looked up by name, so the stub imports nothing new.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "support/Digest.h"
#include "support/Handles_win.h"
#include "support/Utils.h"

namespace {

using TOpenAlg = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using TCloseAlg = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using TCreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using THashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using TFinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using TDestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using TImportKeyPair = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                         ULONG, ULONG);
using TVerify = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using TDestroyKey = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);

// Looks up the named bcrypt.dll export through BindSystemFunction and casts it to F. Every caller
// checks the pointer for null before calling it, so a missing library or function becomes a failed
// result rather than a crash.
template <class F>
F Cng(const char* name) {
  return reinterpret_cast<F>(BindSystemFunction("bcrypt.dll", name));
}

// An algorithm provider that closes itself.
struct TAlgorithm {
  BCRYPT_ALG_HANDLE h = nullptr;
  // On a nonzero NTSTATUS the handle is reset to null, so a non-null h is the only success signal
  // callers test. When the open function cannot be found at all, h keeps its null initializer.
  explicit TAlgorithm(LPCWSTR id) {
    auto open = Cng<TOpenAlg>("BCryptOpenAlgorithmProvider");
    if (open && open(&h, id, nullptr, 0) != 0) h = nullptr;
  }
  // Only a provider that was actually opened is closed.
  ~TAlgorithm() {
    auto close = Cng<TCloseAlg>("BCryptCloseAlgorithmProvider");
    if (h && close) close(h, 0);
  }
  // Copying is deleted so that a provider handle is closed exactly once.
  TAlgorithm(const TAlgorithm&) = delete;
  TAlgorithm& operator=(const TAlgorithm&) = delete;
};

// A running SHA-256 that is fed piece by piece.
class TSha256 {
public:
  // alg_ is declared before hash_, so the provider opens before the hash object is created. The
  // destructor body then destroys the hash before alg_ closes the provider.
  TSha256() : alg_(BCRYPT_SHA256_ALGORITHM) {
    auto create = Cng<TCreateHash>("BCryptCreateHash");
    // No hash-object buffer is passed (null, 0), so CNG allocates the object itself. Any failure
    // leaves hash_ null, which is what Ok reports.
    if (!alg_.h || !create || create(alg_.h, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
  }
  ~TSha256() {
    auto destroy = Cng<TDestroyHash>("BCryptDestroyHash");
    if (hash_ && destroy) destroy(hash_);
  }
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  bool Ok() const { return hash_ != nullptr; }
  // Can be called any number of times to feed the data in pieces. n is narrowed to ULONG for the
  // CNG call.
  bool Add(const char* data, size_t n) {
    auto add = Cng<THashData>("BCryptHashData");
    return hash_ && add && add(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), static_cast<ULONG>(n), 0) == 0;
  }
  bool Finish(std::string& digest) {
    auto finish = Cng<TFinishHash>("BCryptFinishHash");
    // The digest is sized to kSha256Bytes before CNG writes into it. After a failure it still
    // holds that many zero bytes, so only the returned bool tells success.
    digest.assign(kSha256Bytes, '\0');
    return hash_ && finish && finish(hash_, reinterpret_cast<PUCHAR>(&digest[0]), kSha256Bytes, 0) == 0;
  }

private:
  TAlgorithm alg_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

// One-shot hash of a string held in memory.
bool Sha256Of(const std::string& data, std::string& digest) {
  TSha256 h;
  return h.Ok() && h.Add(data.data(), data.size()) && h.Finish(digest);
}

// Reads the file in 64 KiB pieces, so memory use does not grow with file size. hex is cleared
// first, so every failure leaves it empty with the reason in why.
bool Sha256File(const std::string& path, std::string& hex, std::string& why) {
  hex.clear();
  TSha256 h;
  if (!h.Ok()) return why = "the system offers no SHA-256 (bcrypt.dll)", false;
  TFileHandle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) return why = "cannot read " + path + ": " + LastErrorText(), false;
  std::string buf(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.Get(), &buf[0], static_cast<DWORD>(buf.size()), &got, nullptr))
      return why = "cannot read " + path + ": " + LastErrorText(), false;
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    if (!h.Add(buf.data(), got)) return why = "SHA-256 failed", false;
  }
  std::string digest;
  if (!h.Finish(digest)) return why = "SHA-256 failed", false;
  hex = LowerHex(digest);
  return true;
}

// Hashes data with SHA-256, builds a CNG public-key blob from the point, and checks the r||s
// signature against that digest.
bool VerifyP256(const std::string& point, const std::string& data, const std::string& rs, std::string& why) {
  // Sizes are checked first so the blob and the signature buffer match the lengths later passed to
  // CNG.
  if (point.size() != kP256PointBytes || rs.size() != kP256SignatureBytes) return why = "bad key or signature size", false;
  std::string digest;
  if (!Sha256Of(data, digest)) return why = "the system offers no SHA-256 (bcrypt.dll)", false;
  TAlgorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  auto import = Cng<TImportKeyPair>("BCryptImportKeyPair");
  auto verify = Cng<TVerify>("BCryptVerifySignature");
  auto destroy = Cng<TDestroyKey>("BCryptDestroyKey");
  if (!alg.h || !import || !verify || !destroy) return why = "the system offers no ECDSA P-256 (bcrypt.dll)", false;
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  // The ECC public blob is this header (magic and a 32-byte coordinate length) followed directly
  // by the point's X and Y, which the append below supplies.
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(&blob[0], &head, sizeof head);
  blob += point;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (import(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, reinterpret_cast<PUCHAR>(&blob[0]),
             static_cast<ULONG>(blob.size()), 0) != 0)
    return why = "the public key is not a P-256 point", false;
  // Copied because the verify call takes a non-const buffer.
  std::string sig = rs;
  const NTSTATUS status = verify(key, nullptr, reinterpret_cast<PUCHAR>(&digest[0]), kSha256Bytes,
                                 reinterpret_cast<PUCHAR>(&sig[0]), kP256SignatureBytes, 0);
  // The key is destroyed before the status is examined, so both a match and a mismatch release it.
  destroy(key);
  if (status != 0) return why = "the signature does not match", false;
  return true;
}
