/*
 * Checks the digest, signature and resume helpers. SHA-256 is compared against the standard
 * vectors, and digest texts are compared with each other. P-256 signature checking is run over a
 * description's exact bytes, with a separate reason for each refusal. DER signatures are turned
 * into the raw r-then-s form. The resume cases decide when a partly downloaded file may be
 * continued with Range and If-Range headers.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/InetHTTP.h"
#include "support/Digest.h"

namespace {

// A key made with melvox-pack keygen and a signature made with melvox-pack sign of kBody
// (checked with "openssl dgst -sha256 -verify" when it was made).
const char kKey[] =
    "P256:8c077ca2f71b59d28449081af87c30ff70f47c5e03b52824c18985accaf86582"
    "a639b8ab69a48996d47afe9773e46b8cc9a7eb2f67fe89a355cc1b8e68b1ecd0";
// The signature text ends in a newline, and the "valid" case still passes, so the checker accepts
// that line end.
const char kSig[] =
    "d1ebc79521080de931ee9e4e4ea6ef3d665727feb6c0b619d8e1c3811435793b"
    "c36e2cef491a19a6c2edb9111c2cb947d4f941d9b05fb8962466203da735ec11\n";
// The signed bytes include the CR LF line ends. Changing any of them, as the tampered case below
// does, must fail the check.
const char kBody[] = "[NewSetup]\r\nVersionNew=101\r\n";
// Another valid point: the generator of P-256.
const char kOtherKey[] =
    "P256:6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

TEST(Digest, Sha256OfTheStandardVectors) {
  std::string d;
  ASSERT_TRUE(Sha256Of("abc", d));
  EXPECT_EQ(LowerHex(d), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  ASSERT_TRUE(Sha256Of("", d));
  EXPECT_EQ(LowerHex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Letter case is ignored, but both sides must be 64 hex digits, as the next check shows.
  EXPECT_TRUE(SameSha256("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                         "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"));
  EXPECT_FALSE(SameSha256("ba78", "ba78"));  // not a SHA-256 text: never the same
  // Sixty-four characters with one non-hex letter among them is not a digest text.
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
}

TEST(Digest, OnlyTheRightSignatureOfTheExactBytesPasses) {
  std::string body = kBody, sig = kSig, tamperedBody = body, tamperedSig = sig;
  tamperedBody[body.find("101")] = '9';  // VersionNew=901
  // Swapping between '0' and '1' always changes the character and keeps it a hex digit. The
  // signature therefore keeps its form, and only the check itself can refuse it.
  tamperedSig[10] = tamperedSig[10] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string key, body, sig;
    bool ok;
    const char* why;
  } cases[] = {
      {"valid", kKey, body, sig, true, ""},
      {"missing", kKey, body, "", false, "no signature"},
      {"wrong key", kOtherKey, body, sig, false, "the signature does not match"},
      {"tampered description", kKey, tamperedBody, sig, false, "the signature does not match"},
      {"tampered signature", kKey, body, tamperedSig, false, "the signature does not match"},
      {"an error page", kKey, body, "<html>404</html>", false, "the signature is not 128 hex digits"},
      {"damaged key", "P256:00", body, sig, false, "the package's public key is damaged"},
      {"not a point", std::string("P256:") + std::string(128, '1'), body, sig, false,
       "the public key is not a P-256 point"},
  };
  // The reason text is compared only for refused cases, and each kind of failure has its own
  // wording.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(VerifySignedText(c.key, c.body, c.sig, why), c.ok);
    if (!c.ok) EXPECT_EQ(why, c.why);
  }
}

TEST(Digest, DerSignaturesBecomeRAndS) {
  std::string rs;
  // r = 1 and s with its high bit set (a zero byte in front in DER).
  const std::string s(32, '\x80');
  const std::string der = std::string("\x30\x26\x02\x01\x01\x02\x21\x00", 8) + s;
  ASSERT_TRUE(DerSignatureToRaw(der, rs));
  // The raw form is r padded with zeros in front to 32 bytes, then s without its leading zero: 64
  // bytes in all.
  EXPECT_EQ(rs, std::string(31, '\0') + "\x01" + s);
  for (const std::string& bad : {std::string(), der.substr(0, 20), der + "x", std::string("\x31") + der.substr(1)})
    EXPECT_FALSE(DerSignatureToRaw(bad, rs));
}

TEST(Resume, OnlyAStartedFileWithAValidatorContinues) {
  // A strong ETag is the validator. A weak one (W/) is passed over for the Last-Modified date.
  // With neither, there is no validator.
  EXPECT_EQ(RangeValidator("\"5f-1a\"", "Tue, 01 Dec 2026 10:00:00 GMT"), "\"5f-1a\"");
  EXPECT_EQ(RangeValidator("W/\"5f-1a\"", "Tue, 01 Dec 2026 10:00:00 GMT"), "Tue, 01 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(RangeValidator("", ""), "");
  const struct {
    uint32_t length;
    int64_t have;
    const char* validator;
    const char* ranges;
    bool ok;
  } cases[] = {
      {1000, 600, "\"e\"", "bytes", true},  {1000, 600, "\"e\"", "", true},
      {1000, 600, "\"e\"", "none", false},  {1000, 600, "", "bytes", false},
      {1000, 0, "\"e\"", "bytes", false},   {1000, 1000, "\"e\"", "bytes", false},
      {1000, 1200, "\"e\"", "bytes", false}, {kUnknownLength, 600, "\"e\"", "bytes", false},
      {1000, 600, "\"e\"\r\nX: y", "bytes", false},
  };
  // Resuming needs a known length, 0 < have < length, a validator, and an Accept-Ranges value
  // other than "none" (an absent one is allowed). A validator holding CR LF is refused because it
  // would add a header line.
  for (const auto& c : cases)
    EXPECT_EQ(CanResume(c.length, c.have, c.validator, c.ranges), c.ok) << c.length << " " << c.have << " " << c.validator;
  EXPECT_EQ(ResumeRequestHeaders(600, "\"e\""), "Range: bytes=600-\r\nIf-Range: \"e\"\r\n");
  // The Content-Range must start at the bytes already held and state the full length. A response
  // starting at 0, or giving another total, does not continue the file.
  EXPECT_TRUE(ContentRangeMatches("bytes 600-999/1000", 600, 1000));
  EXPECT_FALSE(ContentRangeMatches("bytes 0-999/1000", 600, 1000));
  EXPECT_FALSE(ContentRangeMatches("bytes 600-999/2000", 600, 1000));
  EXPECT_FALSE(ContentRangeMatches("", 600, 1000));
  // The validator's file goes with its partial file, and only with one of this target.
  EXPECT_EQ(ValidatorFileName("C:\\t\\setup.exe.123"), "C:\\t\\setup.exe.123.validator");
  // Only the target name, a dot, a number and ".validator" match, so a validator file belongs to
  // one partial file of this target.
  EXPECT_TRUE(IsValidatorFileNameOf("setup.exe", "setup.exe.123.validator"));
  EXPECT_FALSE(IsValidatorFileNameOf("setup.exe", "setup.exe.validator"));
  EXPECT_FALSE(IsValidatorFileNameOf("setup.exe", "setup.exe.bak.validator"));
  EXPECT_FALSE(IsValidatorFileNameOf("setup.exe", "other.exe.123.validator"));
}

}  // namespace
