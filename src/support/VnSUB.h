// Delimited lists: a text whose first character is the delimiter, items between
// consecutive delimiters ("|Error|Attention|Confirm|"). Every operation takes the list
// and returns a new value; nothing is modified in place.
#pragma once
#include <cstdint>
#include <string>

class SUB {
public:
  static int Count(const std::string& list);
  static std::string Item(const std::string& list, int index, const std::string& def = "");
  static int64_t ItemAsInt(const std::string& list, int index, int64_t def);
  static std::string Value(const std::string& list, const std::string& key,
                           const std::string& defMissing = "", const std::string& defEmpty = "");
  static bool Contains(const std::string& list, const std::string& item, bool ignoreCase);
  static std::string Keys(const std::string& list);
  static std::string Values(const std::string& list);
  static void SplitKeysValues(const std::string& list, std::string& keys, std::string& values);
  static std::string JoinKeysValues(const std::string& keys, const std::string& values,
                                    bool dropTrailingEmpty);
  static std::string Delete(const std::string& list, int index);
  static std::string SetItem(const std::string& list, int index, const std::string& text);
  static std::string Reverse(const std::string& list);
  static std::string TrimEmpty(const std::string& list, bool atEnd, bool atStart);
  static std::string Redelimit(const std::string& list);

  // Decimal parse of a whole text (surrounding blanks allowed); false when it is no number.
  static bool ParseInt(const std::string& text, int64_t& out);
};
