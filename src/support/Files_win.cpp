// Files, folders, drives and self-deletion on Win32.
#include <windows.h>
#include <winioctl.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/Launch_win.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "support/MessagePump.h"
#include "support/StdFile.h"

namespace {

// Sharing every access lets these opens succeed on files that other processes hold for writing or
// deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Text in the ANSI code page as a null-terminated wide string.
std::vector<wchar_t> Widen(const std::string& text) {
  // With length -1 the count includes the terminator. On failure (n is 0) the result is a single
  // L'\0', so callers still get a valid, empty wide string.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  return wide;
}

// The wide "\\?\" form of an absolute path of MAX_PATH characters or more, which the
// ANSI functions do not take; empty for a shorter or relative path (the usual way).
std::vector<wchar_t> LongPathForm(const std::string& path) {
  // drive matches "C:\" or "C:/". unc matches a leading double backslash that is not already the
  // "\\?\" form.
  const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc = path.rfind("\\\\", 0) == 0 && path.rfind("\\\\?\\", 0) != 0;
  // An empty result tells callers to use the ANSI function with the path exactly as given.
  if (path.size() < MAX_PATH || !(drive || unc)) return {};
  // "\\?\" takes the path as it stands: separators must be backslashes and "." or ".."
  // resolved, which the full-path call does for any length.
  const std::vector<wchar_t> wide = Widen(path);
  // With a zero-size buffer the call returns the needed length, terminator included.
  const DWORD n = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);
  if (n == 0) return {};
  const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const size_t skip = unc ? 1 : 0;  // "\\server" becomes "\\?\UNC\server"
  // Room for the prefix, the full path and a spare terminator.
  std::vector<wchar_t> full(lstrlenW(prefix) + n + 1, L'\0');
  lstrcpyW(full.data(), prefix);
  wchar_t* rest = full.data() + lstrlenW(prefix);
  if (GetFullPathNameW(wide.data(), n, rest, nullptr) == 0) return {};
  // Example: the full path "\\srv\share\x" after "\\?\UNC" becomes "\\?\UNC\\srv...". Shifting out
  // one backslash yields "\\?\UNC\srv\share\x".
  if (skip) memmove(rest, rest + skip, (lstrlenW(rest + skip) + 1) * sizeof(wchar_t));
  return full;
}

// Used by Exists, IsFile and IsFolder, so those checks also work on paths of MAX_PATH characters
// or more.
DWORD Attributes(const std::string& path) {
  const std::vector<wchar_t> longForm = LongPathForm(path);
  return longForm.empty() ? GetFileAttributesA(path.c_str()) : GetFileAttributesW(longForm.data());
}

// Example: 'd' gives "D:\". A non-letter is kept as it is.
std::string Root(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return std::string(1, letter) + ":\\";
}

bool Exists(const std::string& path) {
  return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Skips "." and "..", so a walk never revisits the folder itself or climbs to its parent.
bool IsSubFolder(const WIN32_FIND_DATAA& fd) {
  if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::string n = fd.cFileName;
  return n != "." && n != "..";
}

// Calls each(entry) for every entry of folder\*.*; each returns false to stop.
template <typename F>
void ForEachEntry(const std::string& folder, F each) {
  // The find handle closes when the walk ends or when each stops it early.
  WIN32_FIND_DATAA fd;
  const TFindHandle h(FindFirstFileA((folder + "\\*.*").c_str(), &fd));
  if (!h) return;
  do {
    if (!each(fd)) break;
  } while (FindNextFileA(h.Get(), &fd));
}

}  // namespace

// Asks about the cut folder first, then falls back to its drive root, which covers a folder that
// does not exist yet. avail is the space available to the calling user, which can be less than the
// disk's total free space.
double DiskFreeBytes(const std::string& path) {
  const std::string folder = DiskFreeQueryFolder(path);
  if (folder.empty()) return 0;
  ULARGE_INTEGER avail{}, total{}, free{};
  if (GetDiskFreeSpaceExA(folder.c_str(), &avail, &total, &free) ||
      GetDiskFreeSpaceExA(Root(folder[0]).c_str(), &avail, &total, &free))
    return static_cast<double>(avail.QuadPart);
  return 0;
}

