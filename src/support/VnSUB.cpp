/*
 * Implements the delimited-list operations on plain strings, each list read only up to its first
 * zero byte through CText. Count and Items accept a list only when its last character repeats its
 * first. Most editing operations split the list into items, change the vector and join it again.
 * SetItem and the key/value functions join with zero bytes first and let Redelimit choose a
 * delimiter found in none of the items, so the delimiter of their result may differ from the
 * input's.
 */
#include "support/VnSUB.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "support/Utils.h"

namespace {

// Scanning stops at the first 0x00, as for a zero-terminated text.
std::string CText(const std::string& s) {
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(s, pos, hit - pos).append(to);
  out.append(s, pos, std::string::npos);
  s.swap(out);
}

// Items of a well-formed list (empty when Count is 0).
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  // Count has already checked that the text ends with the delimiter, so each of the n finds
  // succeeds: "|a|b|" gives n = 2 and the items a and b.
  int n = SUB::Count(list);
  std::string t = CText(list);
  size_t pos = 1;
  for (int i = 0; i < n; ++i) {
    size_t next = t.find(t[0], pos);
    items.push_back(t.substr(pos, next - pos));
    pos = next + 1;
  }
  return items;
}

// Joins items with 0x00 separators and re-delimits the result.
std::string JoinRedelimited(const std::vector<std::string>& items) {
  // The leading zero is list[0] for Redelimit, so it is swapped together with every separator;
  // items taken through CText hold no zero byte themselves.
  std::string s(1, '\0');
  for (const auto& it : items) s.append(it).push_back('\0');
  return SUB::Redelimit(s);
}

std::string Join(char delim, const std::vector<std::string>& items) {
  std::string s(1, delim);
  for (const auto& it : items) s.append(it).push_back(delim);
  return s;
}

}  // namespace

int SUB::Count(const std::string& list) {
  std::string t = CText(list);
  // A list needs two characters and a closing delimiter; each delimiter after the first closes one
  // item, so "|a||b|" counts 3 and "|" counts 0.
  if (t.size() < 2 || t.back() != t.front()) return 0;
  return static_cast<int>(std::count(t.begin() + 1, t.end(), t.front()));
}

std::string SUB::Item(const std::string& list, int index, const std::string& def) {
  if (list.size() == 1 && list[0] == '\0') return def;
  std::string t = CText(list);
  // An empty item returns def just like a missing one: in "|a||b|" index 1 gives def and index 2
  // gives b, and b in an unclosed "|a|b" is def too.
  if (t.empty() || index < 0) return def;
  size_t pos = 1;
  for (int i = 0; i < index; ++i) {
    size_t next = t.find(t[0], pos);
    if (next == std::string::npos) return def;
    pos = next + 1;
  }
  size_t end = t.find(t[0], pos);
  if (end == std::string::npos) return def;
  std::string item = t.substr(pos, end - pos);
  return item.empty() ? def : item;
}

bool SUB::ParseInt(const std::string& text, int64_t& out) {
  std::string t = TrimText(text);
  if (t.empty()) return false;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    // Rejecting here loses no int64 value: a number past this bound before another digit would end
    // above 1.8e19.
    if (v > (UINT64_MAX - 9) / 10) return false;  // would overflow
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
  }
  bool neg = t[0] == '-';
  // A negative number may reach one past INT64_MAX, so -9223372036854775808 parses; it is negated
  // in unsigned arithmetic, where that value cannot overflow.
  if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return false;
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int64_t SUB::ItemAsInt(const std::string& list, int index, int64_t def) {
  int64_t v;
  return ParseInt(Item(list, index, ""), v) ? v : def;
}

std::string SUB::Value(const std::string& list, const std::string& key,
                       const std::string& defMissing, const std::string& defEmpty) {
  std::string t = CText(list);
  if (t.size() <= 2 || t.back() != t.front()) return defMissing;
  const char d = t[0];
  std::string search = std::string(1, d) + key;
  if (key.empty() || key.back() != '=') search += '=';
  // Tolerate exactly one blank after a delimiter and one before "=".
  ReplaceAll(t, std::string(1, d) + " ", std::string(1, d));
  ReplaceAll(t, " =", "=");
  // The key matches only at the start of an item, ignoring case. Trace: "|Name = x|" becomes
  // "|Name= x|", "|name=" is found at 0, from lands on the blank that the next step skips, and the
  // value is x.
  size_t hit = LowerCase(t).find(LowerCase(search));
  if (hit == std::string::npos) return defMissing;
  size_t from = hit + search.size();
  // "Name = x" reads as x: the blank that pairs with the one before "=" goes too.
  if (from < t.size() && t[from] == ' ') ++from;
  size_t to = t.find(d, from);
  std::string value = t.substr(from, to == std::string::npos ? std::string::npos : to - from);
  return value.empty() ? defEmpty : value;
}

