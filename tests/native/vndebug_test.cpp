/*
 * The debug output helpers are checked here: a stream that hands its text to a swappable sink
 * function in pieces, the layout of exception trace lines, line-end conversion to CR LF, and the
 * agent log's file name and line layout. The stream tests install Collect as the sink, so every
 * delivered piece lands in g_pieces for comparison. The sink is reset afterwards, so later output
 * does not fill g_pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VnDebug.h"

namespace {

// The tests share this store, and each clears it after installing the sink.
std::vector<std::string> g_pieces;
void Collect(const char* text, size_t n) { g_pieces.emplace_back(text, n); }

TEST(DebugStream, DeliversPiecesOf128AndFlushesAtLineEnd) {
  DebugSink old = SetDebugSink(Collect);
  g_pieces.clear();
  // 301 characters give two full pieces of 128, then the remaining 44 a's with the line end, sent
  // at the newline.
  Dbg() << std::string(300, 'a') << '\n';
  // A bool is written as TRUE, and a number as decimal text.
  Dbg() << "x" << 42 << true << '\n';
  // Without a line end the text stays buffered across Dbg() objects and is not yet delivered,
  // which is why only four pieces arrive.
  Dbg() << "no line end yet";
  // The sink found at the start is put back unless it was Collect itself.
  SetDebugSink(old == Collect ? nullptr : old);
  ASSERT_EQ(g_pieces.size(), 4u);
  EXPECT_EQ(g_pieces[0].size(), 128u);
  EXPECT_EQ(g_pieces[1].size(), 128u);
  EXPECT_EQ(g_pieces[2], std::string(44, 'a') + "\n");
  EXPECT_EQ(g_pieces[3], "x42TRUE\n");
  SetDebugSink(Collect);
  g_pieces.clear();
  Dbg().Flush();  // the rest arrives at the next flush
  SetDebugSink(nullptr);
  ASSERT_EQ(g_pieces.size(), 1u);
  EXPECT_EQ(g_pieces[0], "no line end yet");
}

TEST(DebugStream, TraceExceptionLine) {
  SetDebugSink(Collect);
  g_pieces.clear();
  // An empty detail drops its " --- " section. The location always gets "()" appended, even when
  // it already ends in "()".
  TraceException("Utils.GetExeVersion()", "", "boom");
  TraceException("YieldX", "detail", "bad");
  SetDebugSink(nullptr);
  ASSERT_EQ(g_pieces.size(), 2u);
  EXPECT_EQ(g_pieces[0], " --- Utils.GetExeVersion()() --- boom\n");
  EXPECT_EQ(g_pieces[1], " --- YieldX() --- detail --- bad\n");
}

TEST(DebugStream, NormalizeCrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"a\rb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"}, {"\r\r\n", "\r\n\r\n"}, {"plain", "plain"}, {"", ""},
  };
  // A lone LF or a lone CR each become CR LF, and an existing CR LF is kept, so "\r\r\n" yields
  // two line ends.
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeCrLf(in), out) << in;
}

TEST(AgentLog, PathRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\Pkg\\setup.exe", "D:\\Pkg\\X_setup.log"},
      {"D:\\Pkg\\X_setup.exe", "D:\\Pkg\\X_setup.log"},
      {"D:\\Pkg\\x_setup.exe", "D:\\Pkg\\X_x_setup.log"},  // the prefix test minds case
      {"C:\\a.b\\Agent", "C:\\a.b\\X_Agent.log"},
      {"C:\\dir\\my.app.exe", "C:\\dir\\X_my.app.log"},
  };
  // The log sits beside the executable, with the last extension replaced by .log and "X_" put in
  // front. The prefix is not added again when the name already starts with exactly "X_".
  for (const auto& [exe, log] : cases) EXPECT_EQ(AgentLogPathFor(exe), log) << exe;
}

TEST(AgentLog, LineLayout) {
  // The line is the stamp, then one blank and the number right-aligned in five places, then the
  // mark, the text and CR LF. 812 gets two padding blanks, while 1234567 overruns the field and
  // keeps only the single blank.
  EXPECT_EQ(FormatAgentLogLine("12/03/26 09:05:07", 812, "   ", "hello"),
            "12/03/26 09:05:07   812   hello\r\n");
  EXPECT_EQ(FormatAgentLogLine("12/03/26 09:05:07", 1234567, " X ", ""),
            "12/03/26 09:05:07 1234567 X \r\n");
}

}  // namespace
