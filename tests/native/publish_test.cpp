/*
 * Checks that the builder's output reads back correctly in the agent, as tables of cases run under
 * SCOPED_TRACE. An inform file built from a token and a body, plain or scrambled, must split back
 * into the same token and body. A notice description is either written as sectioned key=value text
 * carrying the inform file's size and SHA-256, or refused with a reason. The freshness step must
 * place Expires and Serial in [NewSetup], and running it again on its own output must change
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/AutoInform.h"
#include "builder/UpdatePublish.h"

namespace {

// What the builder writes, the agent must read back: the token and the body, plain and
// scrambled, with a body that holds the field delimiter itself.
TEST(PublishInform, TheAgentReadsBackWhatTheBuilderWrote) {
  const std::string body = "{\\rtf1 New version | see the site}";
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble ? "scrambled" : "plain");
    const std::string file = MakeInformFile("product-token-7", body, scramble);
    // rfind with position 0 is a prefix test: only a scrambled file starts with "Scrambled=01".
    EXPECT_EQ(file.rfind("Scrambled=01", 0) == 0, scramble);
    const TTokenHeader h = SplitTokenHeader(file);
    EXPECT_TRUE(h.tokenValid);
    EXPECT_EQ(h.token, "product-token-7");
    EXPECT_EQ(h.body, body);
    EXPECT_TRUE(InformTokenMatches(file, "product-token-7"));
    EXPECT_FALSE(InformTokenMatches(file, "another-product"));
  }
}

TEST(PublishInform, DescriptionOfANotice) {
  std::string text, why;
  ASSERT_TRUE(WriteInformDescription({{"DownloadURL_UPDATE", "http://updates.example/x"},
                                      {"NameOfInformFile", "notice.txt"},
                                      {"AutoInformW", "480"},
                                      {"VersionNew", "102"}},
                                     "abc", text, why))
      << why;
  // Substring checks pin the CRLF line ends and the key order inside each section, but not where
  // the sections sit relative to each other.
  EXPECT_NE(text.find("[General]\r\nAutoInform=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("[NewSetup]\r\nDownloadURL_UPDATE=http://updates.example/x\r\nVersionNew=102\r\n"),
            std::string::npos);
  // Size and SHA-256 of the inform file's bytes ("abc": the standard's first test vector).
  EXPECT_NE(text.find("NameOfInformFile=notice.txt\r\nAutoInformW=480\r\nSizeOfInformFile=3\r\n"
                      "SHA256OfInformFile=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n"),
            std::string::npos);
  // Each case pairs the given values with the start of the expected reason; "versionnew" after
  // "VersionNew" shows that duplicate keys are found whatever their letter case.
  const struct {
    std::vector<std::pair<std::string, std::string>> values;
    const char* why;
  } refused[] = {
      {{{"NameOfInformFile", "n.txt"}}, "DownloadURL_UPDATE is required"},
      {{{"DownloadURL_UPDATE", "u"}}, "NameOfInformFile is required"},
      {{{"DownloadURL_UPDATE", "http://u"}, {"NameOfInformFile", "n"}}, "VersionNew is required"},
      {{{"DownloadURL_UPDATE", "u"}, {"NameOfInformFile", "n"}, {"VersionNew", "2"}},
       "DownloadURL_UPDATE is the http:// or https:// address"},
      {{{"DownloadURL_UPDATE", "http://u"}, {"NameOfInformFile", "n"}, {"VersionNew", "2"}, {"versionnew", "3"}},
       "versionnew is given twice"},
      {{{"DownloadURL_UPDATE", "u"}, {"NameOfInformFile", "n"}, {"AutoInformW", "wide"}},
       "AutoInformW is a whole number"},
      {{{"DownloadURL_UPDATE", "u"}, {"NameOfInformFile", "n"}, {"Colour", "red"}},
       "unknown key Colour"},
  };
  // The reason is checked only as a prefix, so text may follow it; text still holds the
  // description written above, so an empty result shows that a refusal clears it.
  for (const auto& c : refused) {
    EXPECT_FALSE(WriteInformDescription(c.values, "1", text, why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_TRUE(text.empty());
  }
}


// A new signature gets this release's Serial (and Expires when one is asked for) in
// [NewSetup], once, whatever the text held before: a stale or doubled Serial would let an
// agent keep an older description or refuse the new one.
TEST(PublishFreshness, ExpiresAndSerialGoIntoNewSetupOnce) {
  struct TCase {
    const char* name;
    std::string text;
    // Holds the Expires value, then the Serial; an empty Expires keeps any earlier Expires line.
    TFreshOptions fresh;
    std::string want;
  };
  // Traced on the second case: the old Serial=3 and Expires lines are dropped where they stood,
  // and Expires and then Serial are added at the end of the section. That end is before the next
  // header or blank line, and the new lines take the section's own line ending, as the "\n" case
  // shows.
  const TCase cases[] = {
      {"keys at the end of the section, before the next one",
       "[General]\r\nA=1\r\n[NewSetup]\r\nVersionNew=2\r\n[Other]\r\nB=2\r\n", {"2027-01-01T00:00:00Z", "7"},
       "[General]\r\nA=1\r\n[NewSetup]\r\nVersionNew=2\r\nExpires=2027-01-01T00:00:00Z\r\nSerial=7\r\n[Other]\r\nB=2\r\n"},
      {"earlier values replaced, not doubled",
       "[NewSetup]\r\nSerial=3\r\nVersionNew=2\r\nExpires=2026-01-01T00:00:00Z\r\n", {"2027-01-01T00:00:00Z", "7"},
       "[NewSetup]\r\nVersionNew=2\r\nExpires=2027-01-01T00:00:00Z\r\nSerial=7\r\n"},
      {"no expiry asked for: the earlier one stays",
       "[NewSetup]\r\nExpires=2027-05-01T00:00:00Z\r\nSerial=3\r\nVersionNew=2\r\n", {"", "7"},
       "[NewSetup]\r\nVersionNew=2\r\nExpires=2027-05-01T00:00:00Z\r\nSerial=7\r\n"},
      {"before a blank line", "[NewSetup]\nVersionNew=2\n\n[X]\n", {"", "7"}, "[NewSetup]\nVersionNew=2\nSerial=7\n\n[X]\n"},
      {"a last line without its end", "[NewSetup]\r\nVersionNew=2", {"", "7"},
       "[NewSetup]\r\nVersionNew=2\r\nSerial=7\r\n"},
      {"the section named in other letters, as the agent reads it", "[newsetup]\r\nserial=1\r\nVersionNew=2\r\n",
       {"", "7"}, "[newsetup]\r\nVersionNew=2\r\nSerial=7\r\n"},
      {"no [NewSetup] (an inform file): unchanged", "|token|body", {"", "7"}, "|token|body"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = WithFreshness(c.text, c.fresh);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(WithFreshness(out, c.fresh), out);  // signing again changes nothing more
  }
}

}  // namespace
