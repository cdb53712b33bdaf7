// HTTP transfers through the system's WinINet: a connectivity test, a size query and a
// chunked download into a file or into memory, with progress, a user abort and the
// recognition of an HTML error page delivered in place of the file.
#pragma once
#include <cstdint>
#include <string>

class TProgBar;

// ---- Windows ----
// Whether the system reports a connection; when not, reason holds the system's text.
bool InternetConnected(std::string& reason);
// The content length of url, -1 when unknown or when the url cannot be opened.
int32_t HTTP_GetFileSize(const std::string& url);
// Downloads url into targetFile, or appends it to content when targetFile is empty.
// error is empty on success. parentWindow (a window handle, 0 for none) is shown when
// the transfer begins. reporter may be null.
void HTTP_DownloadFile_Incremental(uintptr_t parentWindow, const std::string& url,
                                   const std::string& targetFile, const std::string& userName,
                                   const std::string& password, std::string& content,
                                   TProgBar* reporter, std::string& error);
// The same without credentials: what the internet setup and the agent call.
void DownloadFile(uintptr_t parentWindow, const std::string& url, const std::string& targetFile,
                  std::string& content, TProgBar* reporter, std::string& error);
// Frees the library after the last transfer.
void UnloadWinInet();

// The process-wide download-abort flag: set when the user closes the main window,
// cleared by a caller before it starts a download; the loop reads it after each chunk.
void SetDownloadAbort(bool on);
bool DownloadAbortRequested();

// ---- Portable rules ----
// Whether the first 1000 bytes of the file (when fileName names an existing file) or of
// content look like an HTML error page.
bool IsHtmlErrorPage(const std::string& fileName, const std::string& content);
// The "404 File Not Found" markup message for an error page (with the IIS hint when asked
// and "IIS" occurs in content), else fallback.
void HtmlErrorPageMessage(const std::string& fileName, const std::string& content,
                          const std::string& url, const std::string& fallback, bool iisHint,
                          std::string& message);