bool SUB::Contains(const std::string& list, const std::string& item, bool ignoreCase) {
  std::string l = TrimText(CText(list)), i = TrimText(item);
  if (l.empty() || i.empty()) return false;
  // Whole items only, after trimming both texts: "b" is found in "|a|b|" but not in "|ab|".
  std::string needle = std::string(1, l[0]) + i + l[0];
  if (ignoreCase) return LowerCase(l).find(LowerCase(needle)) != std::string::npos;
  return l.find(needle) != std::string::npos;
}

void SUB::SplitKeysValues(const std::string& list, std::string& keys, std::string& values) {
  std::vector<std::string> k, v;
  for (const auto& it : Items(list)) {
    // An item without "=" adds an empty key and an empty value, so keys and values stay aligned by
    // index.
    size_t eq = it.find('=');
    k.push_back(eq == std::string::npos ? std::string() : it.substr(0, eq));
    v.push_back(eq == std::string::npos ? std::string() : it.substr(eq + 1));
  }
  keys = JoinRedelimited(k);
  values = JoinRedelimited(v);
}

std::string SUB::Keys(const std::string& list) {
  std::string k, v;
  SplitKeysValues(list, k, v);
  return k;
}

std::string SUB::Values(const std::string& list) {
  std::string k, v;
  SplitKeysValues(list, k, v);
  return v;
}

std::string SUB::JoinKeysValues(const std::string& keys, const std::string& values,
                                bool dropTrailingEmpty) {
  std::string kl = dropTrailingEmpty ? TrimEmpty(keys, true, false) : keys;
  std::string vl = dropTrailingEmpty ? TrimEmpty(values, true, false) : values;
  std::vector<std::string> k = Items(kl), v = Items(vl), out;
  // Pairs by index, the shorter side padded with empty text: keys "|a|b|" with values "|1|" give
  // a=1 and b=.
  size_t n = std::max(k.size(), v.size());
  for (size_t i = 0; i < n; ++i)
    out.push_back((i < k.size() ? k[i] : "") + "=" + (i < v.size() ? v[i] : ""));
  return JoinRedelimited(out);
}

std::string SUB::Delete(const std::string& list, int index) {
  int n = Count(list);
  if (n == 0 || index < 0 || index >= n) return list;
  std::vector<std::string> items = Items(list);
  items.erase(items.begin() + index);
  return Join(CText(list)[0], items);
}

std::string SUB::SetItem(const std::string& list, int index, const std::string& text) {
  if (index < 0) return list;
  std::string l = CText(list).empty() ? std::string("|") : CText(list);
  std::vector<std::string> items = Items(l);
  // Indexes past the end pad with empty items: SetItem("|a|", 2, "c") gives "|a||c|".
  if (static_cast<size_t>(index) >= items.size()) items.resize(static_cast<size_t>(index) + 1);
  items[static_cast<size_t>(index)] = text;
  const char d = l[0];
  std::string joined(1, '\0');
  for (const auto& it : items) joined.append(it).push_back('\0');
  // A new delimiter is chosen only when the new text contains the current one; otherwise the zero
  // separators become the old delimiter again.
  if (joined.find(d) != std::string::npos) return Redelimit(joined);
  std::replace(joined.begin(), joined.end(), '\0', d);
  return joined;
}

std::string SUB::Reverse(const std::string& list) {
  std::vector<std::string> items = Items(list);
  if (CText(list).empty()) return list;
  std::reverse(items.begin(), items.end());
  return Join(CText(list)[0], items);
}

std::string SUB::TrimEmpty(const std::string& list, bool atEnd, bool atStart) {
  std::string l = list;
  if (atEnd)
    while (Count(l) > 0 && Item(l, Count(l) - 1, "").empty()) l = Delete(l, Count(l) - 1);
  if (atStart)
    while (Count(l) > 0 && Item(l, 0, "").empty()) l = Delete(l, 0);
  return l;
}

std::string SUB::Redelimit(const std::string& list) {
  static const char kCandidates[] = {'|', '*', '^', '!', '~', '@', '#', '$', '&', '\xFF'};
  if (list.empty()) return list;
  std::string t = list;
  // Takes the first candidate absent from the whole text, items included. If each one occurs, no
  // replacement is made and the zero-byte separators remain.
  for (char c : kCandidates) {
    if (t.find(c) != std::string::npos) continue;
    std::replace(t.begin(), t.end(), list[0], c);
    break;
  }
  // Joining no items leaves a lone delimiter, returned as the empty text.
  return t.size() == 1 ? std::string() : t;
}
