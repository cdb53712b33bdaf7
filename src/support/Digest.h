// SHA-256 of files and ECDSA P-256 signatures, both from the system's cryptography: CNG
// (bcrypt.dll from the system folder) on Windows, OpenSSL's libcrypto on Linux. Nothing
// here computes a hash or checks a curve point itself.
//
// Texts on the wire, all plain ASCII:
//   a SHA-256        64 hex digits ("SHA256OfUpdateFile=9f86d0...")
//   a public key     "P256:" + 128 hex digits, the point's X then Y (32 bytes each)
//   a signature      128 hex digits, r then s (32 bytes each), over the SHA-256 of the
//                    signed bytes; blanks and line ends around it are ignored
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kSha256Bytes = 32;
constexpr size_t kP256PointBytes = 64;  // X and Y
constexpr size_t kP256SignatureBytes = 64;  // r and s
constexpr char kPublicKeyPrefix[] = "P256:";

// ---- Portable rules ----
// The bytes of exactly `bytes` pairs of hex digits (either case) in text; false for any
// other length or character.
bool DecodeFixedHex(const std::string& text, size_t bytes, std::string& out);
// Lower-case hex of the bytes.
std::string LowerHex(const std::string& bytes);
// A 64-digit SHA-256 text (either case).
bool IsSha256Text(const std::string& text);
// Whether two SHA-256 texts name the same digest (case ignored); false when either is
// not a SHA-256 text.
bool SameSha256(const std::string& a, const std::string& b);
// The 64 bytes of X and Y of a "P256:..." public key text; false when it is not one.
bool ParsePublicKey(const std::string& text, std::string& point);
// The 64 bytes r and s of a signature text (blanks and line ends around it dropped).
bool ParseSignature(const std::string& text, std::string& rs);
// A DER ECDSA signature (SEQUENCE of two INTEGERs, as OpenSSL writes it) as r and s of
// 32 bytes each; false for anything else.
bool DerSignatureToRaw(const std::string& der, std::string& rs);

// ---- System cryptography (Windows: CNG; Linux: OpenSSL) ----
// The SHA-256 of the bytes; false when the system offers none.
bool Sha256Of(const std::string& data, std::string& digest);
// The SHA-256 of a file's bytes as 64 lower-case hex digits, read in pieces; false
// (and why) when the file cannot be read or the system offers no SHA-256.
bool Sha256File(const std::string& path, std::string& hex, std::string& why);
// Whether rs (r and s) is a valid ECDSA P-256 signature of SHA-256(data) under the
// public point (X and Y). False for a bad signature, a point not on the curve, or a
// system without ECDSA; why says which.
bool VerifyP256(const std::string& point, const std::string& data, const std::string& rs,
                std::string& why);

// The keys of a package's key text: one "P256:..." key, or several separated by commas
// (the current key and the next one during a rotation).
std::vector<std::string> PublicKeyList(const std::string& keysText);
// The check a keyed agent makes of a fetched text: the signature text is a valid
// signature of body under one of the public keys of the key text. why tells the reason
// when it is not.
bool VerifySignedText(const std::string& publicKeyText, const std::string& body,
                      const std::string& signatureText, std::string& why);

// The signature of a published file lies beside it under its name + this suffix.
constexpr char kSignatureSuffix[] = ".sig";
// The most a signature text is read into memory: base64 of a DER signature (at most 96
// characters) with room for blanks and line ends.
constexpr uint32_t kMaxSignatureTextBytes = 512;