int64_t FileSizeByName(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  // A missing path and a folder both give 0, just as for an empty file.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return 0;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

void* HoldFileUnchanged(const std::string& path) {
  // Sharing only reads denies others write and delete access while the handle is open.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so the attribute test below sees the link
  // instead of its target.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h != INVALID_HANDLE_VALUE &&
      (!GetFileInformationByHandle(h, &info) ||
       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))) {
    CloseHandle(h);
    // Set after CloseHandle so that the caller's GetLastError reports a refusal rather than the
    // result of the close.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool ReadFilePart(const std::string& path, int64_t maxLength, std::string& out, int64_t offset) {
  out.clear();
  const TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  HANDLE h = file.Get();
  bool ok = false;
  const int64_t size = HandleFileSize64(h);
  // Example: size 100 and offset 90 give want 10, or 4 when maxLength is 4. An offset of 100 or
  // more, or a failed size (-1), reads nothing.
  if (offset >= 0 && offset < size && HandleSeek64(h, offset, FILE_BEGIN) == offset) {
    int64_t want = size - offset;
    if (maxLength > 0 && maxLength < want) want = maxLength;
    // A 32-bit process cannot hold more than this in one text.
    if (want < 0x7FFFFFFF) {
      out.resize(static_cast<size_t>(want));
      DWORD got = 0;
      // A short read counts as failure, and out is then cleared.
      ok = ReadFile(h, out.data(), static_cast<DWORD>(want), &got, nullptr) && got == want;
    }
  }
  if (!ok) out.clear();
  return ok;
}

bool WriteFileData(const std::string& path, const std::string& data, uint32_t fileDate,
                   bool append, TProgressProc progress) {
  const TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
  if (!file) return false;
  HANDLE h = file.Get();
  // OPEN_ALWAYS creates a missing file. Moving to the end makes the writes append.
  if (append) SetFilePointer(h, 0, nullptr, FILE_END);
  const int64_t size = static_cast<int64_t>(data.size());
  int64_t written = 0;
  if (progress || size > kWriteInOneAtMost) {
    const int64_t block = WriteBlockSize(size);
    bool cancel = false;
    // The procedure gets event 0, the total size and the bytes written so far: 0 here, then the
    // running count after each block.
    if (progress) progress(0, 0, size, 0, 1, &cancel);
    // A cancel stops the loop with written below size, so the result is false and the partly
    // written file remains.
    while (written < size && !cancel) {
      const int64_t n = std::min<int64_t>(block, size - written);
      DWORD done = 0;
      // A write that reports zero bytes is treated as failure so the loop cannot spin.
      if (!WriteFile(h, data.data() + written, static_cast<DWORD>(n), &done, nullptr) || done == 0)
        break;
      written += done;
      if (progress) progress(0, 0, size, written, 1, &cancel);
    }
  } else if (size == 0 || WriteAll(h, data.data(), size)) {
    written = size;
  }
  const bool ok = written == size;
  // The date is set only after every byte was written. SetDosDate's own result does not change the
  // return value.
  if (ok && fileDate) SetDosDate(h, fileDate);
  return ok;
}

bool AppendFileData(const std::string& path, const std::string& data, uint32_t fileDate) {
  const TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // OPEN_ALWAYS plus this seek append to an existing file or create a new one.
  SetFilePointer(file.Get(), 0, nullptr, FILE_END);
  const bool ok =
      data.empty() || WriteAll(file.Get(), data.data(), static_cast<int64_t>(data.size()));
  if (fileDate) SetDosDate(file.Get(), fileDate);
  return ok;
}

bool CopyFileStart(const std::string& from, int64_t length, const std::string& to, const std::string& after) {
  bool ok = false;
  {
    const TFileHandle in(CreateFileA(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // The target is created, and emptied if it exists, only once the source opened.
    const TFileHandle out(in ? CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)
                             : INVALID_HANDLE_VALUE);
    if (!in || !out) return false;
    // The buffer holds at most 1 MiB. A length of 0 copies nothing from the source and writes only
    // after.
    std::string buffer(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)), '\0');
    int64_t left = length;
    // A negative length makes the copy fail.
    ok = length >= 0;
    while (ok && left > 0) {
      const DWORD want = static_cast<DWORD>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      DWORD got = 0;
      // got must equal want, so a source shorter than length fails. Example: length 3 MiB takes
      // three 1 MiB reads.
      ok = ReadFile(in.Get(), buffer.data(), want, &got, nullptr) && got == want &&
           WriteAll(out.Get(), buffer.data(), got);
      left -= got;
    }
    ok = ok && (after.empty() || WriteAll(out.Get(), after.data(), static_cast<int64_t>(after.size())));
  }
  if (!ok) DeleteFileA(to.c_str());
  return ok;
}

