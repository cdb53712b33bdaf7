// The Windows side of the extraction: real file writes, the disk prompts, the bars and
// the messages. The walk itself is portable (UnPack.cpp).
#include <windows.h>

#include <cstdio>

#include "package/UnPack.h"
#include "setup/UnPack_win.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"

namespace {

constexpr int64_t kShowExtractedBarMs = 500;  // the last file's step of the bar, for the eye
// After the disk prompt: the drive takes the new disk before its files are looked for.
constexpr int64_t kDiskSettleMs = 500;

class TWinUnpackHost : public TUnpackHost {
public:
  explicit TWinUnpackHost(const TExtractPrompts& prompts) : prompts_(prompts) {}

  bool FileExists(const std::string& path) override { return IsFile(path); }

  bool CreateFolder(const std::string& folder) override {
    target_ = folder;
    if (folder.empty() || IsFolder(folder)) return true;
    // Parents first: "C:\a\b\c" needs "C:\a" and "C:\a\b".
    for (size_t i = 3; i < folder.size(); ++i) {
      if (folder[i] != '\\') continue;
      std::string part = folder.substr(0, i);
      if (!IsFolder(part)) CreateDirectoryA(part.c_str(), nullptr);
    }
    if (CreateDirectoryA(folder.c_str(), nullptr) || IsFolder(folder)) return true;
    lastError_ = GetLastError();
    return false;
  }

  bool OpenOutput(const std::string& path, bool append) override {
    // Entries may name sub-folders ("bin\app.exe"), which the table does not list.
    size_t cut = path.find_last_of('\\');
    if (cut != std::string::npos && !MakeEntryFolders(path.substr(0, cut))) return false;
    // New files only: CREATE_NEW fails on anything that is there already (a planted
    // file, a link); a continued file is one this run wrote, never a link.
    out_.Reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           append ? OPEN_EXISTING : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | (append ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
    if (!out_) {
      lastError_ = GetLastError();
      return false;
    }
    LARGE_INTEGER zero{};
    if (append && !SetFilePointerEx(out_.Get(), zero, nullptr, FILE_END)) {
      lastError_ = GetLastError();
      out_.Reset();
      return false;
    }
    return true;
  }

  bool WriteOutput(const uint8_t* data, size_t n) override {
    if (WriteAll(out_.Get(), data, static_cast<int64_t>(n))) return true;
    lastError_ = GetLastError();
    return false;
  }

  void CloseOutput(uint32_t dosDate, bool complete) override {
    if (!out_) return;
    if (complete && dosDate) SetDosDate(out_.Get(), dosDate);
    out_.Reset();
  }

  void DiscardOutput(const std::string& path) override { DeleteFileA(path.c_str()); }
  int64_t FileSize(const std::string& path) override { return FileSizeByName(path); }

  void DispatchMessages() override { YieldIfDue(); }
  void Progress(int event, int maximum) override {
    if (prompts_.progress) prompts_.progress(event, maximum);
  }

  void NextPartFollows() override { SetAutoPlayCancel(true); }
  void BeforePartPrompt(const std::string& path) override { EjectCD(path); }

  bool AskForPart(int part, const std::string&) override {
    std::string text = ReplaceText(prompts_.diskPrompt, "<DISK_NUM>", std::to_string(part));
    bool ok = MsgBoxOkCancel(0, text, prompts_.title, prompts_.charset, prompts_.buttons);
    Delay(0, kDiskSettleMs);
    return ok;
  }

  void FolderError(const std::string& folder) override {
    SetLastError(lastError_);
    MsgBoxError(0, folder + "<P><P>Unable to create Directory!<P><P>" + LastErrorText());
  }

  void WriteError(const std::string& fullPath, int64_t dataSize) override {
    SetLastError(lastError_);
    std::string details = LastErrorText() + "<P>" + "  Data Size: <T>" + std::to_string(dataSize) +
                          " Bytes<P>" + "  File Size:  <T>" + std::to_string(FileSizeByName(fullPath)) +
                          " Bytes<P>" + "  Bytes Free: <T>";
    char freeText[32];
    snprintf(freeText, sizeof freeText, "%.0f", DiskFreeBytes(fullPath));
    MsgBoxError(0, fullPath + "<P><P>Unable to save Extracted File!<P><P>" + details + freeText + " Bytes");
  }

  void RefusedName(const std::string& name) override {
    MsgBoxError(0, name + "<P><P>Unable to save Extracted File!<P><P>"
                    "The file name points outside the setup folder, so the file was skipped.");
  }

  void WriteAgentCopy(const std::string& part1, const std::string& target, int64_t headerEnd) override {
    std::string bytes;
    if (!MakeAgentCopy(part1, headerEnd, bytes)) return;
    const std::string path = target + "\\" + ExtractFileName(prompts_.agentFileName);
    // All of it is in bytes already (the header part, its package-end field cleared).
    if (WriteAgentFile(part1, 0, path, bytes)) DbgPid() << " New AU-Agent: " << path << '\n';
  }

  uint32_t LastWriteError() override { return lastError_; }

  void Trace(const std::string& line) override { Dbg() << line << '\n'; }
  uint64_t NowMs() override { return GetTickCount64(); }

private:
  // The sub-folders below the target, each made by this run: a folder of that name that
  // is already there (a planted junction that leads elsewhere) is not written into.
  bool MakeEntryFolders(const std::string& folder) {
    if (folder.size() <= target_.size()) return true;
    if (madeFolders_.Has(UpperCase(folder))) return true;
    const size_t cut = folder.find_last_of('\\');
    if (cut != std::string::npos && !MakeEntryFolders(folder.substr(0, cut))) return false;
    if (!CreateDirectoryA(folder.c_str(), nullptr)) {
      lastError_ = GetLastError();
      return false;
    }
    madeFolders_.Add(UpperCase(folder));
    return true;
  }

  const TExtractPrompts& prompts_;
  std::string target_;
  TNameSet madeFolders_;
  TFileHandle out_;
  DWORD lastError_ = 0;
};

}  // namespace

TExtractResult ExtractPackage(const std::string& packagePath, const std::string& targetFolder,
                              const TExtractPrompts& prompts, bool forcePrompt) {
  TWinUnpackHost host(prompts);
  TExtractResult r = ExtractPackageWith(host, packagePath, targetFolder, prompts.agentFileName, forcePrompt);
  PauseForEye(kShowExtractedBarMs);
  return r;
}
