/*
 * Holds the portable half of the settings rules: paths of the two files beside the agent, value
 * conversions and tests, and the process-wide override bytes. The bytes live in one array and
 * start as "not set". SetOverride and ApplyTransientText change them, Override and
 * ConfirmBeforeCheck read them, and TransientText turns them into the switch text that
 * ApplyTransientText reads back.
 */
#include "setup/UpdateInfo.h"

#include "package/PackX.h"
#include "support/Clock.h"
#include "support/VnSUB.h"

namespace {

// Each listed byte starts at kOverrideNotSet. The list must stay as long as kOverrideCount, since
// an unlisted element would start at 0, which reads as a set false.
uint8_t g_overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};

std::string FolderOf(const std::string& exePath) {
  // A backslash or a drive colon ends the folder ("C:agent.exe" -> "C:"). Without either, the
  // folder is empty and the bare file name resolves against the current directory.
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
  // Only the low byte counts: 257 gives 1 (set true), and -1 gives 255, which clears the byte back
  // to "not set".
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
  // to_string receives the byte promoted to int, so each byte appears as a decimal number, not as
  // a character.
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
