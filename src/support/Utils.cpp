/*
 * Portable text helpers: Boolean, date and size texts, hex encoding, a reversible settings
 * scramble, clock-seeded random numbers, and path and case texts. ScrambleText draws a key and
 * hands it to ScrambleTextWithKey, which XORs the body, puts the marker and key byte in front and
 * can hex-encode the result through HexEncode; unscrambling reverses those steps with HexDecode.
 * The path helpers read double-byte characters whole through the lead-byte test.
 */
#include "support/Utils.h"

#include <cctype>
#include <cstdio>
#include <random>
#include <utility>

#include "support/VnSUB.h"

std::string BoolText(bool b) { return b ? "TRUE" : "FALSE"; }
std::string BoolDigit(bool b) { return b ? "1" : "0"; }

std::string DateText(const TDateTime& t) {
  static const char kMonths[] = "||JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC|";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", t.day, SUB::Item(kMonths, t.month, "").c_str(),
                t.year);
  return buf;
}

std::string DateTimeText(const TDateTime& t, char timeSep) {
  char buf[32];
  // The leading blank parts time from date: 14:05:09 on 6 Dec 2026 gives "06-DEC-2026 14:05:09".
  std::snprintf(buf, sizeof buf, " %02d%c%02d%c%02d", t.hour, timeSep, t.minute, timeSep,
                t.second);
  return DateText(t) + buf;
}

namespace {

// "," before every third digit counting left from the decimal point, only between digits.
std::string GroupThousands(const std::string& number) {
  size_t point = number.find('.');
  if (point == std::string::npos) point = number.size();
  std::string out = number.substr(point);
  int digits = 0;
  // i-- > 0 walks from point-1 down to 0 without an unsigned wrap; each character is put in front,
  // so "1234567.5" becomes "1,234,567.5", and "-123" stays "-123" because no digit precedes its
  // third digit.
  for (size_t i = point; i-- > 0;) {
    out.insert(out.begin(), number[i]);
    if (!std::isdigit(static_cast<unsigned char>(number[i]))) continue;
    if (++digits % 3 == 0 && i > 0 && std::isdigit(static_cast<unsigned char>(number[i - 1])))
      out.insert(out.begin(), ',');
  }
  return out;
}

}  // namespace

std::string SizeText(int64_t value, int64_t unit, int decimals, bool thousands) {
  // A unit of zero or below is taken as 1, so the divisions never divide by zero.
  if (unit <= 0) unit = 1;
  char buf[64];
  if (decimals < 1) {
    // Rounded up: a file of one byte takes "1" kilobyte. Integer division truncates
    // towards zero, which is already the ceiling for negative values.
    int64_t whole = value / unit + (value % unit > 0 ? 1 : 0);
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(whole));
  } else {
    // Any decimals of 1 or more gives exactly one digit after the point.
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value) / static_cast<double>(unit));
  }
  return thousands ? GroupThousands(buf) : std::string(buf);
}

