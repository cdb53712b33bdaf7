// The update agent's two settings files and the rules applied to their values.
//
//  - The update description (".info"): published by the vendor, fetched into the agent's
//    folder at each probe and only read afterwards.
//  - The saved update description (".original"): written by the setup engine at install
//    time, kept beside the agent; the agent updates its clock values, the installed
//    version and the last seen stamp.
//
// Both are private-profile files. Every accessor opens its file anew (no caching), so a
// change made by another process is seen at the next read. Readers never fail: a missing
// file, key or number gives the key's default. Texts arrive cut at 10240 characters.
#pragma once
#include <cstdint>
#include <string>

#include "support/Clock.h"
#include "support/Utils.h"

class TGFileInfo;

// ---- Where the files lie (portable) ----
// exePath is the path the agent was started with; both files lie in its folder.
// UpdateDescriptionPath: folder + the descriptor's info file name ("product.setup.info").
std::string UpdateDescriptionPath(const std::string& exePath, const TGFileInfo& info);
// SavedDescriptionPath: folder + that name cut at its first dot + ".original"
// ("product.setup.info" -> "product.original").
std::string SavedDescriptionPath(const std::string& exePath, const TGFileInfo& info);

// ---- Value rules (portable) ----
// Only the low 32 bits of a 64-bit value, as a signed number (4294967297 -> 1).
int32_t Low32(int64_t value);
// A boolean value of a settings file: true only for the exact text "1" (not "01", " 1",
// "yes" or "true").
bool IniBoolText(const std::string& text);
// The readable companion written beside a clock value (whole seconds since 30 December
// 1899 00:00 local time): "06-DEC-2026 05:14:03".
std::string TimeCompanionText(int64_t seconds);
// The installed version may take the update: validVersions is empty, or it holds the
// version as one of its comma-separated items, compared as text ("100, 101" does not
// hold 101; "0100" is not 100).
bool ValidVersionsMatch(const std::string& validVersions, int32_t versionOriginal);
// Versions are plain integers: newer only when strictly greater.
bool IsNewerVersion(int32_t versionNew, int32_t versionOriginal);
// A stamp other than the saved one is news.
bool IsNewStamp(int32_t descriptionStamp, int32_t savedStamp);

// ---- Settings overrides (portable, process-wide) ----
// Eight one-byte values that replace boolean keys of the update description; 255 means
// "not set" and lets the file decide, any other value means true exactly when it is 1.
// The most of an update or inform description read into memory: far above any real one
// (a few kilobytes), so that an endless answer ends the fetch instead of the agent.
constexpr uint32_t kMaxUpdateDescriptionBytes = 1024 * 1024;

constexpr uint8_t kOverrideNotSet = 255;
constexpr int kOverrideCount = 8;
enum TOverrideByte : int {
  kOvrConfirmBeforeCheck = 1,          // no key: ask before each probe
  kOvrConfirmBeforeDownload = 2,       // RequestConfirmationBeforeDownload
  kOvrConfirmBeforeInstall = 3,        // RequestConfirmationBeforeInstall
  kOvrBackgroundUpdate = 4,            // BackgroundUpdate
  kOvrInformFinish = 5,                // InformFinish
  kOvrRestartProcess = 6,              // RestartProcess
  kOvrConfirmBeforeDownloadForce = 7,  // RequestConfirmationBeforeDownloadForce
  kOvrConfirmBeforeInstallForce = 8,   // RequestConfirmationBeforeInstallForce
};
// Sets byte 1 to 8 to the value's low 8 bits; false (nothing set) for another number.
bool SetOverride(int byteNumber, int64_t value);
// The byte's value; kOverrideNotSet for a number outside 1 to 8.
uint8_t Override(int byteNumber);
// Every byte back to "not set".
void ClearOverrides();
// True when byte 1 is exactly 1.
bool ConfirmBeforeCheck();
// The value of "/TRANSIENT=": the eight bytes in order, "|255|1|255|255|255|255|255|255|".
std::string TransientText();
// Sets the bytes from such a text: item k sets byte k+1; a missing item or one that is not
// a number leaves its byte alone; the value's low 8 bits are kept.
void ApplyTransientText(const std::string& text);
// The override rule for one boolean key: an override that is set decides, otherwise the
// file's text (read only then).
template <typename ReadText>
bool OverriddenBool(int byteNumber, ReadText readFileText) {
  const uint8_t o = Override(byteNumber);
  return o != kOverrideNotSet ? o == 1 : IniBoolText(readFileText());
}

// ---- The files (Windows) ----

