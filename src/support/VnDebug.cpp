/*
 * Buffers the debug stream and hands each full or line-ended piece to a sink function that tests
 * can replace. The default sink passes the build's output mode to DeliverDebugPiece. Also
 * implements the portable rules behind the agent log: line-end normalisation, the log path beside
 * an executable, the line format, and appending text to a file. On non-Windows builds it supplies
 * the process id and a delivery that writes only to the debug file.
 */
#include "support/VnDebug.h"

#include <cstdio>
#include <cstring>

namespace {

void PlatformSink(const char* text, size_t length) { DeliverDebugPiece(text, length, kDebugOutputMode); }

// The sink is read on every flush, so a change through SetDebugSink applies from the next piece
// on.
DebugSink g_sink = PlatformSink;

}  // namespace

// A null pointer writes nothing.
TDebugStream& TDebugStream::operator<<(const char* s) { return s ? Write(s, std::strlen(s)) : *this; }

TDebugStream& TDebugStream::operator<<(long long v) {
  // 24 characters hold any 64-bit value with its sign and the terminator.
  char t[24];
  std::snprintf(t, sizeof t, "%lld", static_cast<long long>(v));
  return *this << t;
}

TDebugStream& TDebugStream::operator<<(unsigned long long v) {
  char t[24];
  std::snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(v));
  return *this << t;
}

TDebugStream& TDebugStream::Write(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // A full buffer is sent before the next character goes in. A '\n' is stored first, so it ends
    // its own piece. For example, 130 characters without a line end send one piece of 128 and keep
    // 2.
    if (used_ == kDebugBufferSize) Flush();
    buf_[used_++] = s[i];
    if (s[i] == '\n') Flush();
  }
  return *this;
}

void TDebugStream::Flush() {
  // An empty buffer sends nothing, so line ends and the destructor never deliver empty pieces.
  if (used_ == 0) return;
  size_t n = used_;
  used_ = 0;
  g_sink(buf_, n);
}

// Created on first use, closed (and its rest delivered) at process end.
TDebugStream& Dbg() {
  static TDebugStream s;
  return s;
}

TDebugStream& DbgPid() { return Dbg() << CurrentProcessId(); }

DebugSink SetDebugSink(DebugSink sink) {
  Dbg();  // the stream exists before the first sink change
  DebugSink old = g_sink;
  // A null sink restores the platform sink. The old sink is returned so that a test can put it
  // back.
  g_sink = sink ? sink : PlatformSink;
  return old;
}

std::string DebugFileName() { return "C:\\ProgramData\\_vndebug.txt"; }

void TraceException(const std::string& function, const std::string& detail, const std::string& message) {
  // With an empty detail, no separator is written, so ("Open", "", "denied") gives " --- Open()
  // --- denied".
  std::string d = detail.empty() ? detail : " --- " + detail;
  Dbg() << " --- " << function << "()" << d << " --- " << message << '\n';
}

// Each CR LF, lone CR and lone LF becomes one CR LF.
std::string NormalizeCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // A CR followed by LF is consumed as one line end, so "a\r\rb\n" becomes "a\r\n\r\nb\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// D:\Pkg\setup.exe -> D:\Pkg\X_setup.log; D:\Pkg\X_setup.exe -> the same file.
std::string AgentLogPathFor(const std::string& exePath) {
  size_t cut = exePath.find_last_of("\\/");
  std::string dir = cut == std::string::npos ? std::string() : exePath.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? exePath : exePath.substr(cut + 1);
  // The prefix is added only once, which is why an already prefixed name maps to the same file.
  if (name.compare(0, 2, "X_") != 0) name = "X_" + name;
  size_t dot = name.find_last_of('.');
  // Only the file name is searched for the dot, so a dot in a folder name is kept. A name without
  // a dot, such as "tool", gives "X_tool.log".
  if (dot != std::string::npos) name.erase(dot);
  return dir + name + ".log";
}

std::string FormatAgentLogLine(const std::string& timeText, unsigned long threadId,
                               const std::string& tag, const std::string& message) {
  char tid[32];
  // The thread id is right-aligned in five columns, so 42 gives "   42". The tag follows it with
  // no space between.
  std::snprintf(tid, sizeof tid, "%5lu", threadId);
  return timeText + " " + tid + tag + message + "\r\n";
}

bool AppendText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  size_t n = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), f);
  // Empty text writes nothing but still creates the file. The result is true only when the close
  // succeeds and every byte was written.
  bool ok = std::fclose(f) == 0 && n == text.size();
  return ok;
}

#ifndef _WIN32
#include <unistd.h>
unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }
// Natively there is no viewer window; the file modes write to the named file.
void DeliverDebugPiece(const char* text, size_t length, int mode) {
  // Modes 0 and 3 or above deliver nothing here.
  if (mode == 1 || mode == 2) AppendText(DebugFileName(), NormalizeCrLf(std::string(text, length)));
}
#endif
