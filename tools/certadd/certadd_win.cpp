// melvox-certadd: adds a certificate (DER, or PEM "-----BEGIN CERTIFICATE-----") to the
// local machine's "Root" store, replacing an equal one, so that adding twice is harmless.
// A test tool: it exists to trust the test authority of the download tests.
//
//   melvox-certadd FILE      exit code 0 when the certificate is in the store
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const char* path, std::vector<BYTE>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  BYTE buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return !out.empty();
}

// PEM text to DER bytes; DER input stays as it is.
bool ToDer(std::vector<BYTE>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  if (text.find("-----BEGIN") == std::string::npos) return true;
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr))
    return false;
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr))
    return false;
  der.resize(size);
  bytes.swap(der);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: melvox-certadd CERTIFICATE-FILE (DER or PEM)\n", stderr);
    return 2;
  }
  std::vector<BYTE> cert;
  if (!ReadWhole(argv[1], cert) || !ToDer(cert)) {
    std::fprintf(stderr, "cannot read a certificate from %s\n", argv[1]);
    return 3;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (!store) {
    std::fprintf(stderr, "cannot open the machine Root store (error %lu)\n", GetLastError());
    return 4;
  }
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert.data(),
                                                   static_cast<DWORD>(cert.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD err = GetLastError();
  CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "cannot add the certificate (error %lu)\n", err);
    return 5;
  }
  std::printf("added to Root\n");
  return 0;
}
