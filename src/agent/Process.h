// The installed product's process, found by the path of its executable: is it running,
// end it by the method the update description names, and wait until it has gone.
//
// Lookups always compare the whole path (letter case ignored, after the long form of both
// sides): a program of the same file name in another folder is never found, ended or
// waited for. Only a bare file name, looked up without fullPathOnly, matches by name.
#pragma once
#include <cstdint>
#include <string>

// ---- Windows ----

// The path normalised (blanks, quotes) is the executable of a running process.
bool IsProcessRunning(const std::string& path);
// The id of the process running the path, 0 when none: the first process, in top-level
// window order, whose image is the path (a process without top-level windows is not found).
uint32_t FindProcessId(const std::string& path, bool fullPathOnly);
// Whether the id is among the running processes (EnumProcesses).
bool ProcessIdPresent(uint32_t id);
// The full path of the process's executable, empty when it cannot be asked.
std::string ProcessImagePath(uint32_t id);
// Ends the process of the path with exit code 0; true when TerminateProcess succeeded.
// The process is checked again through its own handle, so an id that a new process has
// taken over in between is left alone.
bool TerminateProcessByPath(const std::string& path, bool fullPathOnly);
// Waits, one second at a time with messages dispatched, until the process of the path has
// ended; limitMs 0 waits without limit. True when it has ended (or never ran), false when
// the limit passed first.
bool WaitForProcessEnd(const std::string& path, uint32_t limitMs);
// Ends the product before an update as the method text says, then waits without limit
// (except for "Don't Shut Down"). The box of "Issue a Message Box" takes its text ("s15"
// of [AutoUpdate]) and its looks ([MsgBox]) from the saved update description. True when
// the product is not running afterwards.
bool ShutDownProcess(const std::string& path, const std::string& method,
                     const std::string& savedDescription);

// ---- Portable rules ----

// AskByBox is "Issue a Message Box" (not MessageBox, which windows.h turns into MessageBoxA).
enum class TShutDownMethod { AskByBox, Close, Quit, Terminate, DontShutDown, WaitOnly };
// The five texts of ShutDownMethod, exact and case-sensitive; any other text waits only.
TShutDownMethod ShutDownMethodFromText(const std::string& text);
// Blanks around removed, then one surrounding pair of double quotes; a lone quote gives "".
std::string NormalizeProcessPath(const std::string& path);
// Equal after blanks around are removed and both are upper-cased.
bool SameProcessName(const std::string& a, const std::string& b);
// Whether a running process's image path is the wanted one: a wanted text with a folder
// part must equal the image path as a whole; a bare file name matches the image's file
// name, unless fullPathOnly. Both sides should be in their long form already.
bool ProcessPathMatches(const std::string& wanted, const std::string& image, bool fullPathOnly);
// The question of the message-box method: s15 with every "PROG_NAME" replaced by the file
// name of the path.
std::string ShutDownBoxText(const std::string& s15, const std::string& path);
