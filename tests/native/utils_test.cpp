/*
 * Fixed inputs go to the text, number and path helpers of the support utilities, and each exact
 * output is compared: date and size formatting, hex encoding and decoding, reversible scrambling,
 * random numbers in a range, and backslash handling in Windows-style paths. Hex decoding and
 * scrambling are checked together, because a scrambled text can be hex-encoded and the tests
 * decode it to inspect the marker and key byte. The backslash cases run once with no lead-byte
 * rule and once with a code page 932 rule. Under that rule, a trailing 0x5C that ends a
 * double-byte character is kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/Utils.h"

namespace {

TEST(Texts, BoolsAndDates) {
  EXPECT_EQ(BoolText(true), "TRUE");
  EXPECT_EQ(BoolText(false), "FALSE");
  EXPECT_EQ(BoolDigit(true), "1");
  EXPECT_EQ(BoolDigit(false), "0");
  // A month outside 1 to 12 gives an empty month name, not a failure, as the last two cases show
  // with "01--2024".
  struct Case { TDateTime t; const char* date; const char* dateTime; };
  const Case cases[] = {
      {{2026, 12, 6, 14, 5, 9}, "06-DEC-2026", "06-DEC-2026 14:05:09"},
      {{1999, 1, 31, 0, 0, 0}, "31-JAN-1999", "31-JAN-1999 00:00:00"},
      {{2024, 2, 29, 23, 59, 59}, "29-FEB-2024", "29-FEB-2024 23:59:59"},
      {{2024, 13, 1, 0, 0, 0}, "01--2024", "01--2024 00:00:00"},  // no such month
      {{2024, 0, 1, 0, 0, 0}, "01--2024", "01--2024 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(DateText(c.t), c.date);
    EXPECT_EQ(DateTimeText(c.t, ':'), c.dateTime);
  }
  // The second argument is the separator between hours, minutes and seconds; the date part keeps
  // its dashes.
  EXPECT_EQ(DateTimeText({2026, 12, 6, 14, 5, 9}, '.'), "06-DEC-2026 14.05.09");
}

TEST(Texts, SizeText) {
  // unit is the divisor, decimals the digits after the point, and thousands whether commas group
  // the whole part.
  struct Case { int64_t value; int64_t unit; int decimals; bool thousands; const char* text; };
  // The quotient is rounded toward positive infinity: 1 byte gives 1, 1025 gives 2, and -1536
  // (-1.5 units) gives -1. INT64_MAX / 1024 is 2^53 minus 1/1024, so it rounds up to 2^53 =
  // 9,007,199,254,740,992.
  const Case cases[] = {
      {1536, kKilo, 0, false, "2"},
      {1536, kKilo, 1, false, "1.5"},
      {0, kKilo, 0, false, "0"},
      {0, kKilo, 1, false, "0.0"},
      {1, kKilo, 0, false, "1"},               // rounded up
      {1024, kKilo, 0, false, "1"},
      {1025, kKilo, 0, false, "2"},
      {1234500LL * 1024, kKilo, 0, true, "1,234,500"},
      {1234500LL * 1024, kKilo, 0, false, "1234500"},
      {123LL * 1024, kKilo, 0, true, "123"},   // no comma before the first digit
      {1234567LL * 1048576 + 524288, kMega, 1, true, "1,234,567.5"},
      {5 * kMega, kMega, 0, false, "5"},
      {INT64_MAX, kKilo, 0, true, "9,007,199,254,740,992"},
      {-1536, kKilo, 0, false, "-1"},
      {-1234567LL * 1024, kKilo, 0, true, "-1,234,567"},
      {1536, 0, 0, false, "1536"},             // a unit of 0 would divide by zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SizeText(c.value, c.unit, c.decimals, c.thousands), c.text);
  }
}

// Every occurrence, the inserted text never searched again.
TEST(Texts, ReplaceText) {
  EXPECT_EQ(ReplaceText("Disk <DISK_NUM> of <DISK_NUM>", "<DISK_NUM>", "2"), "Disk 2 of 2");
  EXPECT_EQ(ReplaceText("a<?>b", "<?>", "<?><?>"), "a<?><?>b");
  EXPECT_EQ(ReplaceText("nothing here", "<?>", "x"), "nothing here");
}

TEST(Texts, HexEncodeDecode) {
  // The second flag puts a blank after every byte and the third a "0x" before it; digits come out
  // in upper case.
  EXPECT_EQ(HexEncode("AZ\x01\xff", false, false), "415A01FF");
  EXPECT_EQ(HexEncode("AB", false, true), "0x410x42");
  // With blanks, one extra blank follows the eighth byte, so nine bytes show as two groups.
  EXPECT_EQ(HexEncode("ABCDEFGHI", true, false), "41 42 43 44 45 46 47 48  49 ");
  EXPECT_EQ(HexEncode("", true, true), "");

  struct Case { std::string hex; std::string bytes; };
  // Decoding reads two characters per byte, and any character that is not a hex digit makes that
  // byte 255. A single character left over after at least one pair is dropped, while a lone
  // character on its own is read as one digit.
  const Case cases[] = {
      {"415A01FF", std::string("AZ\x01\xff", 4)},
      {"415a01ff", std::string("AZ\x01\xff", 4)},  // case ignored
      {"414", "A"},                                // odd last character ignored
      {"A", "\x0a"},                               // a lone character is one digit
      {"0x41", std::string("\0A", 2)},             // "0x" reads as 0
      {"0X", "\xff"},                              // only the lower-case prefix
      {"G1", "\xff"},                              // a foreign character: 255
      {"4 ", "\xff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(HexDecode(c.hex), c.bytes);
  }
  // A round trip over all 256 byte values, NUL included, shows that decoding undoes encoding
  // exactly.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(HexDecode(HexEncode(all, false, false)), all);
}

TEST(Texts, ScrambleRoundTrips) {
  std::string all;
  // Bytes 1 to 255 all appear in one text, and a separate case carries a NUL in the middle, so a
  // text cut at the first NUL would not compare equal.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  const std::string texts[] = {"a", "secret", "Token with blanks ", std::string(1000, 'x'), all,
                               std::string("nul\0inside", 10)};
  for (const auto& plain : texts) {
    for (bool hex : {false, true}) {
      SCOPED_TRACE(plain.substr(0, 20) + (hex ? " hex" : " plain"));
      // A scrambled body is the 12-character marker "Scrambled=01", one key character from 33 to
      // 122, then one byte per plain byte, hence the size plus 13.
      const std::string s = ScrambleText(plain, TScramble::Scramble, hex);
      EXPECT_NE(s, plain);
      // In hex form the whole body, marker included, is encoded, so it is decoded before the
      // marker is checked.
      const std::string body = hex ? HexDecode(s) : s;
      ASSERT_EQ(body.compare(0, 12, "Scrambled=01"), 0);
      EXPECT_EQ(body.size(), plain.size() + 13);
      const unsigned key = static_cast<unsigned char>(body[12]);
      EXPECT_GE(key, 33u);
      EXPECT_LE(key, 122u);
      if (hex) EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(ScrambleText(s, TScramble::Unscramble, hex), plain);
    }
  }
}

TEST(Texts, ScrambleKnownBytes) {
  // Key 10 + 33 = 43 ('+'): position 1 xor (1+43), position 2 xor (2-43), position 3 xor (3+43).
  const std::string s = ScrambleTextWithKey("abc", TScramble::Scramble, false, 10);
  // Key argument 10 plus 33 gives '+' (43), written after the marker. Each byte is then xored with
  // its 1-based position plus or minus the key, masked to 8 bits: 'a' ^ 44, 'b' ^ 215 (2-43 = -41,
  // & 0xFF = 215), 'c' ^ 46.
  std::string expected = "Scrambled=01+";
  expected += static_cast<char>('a' ^ 44);
  expected += static_cast<char>('b' ^ ((2 - 43) & 0xFF));
  expected += static_cast<char>('c' ^ 46);
  EXPECT_EQ(s, expected);
  // The hex variant equals the plain scrambled body passed through HexEncode without blanks or
  // prefixes.
  EXPECT_EQ(ScrambleTextWithKey("abc", TScramble::Scramble, true, 10), HexEncode(expected, false, false));
  // Already in the wanted form: unchanged.
  EXPECT_EQ(ScrambleText(expected, TScramble::Scramble, false), expected);
  // Unscramble returns texts without the marker unchanged, in either form.
  EXPECT_EQ(ScrambleText("plain", TScramble::Unscramble, false), "plain");
  EXPECT_EQ(ScrambleText("706C61696E", TScramble::Unscramble, true), "706C61696E");
  EXPECT_EQ(ScrambleText("", TScramble::Scramble, true), "");
  // The marker alone carries nothing to restore.
  EXPECT_EQ(ScrambleText("Scrambled=01", TScramble::Unscramble, false), "");
  // Two scrambles of one text differ (fresh key each time), most of the time.
  int same = 0;
  // The key has 90 possible values, so occasional equal pairs are allowed; only all 20 pairs
  // matching fails.
  for (int i = 0; i < 20; ++i)
    same += ScrambleText("abcdef", TScramble::Scramble, false) ==
            ScrambleText("abcdef", TScramble::Scramble, false);
  EXPECT_LT(same, 20);
}

TEST(Paths, NamesAndBackslashes) {
  EXPECT_EQ(ExtractFileName("C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(ExtractFileName("C:b.exe"), "b.exe");
  EXPECT_EQ(ExtractFileName("b.exe"), "b.exe");
  // The path part keeps its trailing backslash, and a bare name has an empty path.
  EXPECT_EQ(ExtractFilePath("C:\\a\\b.exe"), "C:\\a\\");
  EXPECT_EQ(ExtractFilePath("b.exe"), "");
  // By default only the last extension is removed, while true cuts at the first dot of the name. A
  // dot in a folder name is never taken for an extension.
  EXPECT_EQ(FileNameWithoutExt("C:\\a\\my.app.info"), "my.app");
  EXPECT_EQ(FileNameWithoutExt("C:\\a\\my.app.info", true), "my");
  EXPECT_EQ(FileNameWithoutExt("C:\\a.d\\noext"), "noext");

  struct Case { const char* in; bool with; const char* out; };
  // The flag asks for a trailing backslash (true) or for none (false). A drive root loses its
  // backslash too, giving "C:". A doubled "\\\\" is left as it is, and an empty path given true
  // becomes a lone backslash.
  const Case cases[] = {
      {"C:\\Temp\\", false, "C:\\Temp"}, {"C:\\Temp", true, "C:\\Temp\\"},
      {"C:\\Temp\\", true, "C:\\Temp\\"}, {"C:\\", false, "C:"},
      {"C:\\", true, "C:\\"},            {"\\\\", false, "\\\\"},
      {"", true, "\\"},                   {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrailingBackslash(c.in, c.with), c.out);
  }
  // Linux has no double-byte code page: a final 0x5C is a backslash there.
  EXPECT_EQ(TrailingBackslash("C:\\\x95\\", false), "C:\\\x95");
  // A path of only one backslash becomes empty when stripped.
  EXPECT_EQ(StripTrailingBackslash("\\"), "");
  EXPECT_EQ(StripTrailingBackslash("C:\\x\\"), "C:\\x");
  EXPECT_EQ(StripTrailingBackslash("C:\\x"), "C:\\x");
  EXPECT_TRUE(SameText("Agent.EXE", "agent.exe"));
  EXPECT_EQ(TrimText("  a b \t"), "a b");
}

}  // namespace

namespace {

// Both bounds are inclusive and may come in either order, and the full int64 range must be drawn
// without overflow.
TEST(Texts, RandomNumbersStayInRange) {
  for (int i = 0; i < 200; ++i) {
    const int64_t v = RandomNumber(10, 20);
    EXPECT_GE(v, 10);
    EXPECT_LE(v, 20);
  }
  EXPECT_EQ(RandomNumber(5, 5), 5);
  const int64_t r = RandomNumber(20, 10);  // either order
  EXPECT_TRUE(r >= 10 && r <= 20);
  (void)RandomNumber(INT64_MIN, INT64_MAX);  // the whole range is no overflow
  // Every number from 1000 to 9999 has four decimal digits.
  const std::string t = RandomNumberText(1000, 9999);
  EXPECT_EQ(t.size(), 4u);
}

// Code page 932: 0x5C is also the second byte of characters such as "\x95\x5C"; such a
// byte is no backslash and stays, while a real one after it goes as usual. Read from the
// start: "\x81\x81\x5C" is one character and a backslash.
bool Cp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// With Cp932Lead the routines walk the string from its start. A lead byte takes the next byte as
// its trail, so a 0x5C right after 0x95 or 0x81 belongs to a character: it is never stripped, and
// a backslash is still added after it.
TEST(Utils, TrailingBackslashOnDoubleByteNames) {
  struct Case { const char* in; bool with; const char* out; };
  const Case cases[] = {
      {"C:\\Users\\\x95\x5C", false, "C:\\Users\\\x95\x5C"},
      {"C:\\Users\\\x95\x5C", true, "C:\\Users\\\x95\x5C\\"},
      {"C:\\Users\\\x95\x5C\\", false, "C:\\Users\\\x95\x5C"},
      {"C:\\Users\\\x95\x5C\\", true, "C:\\Users\\\x95\x5C\\"},
      {"C:\\\x81\x81\x5C", false, "C:\\\x81\x81"},  // lead, trail 0x81, then a backslash
      {"C:\\\x81\x5C\x5C", false, "C:\\\x81\x5C"},
      {"C:\\Temp\\", false, "C:\\Temp"},
      {"C:\\", false, "C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrailingBackslash(c.in, c.with, Cp932Lead), c.out);
  }
  EXPECT_EQ(StripTrailingBackslash("D:\\\x95\x5C", Cp932Lead), "D:\\\x95\x5C");
  // LastBackslash gives the index of the last real backslash. In "C:\\a\x95\x5C" that is 2, the
  // one after the drive, and npos when the only 0x5C is a trail byte.
  EXPECT_EQ(LastBackslash("C:\\a\x95\x5C", Cp932Lead), 2u);
  EXPECT_EQ(LastBackslash("\x95\x5C", Cp932Lead), std::string::npos);
}

}  // namespace