std::string HexEncode(const std::string& text, bool spaced, bool prefixed) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // An upper bound: two digits a byte, two more for "0x", and two a byte for spacing, which covers
  // the extra blank after every eighth byte.
  out.reserve(text.size() * (2 + (spaced ? 2 : 0) + (prefixed ? 2 : 0)));
  size_t n = 0;
  for (unsigned char c : text) {
    if (prefixed) out += "0x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    if (spaced) {
      out += ' ';
      if (++n % 8 == 0) out += ' ';
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexDecode(const std::string& text) {
  std::string out;
  // Pairs start at every even offset while a second character follows; a one-character
  // text is one digit, the odd last character of a longer text is ignored.
  const size_t n = text.size();
  // "abc" runs once with "ab" and drops "c"; "a" runs once and gives the byte 0x0A.
  for (size_t p = 0; p + 1 < n || (n == 1 && p == 0); p += 2) {
    const std::string piece = text.substr(p, 2);
    if (piece == "0x") {
      out += '\0';
      continue;
    }
    int v = 0;
    bool ok = true;
    for (char c : piece) {
      int d = HexDigit(c);
      if (d < 0) ok = false;
      // A foreign character makes the whole pair 0xFF: "G1" gives 0xFF, "1F" gives 0x1F.
      v = v * 16 + (d < 0 ? 0 : d);
    }
    out += static_cast<char>(ok ? v : 255);
  }
  return out;
}

namespace {

constexpr char kScrambleMarker[] = "Scrambled=01";
// sizeof counts the terminating zero, hence the minus one.
constexpr size_t kScrambleMarkerLen = sizeof kScrambleMarker - 1;

// Position i (from 1) is xored with i + key, then the key's sign flips: odd positions use
// i + key, even ones i - key. Applying it twice with the same key restores the text.
void XorBody(std::string& body, int key) {
  for (size_t i = 1; i <= body.size(); ++i) {
    // Only the low byte of i + key is used: with key 40, position 1 is xored with 41 and position
    // 2 with 2 - 40 = -38, whose low byte is 0xDA.
    body[i - 1] = static_cast<char>(static_cast<unsigned char>(body[i - 1]) ^
                                    (static_cast<unsigned>(static_cast<int>(i) + key) & 0xFF));
    key = -key;
  }
}

}  // namespace

std::string ScrambleTextWithKey(const std::string& text, TScramble direction, bool hexForm,
                                int key) {
  if (text.empty()) return text;
  const bool unscramble = direction == TScramble::Unscramble;
  // Only the unscramble side is hex-decoded first, so the marker test always sees raw bytes.
  std::string t = (unscramble && hexForm) ? HexDecode(text) : text;
  // A text shorter than the marker compares unequal and counts as unmarked.
  const bool marked = t.compare(0, kScrambleMarkerLen, kScrambleMarker) == 0;
  if (marked != unscramble) return text;  // already in the wanted form
  if (unscramble) {
    // The marker alone carries no key and no body: nothing to restore.
    if (t.size() <= kScrambleMarkerLen) return {};
    // The byte after the marker is the stored key, already offset by 33, so the body is xored with
    // the same sequence that scrambling used.
    key = static_cast<unsigned char>(t[kScrambleMarkerLen]);
    t.erase(0, kScrambleMarkerLen + 1);
    XorBody(t, key);
    return t;
  }
  // Clamped to 0..89 and offset by 33, the stored key byte lies in 33..122, a printable character;
  // a key of 200 gives 122.
  key = (key < 0 ? 0 : key > 89 ? 89 : key) + 33;
  XorBody(t, key);
  t.insert(0, std::string(kScrambleMarker) + static_cast<char>(key));
  // With hexForm the marker and key byte are encoded too, matching the HexDecode that unscrambling
  // does before its marker test.
  return hexForm ? HexEncode(t, false, false) : t;
}

std::string ScrambleText(const std::string& text, TScramble direction, bool hexForm) {
  static std::mt19937 rng;
  // Reseeded on every call, so the key is the first draw after the clock seed, reduced to 0..89.
  rng.seed(static_cast<unsigned>(ClockSeed()));
  const int key = static_cast<int>(rng() % 90);
  return ScrambleTextWithKey(text, direction, hexForm, key);
}

int64_t RandomNumber(int64_t lo, int64_t hi) {
  // Bounds in either order give the same range: (10, 1) is (1, 10).
  if (lo > hi) std::swap(lo, hi);
  static std::mt19937_64 rng;
  rng.seed(ClockSeed());
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

std::string RandomNumberText(int64_t lo, int64_t hi) { return std::to_string(RandomNumber(lo, hi)); }

std::string ExtractFileName(const std::string& path) {
  // The colon counts as a separator, so "C:x.txt" gives "x.txt".
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ExtractFilePath(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FileNameWithoutExt(const std::string& path, bool allExtensions) {
  std::string name = ExtractFileName(path);
  // "a.tar.gz" gives "a.tar", or "a" with allExtensions; ".cfg" gives "" either way.
  size_t dot = allExtensions ? name.find('.') : name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

size_t LastBackslash(const std::string& text, TLeadByteTest isLead) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') last = i;
    else if (isLead && isLead(c)) ++i;  // its second byte is part of it, whatever its value
  }
  return last;
}

bool EndsWithBackslash(const std::string& text, TLeadByteTest isLead) {
  return !text.empty() && LastBackslash(text, isLead) == text.size() - 1;
}

std::string TrailingBackslash(const std::string& folder, bool withBackslash, TLeadByteTest isLead) {
  std::string f = folder;
  // Only texts longer than 2 lose a backslash, so "C:\" keeps it; "C:\A\" becomes "C:\A" and gets
  // one back when withBackslash is set.
  if (f.size() > 2 && EndsWithBackslash(f, isLead)) f.pop_back();
  if (withBackslash && !EndsWithBackslash(f, isLead)) f += '\\';
  return f;
}

std::string StripTrailingBackslash(const std::string& folder, TLeadByteTest isLead) {
  if (folder == "\\") return {};
  if (EndsWithBackslash(folder, isLead)) return folder.substr(0, folder.size() - 1);
  return folder;
}

std::string UpperCase(std::string s) {
  // The cast keeps bytes above 0x7F valid arguments for toupper and tolower.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

std::string ReplaceText(const std::string& text, const std::string& what,
                        const std::string& with) {
  // An empty pattern would match at every position without advancing, so the text comes back
  // unchanged.
  if (what.empty()) return text;
  std::string out;
  size_t pos = 0;
  // The search resumes after each match, so inserted text is never rescanned: replacing "aa" with
  // "a" in "aaaa" gives "aa".
  for (size_t hit; (hit = text.find(what, pos)) != std::string::npos; pos = hit + what.size())
    out.append(text, pos, hit - pos).append(with);
  return out.append(text, pos, std::string::npos);
}

#ifndef _WIN32
#include <chrono>
// Off Windows the seed is the high-resolution clock's tick count, and MonotonicMs reads
// steady_clock in milliseconds.
uint64_t ClockSeed() {
  return static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}
uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
#endif
