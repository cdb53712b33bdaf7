#include "pack_sign.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "builder/UpdatePublish.h"
#include "support/Digest.h"

namespace {

struct TPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
struct TFileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t len = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

}  // namespace

bool GenerateKeyPair(const std::string& keyPath, const std::string& pubPath, std::string& why) {
  TPkey key(EVP_EC_gen("P-256"));
  if (!key) return why = "OpenSSL could not make a P-256 key", false;
  unsigned char point[65];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 ||
      len != 65 || point[0] != 4)
    return why = "OpenSSL gave no uncompressed public point", false;
  // The private key is created readable by its owner only, and never replaces a key.
  struct stat st;
  if (stat(keyPath.c_str(), &st) == 0) return why = keyPath + " exists: a key is never overwritten", false;
  const mode_t old = umask(077);
  std::unique_ptr<FILE, TFileClose> f(std::fopen(keyPath.c_str(), "wx"));
  umask(old);
  if (!f) return why = "cannot write " + keyPath + ": " + std::strerror(errno), false;
  const bool written = PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       std::fflush(f.get()) == 0;
  f.reset();
  if (!written) {
    std::remove(keyPath.c_str());
    return why = "cannot write " + keyPath, false;
  }
  const std::string pub = std::string(kPublicKeyPrefix) +
                          LowerHex(std::string(reinterpret_cast<char*>(point) + 1, 64)) + "\n";
  if (!WritePublishedFile(pubPath, pub, why)) {
    std::remove(keyPath.c_str());
    return false;
  }
  return true;
}

bool SignData(const std::string& keyPath, const std::string& data, std::string& signature, std::string& why) {
  signature.clear();
  std::unique_ptr<FILE, TFileClose> f(std::fopen(keyPath.c_str(), "rb"));
  if (!f) return why = "cannot read the key " + keyPath + ": " + std::strerror(errno), false;
  TPkey key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  if (!key) return why = keyPath + " holds no private key in PEM", false;
  if (!IsP256(key.get())) return why = keyPath + " is not an ECDSA P-256 key (make one with keygen)", false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return why = "OpenSSL could not sign", false;
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&der[0]), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return why = "OpenSSL could not sign", false;
  der.resize(len);
  std::string rs;
  if (!DerSignatureToRaw(der, rs)) return why = "OpenSSL gave a signature of an unknown form", false;
  signature = LowerHex(rs) + "\n";
  return true;
}
