/*
 * Reads and writes the two private-profile settings files on Windows. Each reader passes its
 * section, key and default to the profile helpers at every call, cuts 32-bit values with Low32,
 * and turns boolean keys into true or false through IniBoolText, or through OverriddenBool where
 * an override byte exists. Each writer hands its key-value list to WriteKeysSafely, which writes
 * the keys into a temporary copy beside the file, flushes the copy and renames it over the file,
 * retrying while another reader holds it. The classes keep only their path, so nothing read is
 * cached between calls.
 */
#include <windows.h>

#include <initializer_list>

#include "setup/UpdateInfo.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {

// One spelling of each section name shared by readers and writers, so both always address the same
// section.
constexpr char kOriginalSetup[] = "OriginalSetup";
constexpr char kNewSetup[] = "NewSetup";
constexpr char kAutoInform[] = "AutoInform";

// One profile write. Section and key point at string literals; the value is owned because it is
// usually a temporary from std::to_string or a wrapping lambda.
struct TKeyValue {
  const char* section;
  const char* key;
  std::string value;
};

// Makes sure the bytes of the copy are on the disk before it takes the file's place.
bool FlushToDisk(const std::string& path) {
  // FlushFileBuffers needs a handle with write access. OPEN_EXISTING never creates a file, and the
  // share modes let other open handles on the copy stay valid.
  const TFileHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // When the handle tests false, the flush is skipped and the write counts as failed.
  return h && FlushFileBuffers(h.Get()) != FALSE;
}

// A reader of the file (the product, the engine, another agent) holds it for a moment
// and a replace meanwhile is refused; a few short retries get past such a read. A plain
// sleep, not a message-pumping wait: a timer tick dispatched here would re-enter the
// agent in the middle of its write.
bool ReplaceWithCopy(const std::string& copy, const std::string& path) {
  // Attempts 0 to 9 make at most ten renames with nine 10 ms pauses between them, about 90 ms of
  // waiting in all. MOVEFILE_WRITE_THROUGH makes the call return only after the rename itself is
  // on the disk.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    // Only the two errors a momentary open by another process produces are retried; any other
    // error, such as a missing folder, fails at once.
    if (attempt == 9 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
      return false;
    Sleep(10);
  }
}

// The private-profile writer rewrites a file in place: a crash or a full disk in the
// middle would leave a cut file, and the agent would read version 0 ("unusable") at its
// next start. So the change goes into a copy in the same folder, which then replaces
// the file in one rename; until that moment every reader sees the old values whole.
bool WriteCopyAndReplace(const std::string& path, std::initializer_list<TKeyValue> values) {
  // The copy must lie in the file's own folder so that the replace is a rename on one volume. A
  // bare file name yields an empty folder, which "." stands for.
  std::string folder = ExtractFilePath(path);
  if (folder.empty()) folder = ".";
  char copy[MAX_PATH + 1] = {};
  // With a unique number of 0, GetTempFileNameA creates an empty file under a fresh name, so the
  // copy already exists before any data is written.
  if (!GetTempFileNameA(folder.c_str(), "mvx", 0, copy)) {
    DbgPid() << " UpdateInfo: no copy beside " << path << " - " << LastErrorText() << '\n';
    // No copy was created, so nothing is left to delete.
    return false;
  }
  bool ok = true;
  // For a missing file the copy stays empty and receives only the new keys, so the first write
  // creates the file.
  if (IsFile(path)) {
    // Fresh bytes (not CopyFile): the copy gets its own write time, so no cached view of
    // an earlier copy of the same name can stand in for it.
    std::string data;
    // An existing empty file counts as read even when ReadFilePart reports false, so its copy
    // starts empty as well.
    ok = ReadFilePart(path, 0, data, 0) || FileSizeByName(path) == 0;
    ok = ok && WriteFileData(copy, data, 0, false, nullptr);
  }
  // After the first failed step, ok stays false and the remaining keys are not written.
  for (const auto& v : values)
    ok = ok && WritePrivateProfileStringA(v.section, v.key, v.value.c_str(), copy) != FALSE;
  // Hands over anything the profile functions still hold for the copy.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy);
  // The copy is flushed before the rename, so the file name never points at bytes still waiting in
  // a cache.
  ok = ok && FlushToDisk(copy) && ReplaceWithCopy(copy, path);
  if (!ok) {
    DbgPid() << " UpdateInfo: " << path << " not written - " << LastErrorText() << '\n';
    // On any failure the copy is removed. The file itself keeps its old content, because the
    // rename either failed or never ran.
    DeleteFileA(copy);
  }
  return ok;
}

