/*
 * The SUB routines work on delimited lists, where the first character of the string is the
 * delimiter and must also close the list, as in "|a|b|". Some of them read items by index or by
 * key, some treat items as key=value pairs to split or join, and the rest build new lists by
 * deleting, setting, reversing or trimming items. When a value to be stored contains the
 * delimiter, the whole list is rewritten with another delimiter. That delimiter is the first
 * candidate that occurs nowhere in the text.
 */
#include <gtest/gtest.h>

#include "support/VnSUB.h"

namespace {

TEST(SUB, CountAndItem) {
  struct Case { const char* list; int count; int index; const char* item; };
  // Count is 0 whenever the closing character differs from the opening one, yet Item still walks
  // the items that are closed. An empty item, a missing item or a negative index all give the
  // default.
  const Case cases[] = {
      {"|a|b|", 2, 1, "b"},
      {"|a|b", 0, 0, "a"},        // ends differ: no count, but the walk still finds a
      {"|a|b", 0, 1, "<def>"},    // no delimiter closes b
      {"|", 0, 0, "<def>"},
      {"||", 1, 0, "<def>"},      // one empty item
      {"|a||b|", 3, 1, "<def>"},  // empty item gives the default
      {"|a||b|", 3, 2, "b"},
      {"", 0, 0, "<def>"},
      {"|a|b|", 2, 5, "<def>"},
      {"|a|b|", 2, -1, "<def>"},
      {"\x02x\x02y\x02", 2, 1, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(SUB::Count(c.list), c.count);
    EXPECT_EQ(SUB::Item(c.list, c.index, "<def>"), c.item);
  }
  // A string of one NUL counts as empty.
  EXPECT_EQ(SUB::Item(std::string(1, '\0'), 0, "<def>"), "<def>");
  // Scanning stops at the first 0x00.
  EXPECT_EQ(SUB::Count(std::string("|a|\0b|", 6)), 1);
}

TEST(SUB, ItemAsInt) {
  // An item that is not an integer, or is out of range, gives the default 5.
  EXPECT_EQ(SUB::ItemAsInt("|12|x|-7|", 0, 5), 12);
  EXPECT_EQ(SUB::ItemAsInt("|12|x|-7|", 1, 5), 5);
  EXPECT_EQ(SUB::ItemAsInt("|12|x|-7|", 2, 5), -7);
  EXPECT_EQ(SUB::ItemAsInt("|99999999999999999999999|", 0, 5), 5);  // overflow
}

TEST(SUB, Value) {
  struct Case { const char* list; const char* key; const char* result; };
  // Keys match without case and only as a whole, so "s1" never takes "s10=". One blank before "="
  // and one after the delimiter are allowed, and the value is everything after the first "=". An
  // unclosed list is not searched.
  const Case cases[] = {
      {"|Name = x|", "name", "x"},      // one blank before "=" tolerated, case ignored
      {"|Name = x|", "Name=", "x"},
      {"| s1=one|s10=ten|", "s1", "one"},
      {"|s10=ten|s1=one|", "s1", "one"},  // s1 never matches s10
      {"|s1=|", "s1", "<empty>"},
      {"|s2=x|", "s1", "<missing>"},
      {"|a=1|b=2", "b", "<missing>"},   // ends differ: not searched
      {"|k=a=b|", "k", "a=b"},
      {"|x|", "x", "<missing>"},
      {"|  k=v|", "k", "<missing>"},    // only one blank after the delimiter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.key);
    EXPECT_EQ(SUB::Value(c.list, c.key, "<missing>", "<empty>"), c.result);
  }
}

TEST(SUB, Contains) {
  // The third flag trims the needle and ignores case. An item must still match as a whole, and a
  // needle that trims to nothing never matches.
  EXPECT_TRUE(SUB::Contains("|Error|Attention|", "Error", false));
  EXPECT_FALSE(SUB::Contains("|Error|Attention|", "error", false));
  EXPECT_TRUE(SUB::Contains("|Error|Attention|", " error ", true));
  EXPECT_FALSE(SUB::Contains("|Error|Attention|", "Err", true));
  EXPECT_FALSE(SUB::Contains("|Error|", "  ", true));
  EXPECT_FALSE(SUB::Contains("", "a", true));
}

TEST(SUB, KeysValuesAndJoin) {
  // An item without "=" gives both an empty key and an empty value, and "=3" gives an empty key
  // with value 3.
  EXPECT_EQ(SUB::Keys("|a=1|b|=3|"), "|a|||");
  EXPECT_EQ(SUB::Values("|a=1|b|=3|"), "|1||3|");
  std::string k, v;
  SUB::SplitKeysValues("|x=1|y=2|", k, v);
  EXPECT_EQ(k, "|x|y|");
  EXPECT_EQ(v, "|1|2|");
  // Keys with no matching value get an empty one. With the flag true, pairs whose key is empty are
  // left out.
  EXPECT_EQ(SUB::JoinKeysValues("|a|b|c|", "|1|", false), "|a=1|b=|c=|");
  EXPECT_EQ(SUB::JoinKeysValues("|a|b||", "|1|2|||", true), "|a=1|b=2|");
  // A value holding the bar moves the whole list to the next free delimiter.
  EXPECT_EQ(SUB::JoinKeysValues("|a|", "*x|y*", false), "*a=x|y*");
}

TEST(SUB, EditOperations) {
  EXPECT_EQ(SUB::Delete("|a|b|c|", 1), "|a|c|");
  // An index past the end leaves the list as it is.
  EXPECT_EQ(SUB::Delete("|a|b|c|", 3), "|a|b|c|");
  EXPECT_EQ(SUB::Delete("", 0), "");
  // Setting beyond the end pads with empty items: index 3 in a two-item list adds one empty item,
  // then "c".
  EXPECT_EQ(SUB::SetItem("|a|b|", 3, "c"), "|a|b||c|");
  // The value holds '|', so the whole list moves to '*'.
  EXPECT_EQ(SUB::SetItem("|a|b|", 0, "x|y"), "*x|y*b*");
  EXPECT_EQ(SUB::SetItem("", 0, "z"), "|z|");
  EXPECT_EQ(SUB::SetItem("|a|b|", 1, ""), "|a||");
  EXPECT_EQ(SUB::Reverse("|a|b|c|"), "|c|b|a|");
  EXPECT_EQ(SUB::Reverse(""), "");
  // The first flag drops empty items at the end and the second drops them at the start. When every
  // item is empty, only the opening delimiter remains.
  EXPECT_EQ(SUB::TrimEmpty("||a||b|||", true, false), "||a||b|");
  EXPECT_EQ(SUB::TrimEmpty("||a||b|||", false, true), "|a||b|||");
  EXPECT_EQ(SUB::TrimEmpty("||||", true, true), "|");
}

TEST(SUB, Redelimit) {
  // A NUL-delimited list gets '|'. In "|a*b|" both '|' and '*' occur, so '^' is used instead. When
  // every candidate occurs, the list is returned unchanged.
  EXPECT_EQ(SUB::Redelimit(std::string("\0a\0b\0", 5)), "|a|b|");
  EXPECT_EQ(SUB::Redelimit("|a*b|"), "^a*b^");
  const std::string all = "|*^!~@#$&\xFF|";
  EXPECT_EQ(SUB::Redelimit(all), all);
  EXPECT_EQ(SUB::Redelimit(std::string(1, '\0')), "");
}

}  // namespace
