// Freshness of a signed update description. A signature proves who wrote a description,
// not when: a mirror could serve an old, validly signed one for ever and the fleet would
// never hear of a newer release. So a signed description may carry
//
//   [NewSetup]
//   Expires=2027-01-31T00:00:00Z   after this UTC time it is refused
//   Serial=20261213121500          a number that only grows from release to release
//
// and a keyed agent keeps the highest serial it accepted, refusing a lower one. A
// description without these keys is read as before.
//
// Times here are UTC seconds counted like the agent's clock values (from 30 December
// 1899 00:00), so that the calendar code of support/Clock.h serves both.
#pragma once
#include <cstdint>
#include <string>

// "2027-01-31T00:00:00Z" (also "2027-01-31T00:00Z" and "2027-01-31"), UTC only; false
// for anything else, a time zone offset included (the publisher writes "Z").
bool ParseUtcTime(const std::string& text, int64_t& seconds);
// The inverse, always with seconds and "Z".
std::string UtcTimeText(int64_t seconds);
// A serial: decimal digits only, at most 19 of them.
bool ParseSerial(const std::string& text, uint64_t& serial);

struct TFreshness {
  std::string expires;      // [NewSetup] Expires, as read
  std::string serial;       // [NewSetup] Serial, as read
  int64_t nowUtc = 0;
  uint64_t acceptedSerial = 0;  // the highest this agent accepted; 0: none yet
};
// Why the description must not be used ("it expired on 2027-01-31T00:00:00Z", "its
// serial 5 is lower than 7 already accepted"), or empty when it may. A serial equal to
// the accepted one is the same release fetched again. Damaged values are refused: they
// are signed, so they came from the vendor's own tool or were never meant.
std::string FreshnessProblem(const TFreshness& f);
// The serial to keep after a description was accepted: the higher of both.
uint64_t SerialToKeep(const TFreshness& f);

// ---- What the publisher writes ----
// "--expires" values: "30d", "12h", "90m", or a UTC time as above. The UTC time it
// names; false for anything else or a time not after now.
bool ExpiresFromOption(const std::string& option, int64_t nowUtc, int64_t& expires);
// The default serial: the UTC time as the digits YYYYMMDDhhmmss (grows with the clock
// and reads as a date).
uint64_t SerialOfTime(int64_t utcSeconds);