// Every writer of both classes passes through here.
bool WriteKeysSafely(const std::string& path, std::initializer_list<TKeyValue> values) {
  return WriteCopyAndReplace(path, values);
}

int64_t ReadInt64(const std::string& path, const char* section, const char* key, int64_t def) {
  return ReadIniInteger(path, section, key, def);
}

int32_t ReadInt32(const std::string& path, const char* section, const char* key, int32_t def) {
  // A stored 4294967297 reads as 1, and 2147483648 reads as -2147483648.
  return Low32(ReadIniInteger(path, section, key, def));
}

std::string ReadText(const std::string& path, const char* section, const char* key) {
  return ReadIniString(path, section, key, "");
}

bool ReadBool(const std::string& path, const char* section, const char* key) {
  // The default "0" makes a missing key false.
  return IniBoolText(ReadIniString(path, section, key, "0"));
}

bool ReadOverridden(const std::string& path, const char* key, int byteNumber) {
  // The lambda runs only when the byte is not set, so a set override skips the file read entirely.
  // A missing key reads as "0", which is false.
  return OverriddenBool(byteNumber, [&] { return ReadIniString(path, kNewSetup, key, "0"); });
}

bool WriteClock(const std::string& path, const char* key, const char* companionKey,
                int64_t seconds) {
  // Both keys go through one replace, so the number and its readable text never disagree on disk.
  return WriteKeysSafely(path, {{kOriginalSetup, key, std::to_string(seconds)},
                                {kOriginalSetup, companionKey, TimeCompanionText(seconds)}});
}

}  // namespace

// ---- Saved update description ----

int64_t TSavedDescription::ProbeSecondsInterval() const {
  // A missing file or key gives 0, which stands for once per agent process.
  return ReadInt64(path_, kOriginalSetup, "ProbeSecondsInterval", 0);
}
int64_t TSavedDescription::ProbeSecondsLast() const {
  return ReadInt64(path_, kOriginalSetup, "ProbeSecondsLast", 0);
}
int64_t TSavedDescription::ReAskSecondsInterval() const {
  return ReadInt64(path_, kOriginalSetup, "ReAskSecondsInterval", 0);
}
int64_t TSavedDescription::ReAskSecondsLast() const {
  return ReadInt64(path_, kOriginalSetup, "ReAskSecondsLast", 0);
}
// A missing file gives 0, the value that marks the file as unusable.
int32_t TSavedDescription::VersionOriginal() const {
  return ReadInt32(path_, kOriginalSetup, "VersionOriginal", 0);
}
int32_t TSavedDescription::VersionInformed() const {
  return ReadInt32(path_, kOriginalSetup, "VersionInformed", 0);
}
int32_t TSavedDescription::FailedStamp() const {
  return ReadInt32(path_, kOriginalSetup, "FailedStamp", 0);
}
int64_t TSavedDescription::FailedSecondsLast() const {
  return ReadInt64(path_, kOriginalSetup, "FailedSecondsLast", 0);
}
std::string TSavedDescription::RunFolder() const { return ReadText(path_, kOriginalSetup, "RunFolder"); }
std::string TSavedDescription::RollbackText() const { return ReadText(path_, kOriginalSetup, "Rollback"); }
std::string TSavedDescription::RollbackRestartSecondsText() const {
  return ReadText(path_, kOriginalSetup, "RollbackRestartSeconds");
}
int32_t TSavedDescription::Stamp() const { return ReadInt32(path_, kOriginalSetup, "Stamp", 0); }
std::string TSavedDescription::ProgramName() const {
  return ReadText(path_, kOriginalSetup, "ProgramName");
}
std::string TSavedDescription::TargetDir() const {
  return ReadText(path_, "Directories", "TargetDir");
}
std::string TSavedDescription::SharedDir() const {
  return ReadText(path_, "Directories", "SharedDir");
}
std::string TSavedDescription::AuxiliaryDir() const {
  return ReadText(path_, "Directories", "AuxiliaryDir");
}
std::string TSavedDescription::StartUpLink() const {
  return ReadText(path_, "UnInstall", "StartUpLink");
}
std::string TSavedDescription::CheckforNewUpdateLink() const {
  return ReadText(path_, "UnInstall", "CheckforNewUpdateLink");
}

