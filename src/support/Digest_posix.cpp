// SHA-256 and ECDSA P-256 verification through OpenSSL's libcrypto, for the builder and
// the native tests (the stub uses CNG).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/Digest.h"
#include "support/StdFile.h"

namespace {

// Deleter for unique_ptr, so every early return below frees the digest context.
struct TMdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;

}  // namespace

bool Sha256Of(const std::string& data, std::string& digest) {
  // digest is sized to 32 bytes and filled in place; n confirms that the full length was written.
  digest.assign(kSha256Bytes, '\0');
  unsigned int n = 0;
  return EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(&digest[0]), &n, EVP_sha256(),
                    nullptr) == 1 &&
         n == kSha256Bytes;
}

bool Sha256File(const std::string& path, std::string& hex, std::string& why) {
  hex.clear();
  TFilePtr f = OpenStdFile(path, "rb");
  if (!f) return why = "cannot read " + path + ": " + std::strerror(errno), false;
  TMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return why = "SHA-256 failed", false;
  // The file is read in 64 KiB pieces; fread returns 0 both at end of file and on error, and
  // ferror tells the two apart.
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;)
    if (EVP_DigestUpdate(ctx.get(), buf, n) != 1) return why = "SHA-256 failed", false;
  if (std::ferror(f.get())) return why = "cannot read " + path, false;
  std::string digest(kSha256Bytes, '\0');
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&digest[0]), &n) != 1) return why = "SHA-256 failed", false;
  hex = LowerHex(digest);
  return true;
}

bool VerifyP256(const std::string& point, const std::string& data, const std::string& rs, std::string& why) {
  // Sizes are checked before any OpenSSL call, so nothing needs freeing on this path.
  if (point.size() != kP256PointBytes || rs.size() != kP256SignatureBytes) return why = "bad key or signature size", false;
  // The public key from its uncompressed point (0x04, X, Y).
  std::string octets(1, '\x04');
  octets += point;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  // The chain stops at the first failing step; params is assigned inside it so that it can be
  // freed below.
  bool ok = bld && fromData &&
            OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size()) == 1 &&
            (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(fromData) == 1 &&
            EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  // These three are freed on success and on failure alike; only key lives on.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  EVP_PKEY_CTX_free(fromData);
  if (!ok) {
    EVP_PKEY_free(key);
    return why = "the public key is not a P-256 point", false;
  }
  // OpenSSL checks DER: r and s as a SEQUENCE of two INTEGERs.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The first 32 bytes are r and the next 32 are s, both big-endian.
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr);
  unsigned char* der = nullptr;
  int derLen = 0;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    // ECDSA_SIG_set0 took ownership, so r and s are set to null to make the BN_free calls below do
    // nothing.
    r = s = nullptr;  // owned by sig now
    // With der null, i2d_ECDSA_SIG allocates the buffer, which OPENSSL_free releases below.
    derLen = i2d_ECDSA_SIG(sig, &der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  TMdCtx ctx(EVP_MD_CTX_new());
  // result is -1 when the DER form or the verify setup failed; EVP_DigestVerify hashes data with
  // SHA-256 and returns 1 only on a match. Any result other than 1 gives the same why.
  const int result = derLen > 0 && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1
                         ? EVP_DigestVerify(ctx.get(), der, derLen, reinterpret_cast<const unsigned char*>(data.data()),
                                            data.size())
                         : -1;
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  if (result != 1) return why = "the signature does not match", false;
  return true;
}
