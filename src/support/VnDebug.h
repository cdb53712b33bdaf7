// The two trace channels: the debug stream (delivered in pieces of at most 128
// characters to a debug-viewer window, and to a debug file in the file build modes) and
// the agent log (one time-stamped line per call, in a file beside the executable).
// Neither ever reports an error or changes the program's course.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Build-time output mode: 0 viewer only, 1 debug file only, 2 both, 3+ nothing.
#ifndef MELVOX_DEBUG_OUTPUT_MODE
#define MELVOX_DEBUG_OUTPUT_MODE 0
#endif
constexpr int kDebugOutputMode = MELVOX_DEBUG_OUTPUT_MODE;
constexpr unsigned kDebugMessageTag = 1;
constexpr size_t kDebugBufferSize = 128;
constexpr const char* kDebugViewerClass = ".VnDebug.";
constexpr const char* kDebugViewerMessage = ".Vn_DebugMsg.";

// The debug stream: a text stream with a 128-character buffer; a full buffer and every
// line end ('\n') deliver what is buffered as one piece. Kept free of <iostream>, whose
// locale machinery would triple the stub's size.
class TDebugStream {
public:
  TDebugStream& operator<<(const std::string& s) { return Write(s.data(), s.size()); }
  TDebugStream& operator<<(const char* s);
  TDebugStream& operator<<(char c) { return Write(&c, 1); }
  TDebugStream& operator<<(bool b) { return *this << (b ? "TRUE" : "FALSE"); }
  TDebugStream& operator<<(long long v);
  TDebugStream& operator<<(unsigned long long v);
  TDebugStream& operator<<(int v) { return *this << static_cast<long long>(v); }
  TDebugStream& operator<<(long v) { return *this << static_cast<long long>(v); }
  TDebugStream& operator<<(unsigned v) { return *this << static_cast<unsigned long long>(v); }
  TDebugStream& operator<<(unsigned long v) { return *this << static_cast<unsigned long long>(v); }
  TDebugStream& Write(const char* s, size_t n);
  void Flush();
  ~TDebugStream() { Flush(); }

private:
  char buf_[kDebugBufferSize];
  size_t used_ = 0;
};

TDebugStream& Dbg();
// Writes the process id (decimal) to the debug stream and returns it, to begin a traced line.
TDebugStream& DbgPid();
unsigned long CurrentProcessId();

// One piece of the stream, as the sink receives it. Replaceable for tests.
using DebugSink = void (*)(const char* text, size_t length);
DebugSink SetDebugSink(DebugSink sink);
// The shipped sink: file and/or viewer window by mode.
void DeliverDebugPiece(const char* text, size_t length, int mode);

std::string DebugFileName();
// " --- %s()%s --- %s" on one line of the debug stream.
void TraceException(const std::string& function, const std::string& detail, const std::string& message);

// Agent log.
void AgentLog(const std::string& message);
void SetAgentLogTag(const std::string& tag);
std::string AgentLogFileName();
void SetAgentLogEnabled(bool enabled);
bool AgentLogEnabled();

// Portable rules behind the channels.
std::string NormalizeCrLf(const std::string& text);
std::string AgentLogPathFor(const std::string& exePath);
std::string FormatAgentLogLine(const std::string& timeText, unsigned long threadId,
                               const std::string& tag, const std::string& message);
// Appends the text to the file, creating it; true when every byte was written.
bool AppendText(const std::string& path, const std::string& text);