bool TSavedDescription::SetProbeSecondsInterval(int64_t seconds) const {
  // Each setter makes its own copy and rename; keys that must change together, as in SetFailure,
  // go in one list instead.
  return WriteKeysSafely(path_, {{kOriginalSetup, "ProbeSecondsInterval", std::to_string(seconds)}});
}
bool TSavedDescription::SetReAskSecondsInterval(int64_t seconds) const {
  return WriteKeysSafely(path_, {{kOriginalSetup, "ReAskSecondsInterval", std::to_string(seconds)}});
}
bool TSavedDescription::SetProbeSecondsLast(int64_t seconds) const {
  return WriteClock(path_, "ProbeSecondsLast", "__ProbeSecondsLast", seconds);
}
bool TSavedDescription::SetReAskSecondsLast(int64_t seconds) const {
  return WriteClock(path_, "ReAskSecondsLast", "__ReAskSecondsLast", seconds);
}
bool TSavedDescription::SetVersionOriginal(int32_t version) const {
  // std::to_string writes the sign, so -1 is stored as "-1" and reads back as -1 through
  // ReadInt32.
  return WriteKeysSafely(path_, {{kOriginalSetup, "VersionOriginal", std::to_string(version)}});
}
bool TSavedDescription::SetVersionInformed(int32_t version) const {
  return WriteKeysSafely(path_, {{kOriginalSetup, "VersionInformed", std::to_string(version)}});
}
bool TSavedDescription::SetFailure(int32_t stamp, int64_t seconds) const {
  // The stamp and its time share one replace, so a reader never sees the new stamp paired with an
  // old time.
  return WriteKeysSafely(path_, {{kOriginalSetup, "FailedStamp", std::to_string(stamp)},
                                 {kOriginalSetup, "FailedSecondsLast", std::to_string(seconds)}});
}
bool TSavedDescription::SetRunFolder(const std::string& folder) const {
  // An empty folder is written as an empty value rather than removing the key; it reads back as
  // "", the same as an absent key.
  return WriteKeysSafely(path_, {{kOriginalSetup, "RunFolder", folder}});
}
bool TSavedDescription::SetStamp(int32_t stamp) const {
  return WriteKeysSafely(path_, {{kOriginalSetup, "Stamp", std::to_string(stamp)}});
}

// ---- Update description ----

std::string TUpdateDescription::DownloadURL_UPDATE() const {
  return ReadText(path_, kNewSetup, "DownloadURL_UPDATE");
}
std::string TUpdateDescription::NameOfUpdateFile() const {
  return ReadText(path_, kNewSetup, "NameOfUpdateFile");
}
int32_t TUpdateDescription::SizeOfUpdateFile() const {
  return ReadInt32(path_, kNewSetup, "SizeOfUpdateFile", 0);
}
bool TUpdateDescription::RequestConfirmationBeforeDownload() const {
  // An override byte set by the command line decides here before the file is read.
  return ReadOverridden(path_, "RequestConfirmationBeforeDownload", kOvrConfirmBeforeDownload);
}
bool TUpdateDescription::RequestConfirmationBeforeDownloadForce() const {
  return ReadOverridden(path_, "RequestConfirmationBeforeDownloadForce",
                        kOvrConfirmBeforeDownloadForce);
}
bool TUpdateDescription::RequestConfirmationBeforeInstall() const {
  return ReadOverridden(path_, "RequestConfirmationBeforeInstall", kOvrConfirmBeforeInstall);
}
bool TUpdateDescription::RequestConfirmationBeforeInstallForce() const {
  return ReadOverridden(path_, "RequestConfirmationBeforeInstallForce",
                        kOvrConfirmBeforeInstallForce);
}
bool TUpdateDescription::BackgroundUpdate() const {
  return ReadOverridden(path_, "BackgroundUpdate", kOvrBackgroundUpdate);
}
std::string TUpdateDescription::ShutDownMethod() const {
  return ReadText(path_, kNewSetup, "ShutDownMethod");
}
bool TUpdateDescription::RestartProcess() const {
  return ReadOverridden(path_, "RestartProcess", kOvrRestartProcess);
}
bool TUpdateDescription::InformFinish() const {
  return ReadOverridden(path_, "InformFinish", kOvrInformFinish);
}
std::string TUpdateDescription::RunningProcess() const {
  return ReadText(path_, kNewSetup, "RunningProcess");
}
std::string TUpdateDescription::ProgramName() const {
  return ReadText(path_, kNewSetup, "ProgramName");
}
int32_t TUpdateDescription::VersionNew() const { return ReadInt32(path_, kNewSetup, "VersionNew", 0); }
int32_t TUpdateDescription::Stamp() const { return ReadInt32(path_, kNewSetup, "Stamp", 0); }
std::string TUpdateDescription::ValidVersions() const {
  return ReadText(path_, kNewSetup, "ValidVersions");
}
bool TUpdateDescription::RemoveStartUpShortcut() const {
  // These two keys have no override byte and are read straight from the file, false when missing.
  return ReadBool(path_, kNewSetup, "RemoveStartUpShortcut");
}
bool TUpdateDescription::RemoveCheckForNewUpdateShortcut() const {
  return ReadBool(path_, kNewSetup, "RemoveCheckForNewUpdateShortcut");
}
int64_t TUpdateDescription::AutoInform() const {
  // Kept as 64 bits so that a value like 4294967297 stays distinct from 1 and does not turn on
  // inform mode.
  return ReadInt64(path_, "General", "AutoInform", 0);
}
std::string TUpdateDescription::DownloadURL_INFORM() const {
  return ReadText(path_, kAutoInform, "DownloadURL_INFORM");
}
std::string TUpdateDescription::NameOfInformFile() const {
  return ReadText(path_, kAutoInform, "NameOfInformFile");
}
int32_t TUpdateDescription::SizeOfInformFile() const {
  return ReadInt32(path_, kAutoInform, "SizeOfInformFile", 0);
}
int32_t TUpdateDescription::AutoInformW() const {
  // 360 is taken only when the key is missing or not a number.
  return ReadInt32(path_, kAutoInform, "AutoInformW", 360);
}
int32_t TUpdateDescription::AutoInformH() const {
  return ReadInt32(path_, kAutoInform, "AutoInformH", 360);
}

