#include "setup/UpdateInfo.h"

#include "package/PackX.h"
#include "support/VnSUB.h"

namespace {

uint8_t g_overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};

constexpr int64_t kSecondsPerDay = 86400;
// Day 0 of the clock (30 December 1899) counted from 1 January 1970 backwards.
constexpr int64_t kDaysBefore1970 = 25569;

// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

std::string FolderOf(const std::string& exePath) {
  const size_t cut = exePath.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : exePath.substr(0, cut + 1);
}

}  // namespace

std::string UpdateDescriptionPath(const std::string& exePath, const TGFileInfo& info) {
  return FolderOf(exePath) + info.InfoFileName();
}

std::string SavedDescriptionPath(const std::string& exePath, const TGFileInfo& info) {
  return FolderOf(exePath) + info.OriginalFileName();
}

int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

bool IniBoolText(const std::string& text) { return text == "1"; }

TDateTime DateTimeOfSeconds(int64_t seconds) {
  // Floor division: a negative clock value still gives a time of day from 00:00 to 23:59.
  int64_t days = seconds / kSecondsPerDay, rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t y;
  int m, d;
  CivilFromDays(days - kDaysBefore1970, y, m, d);
  return {static_cast<int>(y), m, d, static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

int64_t SecondsOfDateTime(const TDateTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) + kDaysBefore1970;
  return days * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
}

std::string TimeCompanionText(int64_t seconds) {
  return DateTimeText(DateTimeOfSeconds(seconds), ':');
}

bool ValidVersionsMatch(const std::string& validVersions, int32_t versionOriginal) {
  if (validVersions.empty()) return true;
  return ("," + validVersions + ",").find("," + std::to_string(versionOriginal) + ",") !=
         std::string::npos;
}

bool IsNewerVersion(int32_t versionNew, int32_t versionOriginal) {
  return versionNew > versionOriginal;
}

bool IsNewStamp(int32_t descriptionStamp, int32_t savedStamp) {
  return descriptionStamp != savedStamp;
}

bool SetOverride(int byteNumber, int64_t value) {
  if (byteNumber < 1 || byteNumber > kOverrideCount) return false;
  g_overrides[byteNumber - 1] = static_cast<uint8_t>(value & 0xFF);
  return true;
}

uint8_t Override(int byteNumber) {
  if (byteNumber < 1 || byteNumber > kOverrideCount) return kOverrideNotSet;
  return g_overrides[byteNumber - 1];
}

void ClearOverrides() {
  for (auto& o : g_overrides) o = kOverrideNotSet;
}

bool ConfirmBeforeCheck() { return Override(kOvrConfirmBeforeCheck) == 1; }

std::string TransientText() {
  std::string text = "|";
  for (uint8_t o : g_overrides) text += std::to_string(o) + "|";
  return text;
}

void ApplyTransientText(const std::string& text) {
  for (int i = 0; i < kOverrideCount; ++i) {
    int64_t v;
    // A missing item gives the empty text, which is no number either.
    if (SUB::ParseInt(SUB::Item(text, i, ""), v)) SetOverride(i + 1, v);
  }
}
