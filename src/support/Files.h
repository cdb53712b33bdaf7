// Files, folders and drives: free space, whole and partial reads and writes, deletion by
// mask and of whole trees, searches over trees and drives, the CD eject, and the
// self-deletion of the running executable.
// Paths are ANSI with "\" separators. Nothing here reports an error text: reads give
// empty text, writes false, searches an empty path.
#pragma once
#include <cstdint>
#include <string>

#include "support/Progress.h"

// ---- Windows ----
bool IsFile(const std::string& path);    // an existing file, not a folder
bool IsFolder(const std::string& path);  // an existing folder
// Writes every byte to an open file handle, in as many calls as it takes; false on a
// failed or short write.
bool WriteAll(void* handle, const void* data, int64_t size);
// Sets the creation and last-write time of an open file from a packed DOS date and time
// (local time).
bool SetDosDate(void* handle, uint32_t packed);
// Free bytes available to the user on the disk of the path; 0 on failure.
double DiskFreeBytes(const std::string& path);
// Size from the directory entry (any attributes); 0 when the file does not exist.
int64_t FileSizeByName(const std::string& path);
// Up to maxLength bytes (0: all) from the offset. False and empty text when the file is
// missing, the offset lies outside it, or fewer bytes than expected could be read.
bool ReadFilePart(const std::string& path, int64_t maxLength, std::string& out, int64_t offset);
// Writes (or appends) the data; a progress procedure, or data above 1 MB, writes it in
// blocks (WriteBlockSize) and calls the procedure before the first and after each block
// with a bool cancel flag in its text slot. fileDate: packed DOS date and time, 0 leaves
// the file's date. True when every byte was written.
bool WriteFileData(const std::string& path, const std::string& data, uint32_t fileDate,
                   bool append, TProgressProc progress);
bool AppendFileData(const std::string& path, const std::string& data, uint32_t fileDate);
// Writes a new file at to (replacing one there): the first length bytes of from, read in
// pieces so that a file of any size passes, then the bytes of after. False, and nothing
// left at to, when from is shorter or either side fails.
bool CopyFileStart(const std::string& from, int64_t length, const std::string& to, const std::string& after);
// The agent copy's writer, for every kind of it: CopyFileStart, and the copy takes
// from's last-write time; a failure is traced and leaves nothing at to.
bool WriteAgentFile(const std::string& from, int64_t length, const std::string& to, const std::string& after);
// Deletes the ordinary files matching a mask with its folder ("C:\x\*.tmp"); read-only,
// hidden and system files too when clearAttributes. True when at least one matched.
bool DeleteFiles(const std::string& mask, bool clearAttributes);
// Creates one folder (its parent must exist) that only the user, the administrators and
// the system may open, nothing inherited from the parent; false when it could not be made
// (ERROR_ALREADY_EXISTS when anything of that name is there).
bool CreatePrivateFolder(const std::string& folder);
// That folder's access list as SDDL text; empty when the user's SID cannot be read.
std::string PrivateFolderSddl();
// Deletes a folder with everything below it. The progress procedure is called with
// event 1 after each sub-folder and may cancel. Links (junctions) below the folder are
// removed, never followed; a folder that is itself a link is removed as a link. True when the folder existed and is gone.
bool DeleteDirTree(const std::string& folder, bool clearAttributes, TProgressProc progress);
// Whether every folder between root and the relative name ("a\b\file") exists and is a
// plain folder, no link or junction: a write or delete there stays inside root.
bool PlainFoldersOnPath(const std::string& root, const std::string& relative);


// Ejects the CD-ROM drive of the path; false for any other drive or failure.
bool EjectCD(const std::string& path);

// Opens a file for reading so that, while the handle is open, nobody can write, rename,
// replace or delete it: what a run checked is what it extracts. A link or a folder under
// the name is refused. INVALID_HANDLE_VALUE when the file cannot be held.
void* HoldFileUnchanged(const std::string& path);

// 64-bit size and position of an open file handle.
int64_t HandleFileSize64(void* handle);
// method: FILE_BEGIN, FILE_CURRENT or FILE_END. The new position, -1 on failure.
int64_t HandleSeek64(void* handle, int64_t distance, unsigned method);

// Removes the running executable (and its folder when asked) after the process ends,
// through a batch script that retries until the file is free.
void DeleteMySelf(bool removeFolder);

// ---- Portable rules ----
// The folder whose disk DiskFreeBytes asks about: "/" turned to "\", a path of fewer
// than three characters as its drive root, else cut before the first "\" at or after
// the fourth character ("C:/Temp/x" -> "C:\Temp").
std::string DiskFreeQueryFolder(const std::string& path);
// Block size of a written file: a tenth of it, at most 1 MB, and min(1024, size) when
// that tenth is 1024 or less.
int64_t WriteBlockSize(int64_t size);
constexpr int64_t kWriteInOneAtMost = 1048576;
// The self-deletion batch script (CR LF lines): retry DEL until the executable is gone,
// then RD the folder (when asked) and DEL the script itself.
std::string SelfDeleteScript(const std::string& exe, const std::string& folder,
                             const std::string& script, bool removeFolder,
                             const std::string& quote);
constexpr char kSelfDeleteScriptName[] = "_DEL_ME_.BAT";