std::string TUpdateDescription::FetchFileName() const {
  // Each Fetch* accessor reads AutoInform again from the file before choosing between the inform
  // and the update key.
  return InformMode() ? NameOfInformFile() : NameOfUpdateFile();
}

int32_t TUpdateDescription::FetchFileSize() const {
  return InformMode() ? SizeOfInformFile() : SizeOfUpdateFile();
}

std::string TUpdateDescription::SHA256OfUpdateFile() const {
  // Surrounding blanks are removed, so " abc " compares as "abc".
  return TrimText(ReadText(path_, kNewSetup, "SHA256OfUpdateFile"));
}
std::string TUpdateDescription::SHA256OfInformFile() const {
  return TrimText(ReadText(path_, kAutoInform, "SHA256OfInformFile"));
}
std::string TUpdateDescription::FetchFileSha256() const {
  return InformMode() ? SHA256OfInformFile() : SHA256OfUpdateFile();
}
std::string TUpdateDescription::Expires() const { return TrimText(ReadText(path_, kNewSetup, "Expires")); }
std::string TUpdateDescription::Serial() const { return TrimText(ReadText(path_, kNewSetup, "Serial")); }

std::string TSavedDescription::AcceptedSerial() const { return TrimText(ReadText(path_, kOriginalSetup, "AcceptedSerial")); }
// Unlike AcceptedSerial, the validators are returned untrimmed, exactly as stored.
std::string TSavedDescription::InfoETag() const { return ReadText(path_, kOriginalSetup, "InfoETag"); }
std::string TSavedDescription::InfoLastModified() const { return ReadText(path_, kOriginalSetup, "InfoLastModified"); }
int64_t TSavedDescription::ProbeNotBefore() const { return ReadInt64(path_, kOriginalSetup, "ProbeNotBefore", 0); }
uint32_t TSavedDescription::ProbeSpreadSeed() const {
  // Only the low 32 bits are kept: a stored 4294967296 reads as 0, the "not drawn yet" value.
  return static_cast<uint32_t>(ReadInt64(path_, kOriginalSetup, "ProbeSpreadSeed", 0));
}
bool TSavedDescription::SetAcceptedSerial(const std::string& serial) const {
  return WriteKeysSafely(path_, {{kOriginalSetup, "AcceptedSerial", serial}});
}
bool TSavedDescription::SetInfoValidators(const std::string& etag, const std::string& lastModified) const {
  // The profile reader takes one pair of quotes off a value, and an ETag is quoted
  // ("\"5f1-abc\""): wrapped in a pair of its own, it reads back as sent.
  const auto wrap = [](const std::string& v) { return v.empty() ? v : "\"" + v + "\""; };
  // ETag and Last-Modified share one replace, so a reader never sees one without the other.
  return WriteKeysSafely(path_, {{kOriginalSetup, "InfoETag", wrap(etag)},
                                 {kOriginalSetup, "InfoLastModified", wrap(lastModified)}});
}
bool TSavedDescription::SetProbeNotBefore(int64_t seconds) const {
  return WriteKeysSafely(path_, {{kOriginalSetup, "ProbeNotBefore", std::to_string(seconds)}});
}
bool TSavedDescription::SetProbeSpreadSeed(uint32_t seed) const {
  // An unsigned value is stored without a sign, so any seed reads back unchanged through the
  // 64-bit reader.
  return WriteKeysSafely(path_, {{kOriginalSetup, "ProbeSpreadSeed", std::to_string(seed)}});
}
