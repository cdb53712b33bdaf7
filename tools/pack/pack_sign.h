// Keys and signatures of the builder: ECDSA P-256 with SHA-256, through OpenSSL's
// libcrypto on Linux (pack_sign.cpp) and CNG on Windows (pack_sign_win.cpp), in the same
// files. The agent checks them with the system's CNG; the texts they travel in are
// described in support/Digest.h and tools/pack/README.md.
#pragma once
#include <string>

// Writes a new key pair: keyPath the private key (PKCS#8 PEM, readable by its owner
// only), pubPath the public key text ("P256:" + 128 hex digits) that a manifest names.
bool GenerateKeyPair(const std::string& keyPath, const std::string& pubPath, std::string& why);
// The signature text (128 hex digits and a line end) of data with the private key at
// keyPath; false with why when the key cannot be read or is not a P-256 key.
bool SignData(const std::string& keyPath, const std::string& data, std::string& signature, std::string& why);
