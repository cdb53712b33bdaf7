// melvox-pack publish, inform, keygen, sign and token: what goes on the update server
// (descriptions, notices, signatures) and the keys and tokens behind it.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "agent/Freshness.h"
#include "builder/PackWrite.h"
#include "builder/UpdatePublish.h"
#include "support/Digest.h"
#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

#include "pack_cli.h"
#include "pack_sign.h"

namespace {

// Appends to data rather than replacing it, in 64 KiB reads; false when the file will not open or
// a read fails, not at end of file.
bool ReadWholeFile(const std::string& path, std::string& data) {
  TFilePtr f = OpenStdFile(path, "rb");
  if (!f) return false;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) data.append(buf, n);
  return !std::ferror(f.get());
}

// KEY=VALUE arguments; false for one without "=".
bool KeyValues(int argc, char** argv, int from, std::vector<std::pair<std::string, std::string>>& out) {
  for (int i = from; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    // Splits at the first '=', so a value may itself contain '='.
    if (eq == std::string::npos || eq == 0) return false;
    out.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  return true;
}

// Writes path + ".sig" for text (the bytes written at path) with the private key.
int WriteSignature(const std::string& key, const std::string& path, const std::string& text) {
  std::string signature, why;
  if (!SignData(key, text, signature, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  if (!WritePublishedFile(path + kSignatureSuffix, signature, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  return kOk;
}

// Takes "--sign KEY" out of the arguments.
bool TakeSignOption(int& argc, char** argv, std::string& key) {
  // Missing "--sign" is not an error: true with key left empty. Only the first occurrence is
  // taken.
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != "--sign") continue;
    if (i + 1 >= argc) return false;
    key = argv[i + 1];
    // Shifts the rest down over the option and its value, so positional checks later see, for
    // example, "setup --sign k -o info" as "setup -o info" with argc 3.
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return true;
}

// Takes "--allow-unsigned" out of the arguments.
bool TakeFlag(int& argc, char** argv, const char* flag) {
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != flag) continue;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return false;
}

// Takes "NAME VALUE" out of the arguments; false when the value is missing.
bool TakeValueOption(int& argc, char** argv, const char* name, std::string& value) {
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != name) continue;
    if (i + 1 >= argc) return false;
    value = argv[i + 1];
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return true;
}

// Formats the current UTC time as text and parses it back with ParseUtcTime, so "now" is on the
// same scale as parsed --expires times.
int64_t NowUtcSeconds() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  int64_t seconds = 0;
  char iso[32];
  std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
  ParseUtcTime(iso, seconds);
  return seconds;
}

// Removes --expires and --serial from argv, so callers check positions only afterwards, and fills
// fresh even when nothing will be signed.
bool TakeFreshOptions(int& argc, char** argv, TFreshOptions& fresh, std::string& why) {
  std::string expires, serial;
  if (!TakeValueOption(argc, argv, "--expires", expires)) return why = "--expires needs a time (30d, 12h, 90m or 2027-01-31T00:00:00Z)", false;
  if (!TakeValueOption(argc, argv, "--serial", serial)) return why = "--serial needs a number", false;
  const int64_t now = NowUtcSeconds();
  int64_t at = 0;
  // A relative expiry such as 30d is counted from the same now used for the default serial.
  if (!expires.empty() && !ExpiresFromOption(expires, now, at))
    return why = "--expires " + expires + " is no time after now (30d, 12h, 90m or 2027-01-31T00:00:00Z)", false;
  uint64_t n = 0;
  if (!serial.empty() && !ParseSerial(serial, n)) return why = "--serial " + serial + " is no number", false;
  // No --expires leaves the expiry empty; the serial defaults to SerialOfTime(now).
  fresh.expires = expires.empty() ? "" : UtcTimeText(at);
  fresh.serial = serial.empty() ? std::to_string(SerialOfTime(now)) : std::to_string(n);
  return true;
}

// A description for a setup that carries a public key must be signed with its private
// half: its agents refuse anything else, so a mismatch found here is one less broken
// release. Fills signature (empty when unsigned); false with why.
bool SignForSetup(const std::string& setupPath, const std::string& publicKey, const std::string& key,
                  bool allowUnsigned, const std::string& text, std::string& signature, std::string& why) {
  // Cleared first: an empty signature on return means the text goes out unsigned.
  signature.clear();
  if (key.empty()) {
    // Without --sign, unsigned is accepted only for a setup without a public key or with
    // --allow-unsigned.
    if (publicKey.empty() || allowUnsigned) return true;
    return why = setupPath + " carries a public key: its agents act only on signed descriptions. Sign with "
                 "--sign KEY (the private key made with it), or give --allow-unsigned",
           false;
  }
  if (!SignData(key, text, signature, why)) return false;
  // A setup without a key has nothing to compare with, so the signature is kept as made.
  if (publicKey.empty()) return true;
  std::string mismatch;
  // Checks the new signature against the setup's own public key, catching a wrong key pair before
  // upload.
  if (!VerifySignedText(publicKey, text, signature, mismatch))
    return why = "the key " + key + " does not match the public key inside " + setupPath +
                 ": every agent of it would refuse this description",
           false;
  return true;
}

// What a publishing command wrote, so that a vendor sees it before uploading it.
void PrintWritten(const std::string& path, const std::string& text, bool signedToo) {
  // Shows the text without carriage returns or empty lines, each line indented by two spaces; a
  // last line without a newline is still shown.
  std::printf("%s (%zu bytes)%s:\n", path.c_str(), text.size(), signedToo ? " and its .sig" : "");
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c != '\n') { line += c; continue; }
    if (!line.empty()) std::printf("  %s\n", line.c_str());
    line.clear();
  }
  if (!line.empty()) std::printf("  %s\n", line.c_str());
}

}  // namespace

