// The freshness rules of a signed update description, over plain values.
#include "agent/Freshness.h"

#include "support/Clock.h"
#include "support/Utils.h"

namespace {

// Reads exactly count decimal digits starting at at, so "2027" gives 2027. It is false when the
// text is too short or holds a non-digit.
bool Digits(const std::string& text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Gregorian leap rule: 1900 has 28 February days, 2000 has 29. Callers must check month is 1 to
  // 12 first.
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool ParseUtcTime(const std::string& textIn, int64_t& seconds) {
  const std::string text = TrimText(textIn);
  TDateTime t{};
  int second = 0;
  if (!Digits(text, 0, 4, t.year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, t.month) ||
      text[7] != '-' || !Digits(text, 8, 2, t.day))
    return false;
  // A bare date of ten characters leaves the hour and minute at zero, meaning midnight.
  if (text.size() > 10) {
    // "T" hh ":" mm [":" ss] "Z"
    if (text[10] != 'T' || !Digits(text, 11, 2, t.hour) || text.size() < 17 || text[13] != ':' ||
        !Digits(text, 14, 2, t.minute))
      return false;
    // After "hh:mm" comes either ":ss" or the final Z. "2027-01-31T00:00Z" has 17 characters, so
    // at stays 16, where the Z is.
    size_t at = 16;
    if (text[at] == ':') {
      if (!Digits(text, at + 1, 2, second)) return false;
      at += 3;
    }
    // The Z, in either case, must be the last character.
    if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) return false;
  }
  // Ranges are checked only after the format. So 2027-02-29 fails, because 2027 is no leap year.
  if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || second > 59)
    return false;
  t.second = second;
  seconds = SecondsOfDateTime(t);
  return true;
}

std::string UtcTimeText(int64_t seconds) {
  const TDateTime t = DateTimeOfSeconds(seconds);
  // Digits by hand: the stub carries no printf for one date.
  std::string text = "0000-00-00T00:00:00Z";
  // Writes the digits right to left, ending before index end, and stops when value reaches 0. The
  // template's leading zeros stay: put(7, 3) gives "-03".
  const auto put = [&text](size_t end, int value) {
    for (size_t i = end; value > 0 && i-- > 0;) {
      text[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(4, t.year);
  put(7, t.month);
  put(10, t.day);
  put(13, t.hour);
  put(16, t.minute);
  put(19, t.second);
  return text;
}

bool ParseSerial(const std::string& textIn, uint64_t& serial) {
  const std::string text = TrimText(textIn);
  // At most 19 digits keeps serial * 10 + digit inside uint64_t, since 19 nines are below its
  // maximum.
  if (text.empty() || text.size() > 19) return false;
  serial = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    serial = serial * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string FreshnessProblem(const TFreshness& f) {
  // An empty key is skipped, so a description without Expires or Serial passes. A now equal to the
  // expiry time counts as expired.
  if (!TrimText(f.expires).empty()) {
    int64_t expires = 0;
    if (!ParseUtcTime(f.expires, expires))
      return "its Expires \"" + f.expires + "\" is no UTC time (2027-01-31T00:00:00Z)";
    if (f.nowUtc >= expires) return "it expired on " + UtcTimeText(expires) + " (a stale description replayed)";
  }
  if (!TrimText(f.serial).empty()) {
    uint64_t serial = 0;
    if (!ParseSerial(f.serial, serial)) return "its Serial \"" + f.serial + "\" is no number";
    // An equal serial passes; only a lower one is refused.
    if (serial < f.acceptedSerial)
      return "its Serial " + std::to_string(serial) + " is lower than " + std::to_string(f.acceptedSerial) +
             " already accepted (an old description replayed)";
  }
  return "";
}

uint64_t SerialToKeep(const TFreshness& f) {
  uint64_t serial = 0;
  // An unreadable or lower serial keeps the one already accepted. With 7 accepted, both "5" and ""
  // give 7.
  if (!ParseSerial(f.serial, serial) || serial < f.acceptedSerial) return f.acceptedSerial;
  return serial;
}

bool ExpiresFromOption(const std::string& optionIn, int64_t nowUtc, int64_t& expires) {
  const std::string option = TrimText(optionIn);
  if (ParseUtcTime(option, expires)) return expires > nowUtc;
  // A relative option is a count of up to six digits plus one lower-case unit. "30d" gives nowUtc
  // + 2592000, and a count of 0 is refused.
  if (option.size() < 2 || option.size() > 7) return false;
  uint64_t count = 0;
  if (!ParseSerial(option.substr(0, option.size() - 1), count) || count == 0) return false;
  const char unit = option.back();
  const int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : 0;
  if (scale == 0) return false;
  expires = nowUtc + static_cast<int64_t>(count) * scale;
  return true;
}

uint64_t SerialOfTime(int64_t utcSeconds) {
  const TDateTime t = DateTimeOfSeconds(utcSeconds);
  // Each field is below 100, so the number grows with time: 2026-12-13 12:15:00 gives
  // 20261213121500.
  return ((((static_cast<uint64_t>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) * 100 +
         t.second;
}