// The saved update description.
class TSavedDescription {
public:
  explicit TSavedDescription(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // [OriginalSetup]
  int64_t ProbeSecondsInterval() const;  // 0: once per agent process; -1: never timed
  int64_t ProbeSecondsLast() const;
  int64_t ReAskSecondsInterval() const;  // 0 or less: a seen stamp is never offered again
  int64_t ReAskSecondsLast() const;
  int32_t VersionOriginal() const;       // 0 or less: the file is unusable
  // The highest VersionNew of a notice shown: notices are kept apart from the installed
  // version, so that a notice never passes for an installed update.
  int32_t VersionInformed() const;
  // The stamp of the last update that failed, and when: retried no sooner than the
  // re-ask interval (the probe interval when that is 0), without nagging.
  int32_t FailedStamp() const;
  int64_t FailedSecondsLast() const;
  // The private folder of the agent's probe while it exists: one a killed agent left is
  // removed at its next start.
  std::string RunFolder() const;
  // The rollback of a failed update: "Rollback" (on unless "0") and
  // "RollbackRestartSeconds" (how long the restarted product must stay up), as written;
  // the agent applies their rules (agent/Rollback.h).
  std::string RollbackText() const;
  std::string RollbackRestartSecondsText() const;
  int32_t Stamp() const;
  std::string ProgramName() const;
  // [Directories]
  std::string TargetDir() const;
  std::string SharedDir() const;
  std::string AuxiliaryDir() const;
  // [UnInstall]
  std::string StartUpLink() const;
  std::string CheckforNewUpdateLink() const;

  // Writers. Each replaces the file in one step with a copy that holds the change, so a
  // reader (or a crash) never meets a half-written file: the old values stay readable
  // until the new ones are in place. False when the change could not be made; the file
  // is then as it was.
  bool SetProbeSecondsInterval(int64_t seconds) const;
  bool SetReAskSecondsInterval(int64_t seconds) const;
  // The number and its readable companion ("__ProbeSecondsLast") change together.
  bool SetProbeSecondsLast(int64_t seconds) const;
  bool SetReAskSecondsLast(int64_t seconds) const;
  bool SetVersionOriginal(int32_t version) const;  // written sign-extended
  bool SetVersionInformed(int32_t version) const;
  bool SetFailure(int32_t stamp, int64_t seconds) const;  // stamp 0: none
  bool SetRunFolder(const std::string& folder) const;     // empty: none
  bool SetStamp(int32_t stamp) const;

  // What keeps probes cheap and descriptions fresh (agent/ProbeRules.h, Freshness.h):
  // the highest serial of a signed description accepted ("AcceptedSerial"), the
  // validators of the description last stored beside the agent ("InfoETag",
  // "InfoLastModified"), the time before which a busy server gets no probe
  // ("ProbeNotBefore", NowSeconds) and the installation's spreading seed ("ProbeSpreadSeed").
  std::string AcceptedSerial() const;
  std::string InfoETag() const;
  std::string InfoLastModified() const;
  int64_t ProbeNotBefore() const;
  uint32_t ProbeSpreadSeed() const;  // 0: not drawn yet
  bool SetAcceptedSerial(const std::string& serial) const;
  bool SetInfoValidators(const std::string& etag, const std::string& lastModified) const;
  bool SetProbeNotBefore(int64_t seconds) const;
  bool SetProbeSpreadSeed(uint32_t seed) const;

private:
  std::string path_;
};

// The update description. The boolean readers with an override byte apply the override
// rule; AutoInformW and AutoInformH default to 360.
class TUpdateDescription {
public:
  explicit TUpdateDescription(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // [NewSetup]
  std::string DownloadURL_UPDATE() const;
  std::string NameOfUpdateFile() const;
  int32_t SizeOfUpdateFile() const;
  bool RequestConfirmationBeforeDownload() const;
  bool RequestConfirmationBeforeDownloadForce() const;
  bool RequestConfirmationBeforeInstall() const;
  bool RequestConfirmationBeforeInstallForce() const;
  bool BackgroundUpdate() const;
  std::string ShutDownMethod() const;
  bool RestartProcess() const;
  bool InformFinish() const;
  std::string RunningProcess() const;
  std::string ProgramName() const;
  int32_t VersionNew() const;
  int32_t Stamp() const;
  std::string ValidVersions() const;
  bool RemoveStartUpShortcut() const;
  bool RemoveCheckForNewUpdateShortcut() const;
  // [General]
  int64_t AutoInform() const;
  // [AutoInform]
  std::string DownloadURL_INFORM() const;
  std::string NameOfInformFile() const;
  int32_t SizeOfInformFile() const;
  int32_t AutoInformW() const;
  int32_t AutoInformH() const;

  // Inform mode: AutoInform is exactly 1; the description then announces an inform file.
  bool InformMode() const { return AutoInform() == 1; }
  // The file the probe fetches and checks the size of: the inform file in inform mode,
  // the update file otherwise.
  std::string FetchFileName() const;
  int32_t FetchFileSize() const;

  // The SHA-256 (64 hex digits) of the update file ([NewSetup]) and of the inform file
  // ([AutoInform]), empty when the description names none: keys that older agents
  // never read. FetchFileSha256 is the one of the file the probe fetches.
  std::string SHA256OfUpdateFile() const;
  std::string SHA256OfInformFile() const;
  std::string FetchFileSha256() const;
  // Freshness of a signed description (agent/Freshness.h), as written: empty when absent.
  std::string Expires() const;
  std::string Serial() const;

private:
  std::string path_;
};