int Publish(int argc, char** argv) {
  std::string key;
  // Options come out of argv first so that what remains is: the setup at 0, "-o" at 1, INFO at 2,
  // then KEY=VALUE pairs.
  if (!TakeSignOption(argc, argv, key)) return Usage("--sign needs a private key file");
  const bool allowUnsigned = TakeFlag(argc, argv, "--allow-unsigned");
  TFreshOptions fresh;
  std::string text, why, signature;
  if (!TakeFreshOptions(argc, argv, fresh, why)) return Usage(why);
  if (argc < 3 || std::string(argv[1]) != "-o")
    return Usage("publish UPDATE_SETUP -o INFO [--sign KEY [--expires WHEN] [--serial N] | --allow-unsigned] KEY=VALUE ...");
  std::vector<std::pair<std::string, std::string>> values;
  if (!KeyValues(argc, argv, 3, values)) return Usage("publish takes KEY=VALUE after -o INFO");
  // Builds the description from the setup at argv[0] and the given keys.
  if (!WriteUpdateDescription(argv[0], values, text, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  // Freshness means something only under a signature: an unsigned text can be edited.
  if (!key.empty()) text = WithFreshness(text, fresh);
  // The public key to match is read from the setup being published.
  if (!SignForSetup(argv[0], TGFileInfo(argv[0]).UpdatePublicKey(), key, allowUnsigned, text, signature, why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  // The description is written before its .sig; a failed .sig write leaves the description already
  // written.
  if (!WritePublishedFile(argv[2], text, why) ||
      (!signature.empty() && !WritePublishedFile(argv[2] + std::string(kSignatureSuffix), signature, why))) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  PrintWritten(argv[2], text, !signature.empty());
  return kOk;
}

int Inform(int argc, char** argv) {
  std::string token, from, body, out, info, key;
  bool scramble = false;
  std::vector<std::pair<std::string, std::string>> values;
  if (!TakeSignOption(argc, argv, key)) return Usage("--sign needs a private key file");
  const bool allowUnsigned = TakeFlag(argc, argv, "--allow-unsigned");
  TFreshOptions fresh;
  {
    std::string why;
    if (!TakeFreshOptions(argc, argv, fresh, why)) return Usage(why);
  }
  // --info ends the scan: every argument after its value must be KEY=VALUE.
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasNext = i + 1 < argc;
    if (a == "--token" && hasNext) token = argv[++i];
    else if (a == "--from" && hasNext) from = argv[++i];
    else if (a == "-o" && hasNext) out = argv[++i];
    else if (a == "--scramble") scramble = true;
    else if (a == "--info" && hasNext) {
      info = argv[++i];
      if (!KeyValues(argc, argv, i + 1, values)) return Usage("--info INFO takes KEY=VALUE after it");
      break;
    } else if (body.empty() && a[0] != '-') body = a;
    else return Usage("inform: unknown argument " + a);
  }
  // Exactly one of --token and --from: both or neither are refused.
  if (out.empty() || body.empty() || token.empty() == from.empty())
    return Usage("inform --token T|--from SETUP BODY -o INFORM [--scramble] [--info INFO KEY=VALUE ...]");
  std::string publicKey;
  if (!from.empty()) {
    const TGFileInfo setup(from);
    if (!setup.HasPackage()) {
      std::fprintf(stderr, "melvox-pack: %s is no setup package\n", from.c_str());
      return kBadInput;
    }
    // A missing token unscrambles to a random number: ask whether one is stored at all.
    if (!DecodeToken(setup.UpdateToken(false), token) || token.empty()) {
      std::fprintf(stderr, "melvox-pack: %s carries no update token\n", from.c_str());
      return kBadInput;
    }
    // Only --from gives a public key; with --token alone, SignForSetup has nothing to match and an
    // unsigned description is allowed.
    publicKey = setup.UpdatePublicKey();
  }
  std::string text, why;
  if (!ReadWholeFile(body, text)) {
    std::fprintf(stderr, "melvox-pack: cannot read %s\n", body.c_str());
    return kBadInput;
  }
  const std::string inform = MakeInformFile(token, text, scramble);
  std::string description, informSig, infoSig;
  // With no --info there is no description, and that counts as success.
  const bool described = info.empty() || WriteInformDescription(values, inform, description, why);
  if (described && !info.empty() && !key.empty()) description = WithFreshness(description, fresh);
  // The inform file itself is signed whenever --sign is given, even without --info.
  if (!described ||
      (!info.empty() && !SignForSetup(from, publicKey, key, allowUnsigned, description, infoSig, why)) ||
      (!key.empty() && !SignData(key, inform, informSig, why))) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kBadInput;
  }
  // Written in this order: inform, its .sig, description, its .sig; the first failure stops the
  // rest.
  if (!WritePublishedFile(out, inform, why) ||
      (!informSig.empty() && !WritePublishedFile(out + kSignatureSuffix, informSig, why)) ||
      (!info.empty() && !WritePublishedFile(info, description, why)) ||
      (!infoSig.empty() && !WritePublishedFile(info + kSignatureSuffix, infoSig, why))) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  // The inform body is not echoed (it may be RTF); the description is.
  std::printf("%s (%zu bytes)%s\n", out.c_str(), inform.size(), informSig.empty() ? "" : " and its .sig");
  if (!info.empty()) PrintWritten(info, description, !infoSig.empty());
  return kOk;
}

int KeyGen(int argc, char** argv) {
  // Exactly one name, not an option; the two files are NAME.key and NAME.pub.
  if (argc != 1 || argv[0][0] == '-') return Usage("keygen NAME");
  std::string why;
  const std::string name = argv[0];
  if (!GenerateKeyPair(name + ".key", name + ".pub", why)) {
    std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
    return kWriteFailed;
  }
  std::printf("%s.key (private) and %s.pub (public)\n", name.c_str(), name.c_str());
  return kOk;
}

int Sign(int argc, char** argv) {
  TFreshOptions fresh;
  std::string why;
  // Freshness options are removed first, so the rest must start "--key KEY", with files from index
  // 2.
  if (!TakeFreshOptions(argc, argv, fresh, why)) return Usage(why);
  if (argc < 3 || std::string(argv[0]) != "--key") return Usage("sign --key KEY [--expires WHEN] [--serial N] FILE ...");
  for (int i = 2; i < argc; ++i) {
    std::string data;
    if (!ReadWholeFile(argv[i], data)) {
      std::fprintf(stderr, "melvox-pack: cannot read %s\n", argv[i]);
      return kBadInput;
    }
    // A description is signed with its freshness: a new serial, and the expiry asked for.
    const std::string fresher = WithFreshness(data, fresh);
    // When freshness changes the text, the file is rewritten first so that the signature covers
    // the bytes on disk.
    if (fresher != data) {
      if (!WritePublishedFile(argv[i], fresher, why)) {
        std::fprintf(stderr, "melvox-pack: %s\n", why.c_str());
        return kWriteFailed;
      }
      data = fresher;
    }
    // Stops at the first failure; files before it are already signed.
    if (const int rc = WriteSignature(argv[1], argv[i], data); rc != kOk) return rc;
  }
  return kOk;
}

int Token(int argc, char** argv) {
  if (argc != 2) return Usage("token scramble TEXT | token unscramble TEXT");
  std::string op = argv[0], text = argv[1];
  if (op == "scramble") {
    // An empty token is refused rather than scrambled.
    if (text.empty()) return Usage("an empty token cannot be scrambled");
    std::printf("%s\n", ScrambleToken(text).c_str());
    return kOk;
  }
  if (op == "unscramble") {
    std::string plain;
    if (!DecodeToken(text, plain)) {
      std::fprintf(stderr, "melvox-pack: not a scrambled token (damaged or cut)\n");
      // Exit 1 for a damaged token, kept apart from the usage error (exit 2).
      return kUnsound;
    }
    std::printf("%s\n", plain.c_str());
    return kOk;
  }
  return Usage("token scramble TEXT | token unscramble TEXT");
}