bool WriteAgentFile(const std::string& from, int64_t length, const std::string& to, const std::string& after) {
  // The log line carries LastErrorText from the failed step.
  if (!CopyFileStart(from, length, to, after)) {
    DbgPid() << " Agent copy: cannot write " << to << ": " << LastErrorText() << '\n';
    return false;
  }
  FILETIME written;
  {
    const TFileHandle src(CreateFileA(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!src || !GetFileTime(src.Get(), nullptr, nullptr, &written)) return true;
  }
  // Write-attributes access is enough for SetFileTime.
  const TFileHandle dst(CreateFileA(to.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (dst) SetFileTime(dst.Get(), nullptr, nullptr, &written);
  return true;
}

bool DeleteFiles(const std::string& mask, bool clearAttributes) {
  // Found names are joined to the folder part that ExtractFilePath takes from the mask.
  const std::string folder = ExtractFilePath(mask);
  bool matched = false;
  WIN32_FIND_DATAA fd;
  const TFindHandle h(FindFirstFileA(mask.c_str(), &fd));
  if (!h) return false;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // matched counts a file even when its deletion fails. A mask that matches only folders returns
    // false.
    matched = true;
    const std::string path = folder + fd.cFileName;
    // Resetting to normal attributes lets read-only, hidden and system files be deleted.
    if (clearAttributes) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  } while (FindNextFileA(h.Get(), &fd));
  return matched;
}

bool DeleteDirTree(const std::string& folderIn, bool clearAttributes, TProgressProc progress) {
  const std::string folder = StripTrailingBackslash(folderIn);
  if (folder.empty()) return false;
  // Read before anything is removed, so the result is true only for a folder that was there and is
  // now gone.
  const bool existed = IsFolder(folder);
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link or junction put in the folder's place: remove the link, never what it leads to.
    if (!RemoveDirectoryA(folder.c_str())) DeleteFileA(folder.c_str());
    return GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
  }
  // Files go first, then each sub-folder is emptied and removed, so the final RemoveDirectoryA
  // finds the folder empty.
  DeleteFiles(folder + "\\*.*", clearAttributes);
  bool cancel = false;
  ForEachEntry(folder, [&](const WIN32_FIND_DATAA& fd) {
    if (!IsSubFolder(fd)) return true;
    const std::string sub = folder + "\\" + fd.cFileName;
    if (clearAttributes) SetFileAttributesA(sub.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A junction is removed as a link: following it would delete what it points to.
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteDirTree(sub, clearAttributes, nullptr);
    // The procedure runs before the sub-folder is removed. A cancel stops after this entry,
    // leaving later ones, so the folder stays and the result is false.
    if (progress) progress(1, 0, 0, 0, 1, &cancel);
    RemoveDirectoryA(sub.c_str());
    return !cancel;
  });
  if (clearAttributes) SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(folder.c_str());
  return existed && !Exists(folder);
}

bool EjectCD(const std::string& path) {
  if (path.empty()) return false;
  const std::string root = Root(path[0]);
  // After uppercasing, anything outside A to Z is refused, as is every drive type other than a
  // CD-ROM.
  if (root[0] < 'A' || root[0] > 'Z' || GetDriveTypeA(root.c_str()) != DRIVE_CDROM) return false;
  // Example: "d:\setup" gives root "D:\" and device "\\.\D:".
  const std::string device = "\\\\.\\" + root.substr(0, 2);
  TFileHandle h(CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  DbgPid() << " EjectCD-2: " << device << " " << static_cast<long long>(reinterpret_cast<intptr_t>(h.Get())) << '\n';
  // When read-write access is refused, the device is opened again for reading only.
  if (!h) {
    h.Reset(CreateFileA(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr));
    DbgPid() << " EjectCD-3: " << device << " " << static_cast<long long>(reinterpret_cast<intptr_t>(h.Get())) << '\n';
  }
  if (!h) return false;
  DWORD ret = 0;
  return DeviceIoControl(h.Get(), IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &ret, nullptr) != FALSE;
}

int64_t HandleFileSize64(void* handle) {
  LARGE_INTEGER size{};
  // -1 on failure. ReadFilePart's offset test then rejects any offset.
  return GetFileSizeEx(static_cast<HANDLE>(handle), &size) ? size.QuadPart : -1;
}

int64_t HandleSeek64(void* handle, int64_t distance, unsigned method) {
  LARGE_INTEGER d{}, now{};
  d.QuadPart = distance;
  return SetFilePointerEx(static_cast<HANDLE>(handle), d, &now, method) ? now.QuadPart : -1;
}

void DeleteMySelf(bool removeFolder) {
  char buf[MAX_PATH + 1];
  const DWORD n = GetTempPathA(MAX_PATH, buf);
  // A return above MAX_PATH is the size the temp path would need, so a path that does not fit is
  // given up.
  if (n == 0 || n > MAX_PATH) return;
  char system[MAX_PATH];
  const UINT s = GetSystemDirectoryA(system, sizeof system);
  // A return of sizeof system or more likewise means the buffer was too small.
  if (s == 0 || s >= sizeof system) return;
  const std::string temp = TrailingBackslash(buf, true);
  const std::string script = temp + kSelfDeleteScriptName;
  const std::string exe = OwnExeName();
  const std::string folder = StripTrailingBackslash(ExtractFilePath(exe));
  // The script is written as one new file with double quotes around each path. Its DEL loop keeps
  // retrying while this process still holds the executable.
  WriteFileData(script, SelfDeleteScript(exe, folder, script, removeFolder, "\""), 0, false, nullptr);
  DbgPid() << " DeleteMySelf: " << exe << '\n';
  // The script runs from the temp folder, never from the folder it removes, through the
  // system's command interpreter by its full path, the script's path quoted.
  TLaunch launch;
  launch.program = TrailingBackslash(system, true) + "cmd.exe";
  launch.params = "/c \"" + script + "\"";
  launch.folder = StripTrailingBackslash(temp);
  StartDetached(launch);
}

bool IsFile(const std::string& path) {
  const DWORD a = Attributes(path);
  // Going through Attributes lets this check work on long paths as well.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(void* handle, const void* data, int64_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD done = 0;
    // WriteFile takes a DWORD count, so each call asks for at most 1 GiB: 2.5 GiB is written as 1
    // GiB, 1 GiB and 0.5 GiB.
    const DWORD ask = static_cast<DWORD>(size > (1 << 30) ? (1 << 30) : size);
    // A write reporting zero bytes fails rather than looping forever.
    if (!WriteFile(handle, p, ask, &done, nullptr) || done == 0) return false;
    p += done;
    size -= done;
  }
  return true;
}

bool SetDosDate(void* handle, uint32_t packed) {
  FILETIME local, utc;
  // The high word is the DOS date and the low word the time, read as local time and converted to
  // UTC.
  if (!DosDateTimeToFileTime(HIWORD(packed), LOWORD(packed), &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  // Sets creation and last-write time. Last access is left as it is.
  return SetFileTime(handle, &utc, nullptr, &utc) != 0;
}

FILE* OpenStdFileWin(const std::string& path, const char* mode) {
  const std::vector<wchar_t> longForm = LongPathForm(path);
  // Short or relative paths go to fopen unchanged. Long ones use the "\\?\" form with the mode
  // widened.
  if (longForm.empty()) return fopen(path.c_str(), mode);
  return _wfopen(longForm.data(), Widen(mode).data());
}

namespace {

// The user's SID as text ("S-1-5-21-..."), empty when it cannot be read.
std::string UserSidText() {
  HANDLE token = nullptr;
  // TKernelHandle closes the token on every return below.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const TKernelHandle hold(token);
  DWORD size = 0;
  // The first call only asks for the size the TokenUser data needs. A size of 0 or above 4096 is
  // rejected.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 4096) return {};
  std::string buf(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return {};
  std::string sid = text;
  // ConvertSidToStringSidA allocates the text with LocalAlloc, so it is freed once it has been
  // copied.
  LocalFree(text);
  return sid;
}

}  // namespace

std::string PrivateFolderSddl() {
  const std::string user = UserSidText();
  // Protected (no inherited entries); full control, inherited by files and folders below.
  return user.empty() ? std::string() : "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
}

bool CreatePrivateFolder(const std::string& folder) {
  const std::string sddl = PrivateFolderSddl();
  if (sddl.empty()) {
    // Gives the caller a reason in GetLastError, as the other failures do.
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const BOOL made = CreateDirectoryA(folder.c_str(), &sa);
  // The error is saved across LocalFree so the caller sees CreateDirectoryA's code, such as
  // ERROR_ALREADY_EXISTS.
  const DWORD error = GetLastError();
  LocalFree(sd);
  SetLastError(error);
  return made != FALSE;
}

bool PlainFoldersOnPath(const std::string& root, const std::string& relative) {
  // Checks each prefix ending before a backslash. "a\b\file" checks root\a and root\a\b, never the
  // last name. A name without a backslash gives true.
  for (size_t cut = relative.find('\\'); cut != std::string::npos; cut = relative.find('\\', cut + 1)) {
    const DWORD a = GetFileAttributesA((root + "\\" + relative.substr(0, cut)).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
  }
  return true;
}
