// The inform file's token header: scrambled and plain files, the token and the body.
#include <gtest/gtest.h>

#include <string>

#include "agent/AutoInform.h"
#include "package/PackX.h"
#include "support/Utils.h"

namespace {

const std::string kToken = "ACME-2026-inform";

TEST(SplitTokenHeader, FieldsTokenAndBody) {
  const std::string tok = ScrambleToken(kToken);
  // One digit changed: the token's check byte no longer adds up.
  std::string damaged = tok;
  damaged[4] = damaged[4] == 'b' ? 'c' : 'b';
  struct Case {
    const char* name;
    std::string text;
    bool valid;  // field 1 decodes as a token
    bool tokenMatches;
    std::string body;
  } cases[] = {
      {"plain", "x|" + tok + "|a|b|Hello", true, true, "Hello"},
      {"body keeps its bars", "x|" + tok + "|a|b|one|two||three|", true, true, "one|two||three|"},
      {"empty first and ignored fields", "|" + tok + "|||{\\rtf1 Hi}", true, true, "{\\rtf1 Hi}"},
      {"four bars, empty body", "x|" + tok + "|a|b|", true, true, ""},
      {"three bars: no body", "x|" + tok + "|a|b", true, true, ""},
      {"one bar: token, no body", "x|" + tok, true, true, ""},
      {"no bar at all", tok, false, false, ""},
      {"empty text", "", false, false, ""},
      {"token of another package", "x|" + ScrambleToken("other") + "|a|b|Hello", true, false, "Hello"},
      {"plain token, not scrambled", "x|" + kToken + "|a|b|Hello", false, false, "Hello"},
      {"damaged token", "x|" + damaged + "|a|b|Hello", false, false, "Hello"},
      {"marker later in the text stays", "x|" + tok + "|a|b|Scrambled=01", true, true, "Scrambled=01"},
  };
  for (const Case& c : cases) {
    const TTokenHeader h = SplitTokenHeader(c.text);
    EXPECT_EQ(h.tokenValid, c.valid) << c.name;
    EXPECT_EQ(h.token == kToken, c.tokenMatches) << c.name;
    EXPECT_EQ(InformTokenMatches(c.text, kToken), c.tokenMatches) << c.name;
    EXPECT_EQ(h.body, c.body) << c.name;
  }
}

TEST(SplitTokenHeader, ScrambledFileGivesTheSameAsPlain) {
  const std::string plain = "x|" + ScrambleToken(kToken) + "|a|b|Line 1\r\nA|B\r\n";
  for (int key : {0, 1, 45, 89}) {
    const std::string scrambled = ScrambleTextWithKey(plain, TScramble::Scramble, false, key);
    ASSERT_EQ(scrambled.compare(0, 12, "Scrambled=01"), 0);
    const TTokenHeader h = SplitTokenHeader(scrambled);
    EXPECT_EQ(h.token, kToken) << key;
    EXPECT_EQ(h.body, "Line 1\r\nA|B\r\n") << key;
  }
  // The hexadecimal form is not what inform files use: it is no marker and no token.
  const std::string hex = ScrambleTextWithKey(plain, TScramble::Scramble, true, 7);
  EXPECT_FALSE(InformTokenMatches(hex, kToken));
  // The marker alone unscrambles to nothing.
  EXPECT_FALSE(InformTokenMatches("Scrambled=01", kToken));
  EXPECT_EQ(SplitTokenHeader("Scrambled=01").body, "");
}

// A damaged token must never match, not even a package whose own token is damaged too
// (both unscramble to random numbers).
TEST(SplitTokenHeader, DamagedTokensNeverMatchEachOther) {
  const std::string own = Unscramble("not a token");
  EXPECT_FALSE(InformTokenMatches("x|not a token|a|b|Hi", own));
  EXPECT_FALSE(InformTokenMatches("x||a|b|Hi", Unscramble("")));
}

// Against the package's own stored token: a damaged one matches no inform file, not even
// one whose token is the stand-in the damaged token unscrambles to.
TEST(SplitTokenHeader, OwnStoredTokenMustDecode) {
  std::string damaged = ScrambleToken(kToken);
  damaged[6] = damaged[6] == 'b' ? 'c' : 'b';
  struct Case { const char* name; std::string own, fileToken; bool matches; };
  const Case cases[] = {
      {"good", ScrambleToken(kToken), ScrambleToken(kToken), true},
      {"other product", ScrambleToken("other"), ScrambleToken(kToken), false},
      {"own damaged", damaged, ScrambleToken(Unscramble(damaged)), false},
      {"own missing", "", ScrambleToken(kToken), false},
      {"file's damaged", ScrambleToken(kToken), damaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGFileInfo own;
    own.settingsBlock = "|loc|x.info|Agent.exe|" + c.own + "|0|";
    EXPECT_EQ(InformTokenMatches("x|" + c.fileToken + "|a|b|Hi", own), c.matches);
  }
  EXPECT_FALSE(InformTokenMatches("x|" + ScrambleToken("") + "|a|b|Hi", std::string()));
}

}  // namespace
