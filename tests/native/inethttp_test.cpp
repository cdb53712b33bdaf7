/*
 * Tests the pure rules of the HTTP download code. It recognises an HTML error page in a file or in
 * received text and builds the message from it. It normalises addresses, limits their schemes and
 * redirects, and splits a web address into host, port and path. It also names the download and its
 * partial file, sizes chunks, progress steps and reads, packs a file date, and words transfer
 * errors. The file cases write a real file in the temporary folder, so IsHtmlErrorPage and
 * HtmlErrorPageMessage are seen choosing between an existing file and the content passed in.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "net/InetHTTP.h"

namespace {

// The expectations describe two kinds of page, with letter case ignored. One has "<TITLE" followed
// by 404 and then a closing title tag. The other has <HTML> before <HEAD> and any title.
TEST(ErrorPage, Rules) {
  struct Case { const char* text; bool page; };
  const Case cases[] = {
      {"<html>\n<head><title>404 Not Found</title></head>\n<body>", true},  // nginx
      {"<TITLE>Error 404</TITLE>", true},                                  // page A alone
      {"<title>ok</title> 404 </title>", true},                            // 404 after the title tag
      {"<html><head><title>Welcome</title></head>", true},                 // page B: any title
      {"<HTML><HEAD><TITLE>The page cannot be found</TITLE>", true},
      {"<head><html><title>x</title>", false},  // B needs <HTML> before <HEAD>
      {"404 <title>x</title>", false},          // the 404 must come after "<TITLE"
      {"<title>404", false},                    // no closing tag
      {"plain text that says 404 not found", false},
      {"<html><body>404</body></html>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LooksLikeHtmlErrorPage(c.text), c.page);
    // With an empty file name, IsHtmlErrorPage judges the text alone and gives the same answer.
    EXPECT_EQ(IsHtmlErrorPage("", c.text), c.page);
  }
  // Only the first 1000 characters count.
  EXPECT_FALSE(LooksLikeHtmlErrorPage(std::string(995, ' ') + "<title>404</title>"));
  // The 18-character tag starting at 980 ends at 998, inside the first 1000. Starting at 995, it
  // would end at 1013.
  EXPECT_TRUE(LooksLikeHtmlErrorPage(std::string(980, ' ') + "<title>404</title>"));
}

// Every test of this fixture writes the same fixed path in the temporary folder, and TearDown
// removes it after each test.
class ErrorPageFile : public ::testing::Test {
protected:
  void Write(const std::string& text) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_ = (std::filesystem::temp_directory_path() / "melvox_errorpage_test.htm").string();
};

TEST_F(ErrorPageFile, FileWinsOverContentAndMessageTexts) {
  Write("<HTML><HEAD><TITLE>Not here</TITLE></HEAD>Internet Information Services (IIS)");
  // The file exists and looks like an error page, so the plain content passed in does not matter.
  EXPECT_TRUE(IsHtmlErrorPage(path_, "plain"));
  std::string msg;
  // For an error page, the message is the 404 text with the address, and the given fallback text
  // is not used.
  HtmlErrorPageMessage(path_, "", "http://h/setup.exe", "Bad Secret Token!", false, msg);
  EXPECT_EQ(msg, "<B>404 File Not Found...</B><P><P>URL:  http://h/setup.exe.<P><P>Please make sure "
                 "the file is available and access is allowed to this file.");
  // The IIS hint comes from the page itself, also when the page is a file.
  HtmlErrorPageMessage(path_, "", "http://h/setup.exe", "", true, msg);
  EXPECT_NE(msg.find("<P><P>If you are using an IIS webserver you must define appropriate MIME-Types."),
            std::string::npos);

  // The file now exists but is no error page. An existing file is examined instead of the content,
  // so the content's 404 title is ignored.
  Write(std::string(2000, 'x'));
  HtmlErrorPageMessage(path_, "<title>404</title>", "u", "Bad Secret Token!", true, msg);
  EXPECT_EQ(msg, "Bad Secret Token!");  // the file exists: its head counts, not the content
  // No such file: the content is examined.
  std::remove(path_.c_str());
  // Once the file is gone, the content decides.
  EXPECT_TRUE(IsHtmlErrorPage(path_, "<title>404</title>"));
  // The content mentions IIS, but with the hint flag false no hint is added.
  HtmlErrorPageMessage("", "<title>404</title> from IIS", "u", "", false, msg);
  EXPECT_EQ(msg.find("IIS webserver"), std::string::npos);  // hint only when asked
}

TEST(Addresses, SchemesAndPrefix) {
  struct Case { const char* url; const char* scheme; const char* address; bool allowed; };
  const Case cases[] = {
      {"example.com/setup.exe", "", "http://example.com/setup.exe", true},
      {"http://example.com/a", "http", "http://example.com/a", true},
      {"HTTP://example.com/a", "http", "HTTP://example.com/a", true},
      {"https://example.com/a", "https", "https://example.com/a", true},  // not "http://https://"
      {"127.0.0.1:8080/a", "", "http://127.0.0.1:8080/a", true},
      {"example.com/get?u=http://x", "", "http://example.com/get?u=http://x", true},
      {"ftp://example.com/a", "ftp", "ftp://example.com/a", false},
      {"file://C:/x", "file", "file://C:/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlScheme(c.url), c.scheme);
    EXPECT_EQ(DownloadAddress(c.url), c.address);
    EXPECT_EQ(DownloadSchemeAllowed(DownloadAddress(c.url)), c.allowed);
  }
}

// Where the server's redirects may take a request: same scheme and up to https, never down
// to http or away from the web.
TEST(Addresses, RedirectSchemes) {
  struct Case { const char* asked; const char* landed; bool refused; };
  const Case cases[] = {
      {"https://a.example/setup.exe", "https://b.example/x/setup.exe", false},
      {"http://a.example/setup.exe", "http://a.example/other.exe", false},
      {"a.example/setup.exe", "http://a.example/setup.exe", false},  // no scheme: http
      {"http://a.example/setup.exe", "https://a.example/setup.exe", false},
      {"HTTPS://a.example/setup.exe", "https://a.example/setup.exe", false},
      {"https://a.example/setup.exe", "http://a.example/setup.exe", true},
      {"https://a.example/setup.exe", "HTTP://a.example/setup.exe", true},
      {"https://a.example/setup.exe", "ftp://a.example/setup.exe", true},
      {"http://a.example/setup.exe", "file://C:/setup.exe", true},
      {"http://a.example/setup.exe", "a.example/setup.exe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " -> " + c.landed);
    // On the asking side, an address without a scheme counts as http. As a landing place it is
    // refused. Letter case is ignored in schemes, and the refusal text names where the redirect
    // went.
    const std::string error = RedirectSchemeError(c.asked, c.landed);
    EXPECT_EQ(!error.empty(), c.refused) << error;
    if (c.refused) EXPECT_NE(error.find(c.landed), std::string::npos) << error;
  }
  EXPECT_EQ(RedirectSchemeError("https://a.example/s", "http://a.example/s"),
            "redirected from https to http (http://a.example/s), refused");
}

TEST(Addresses, SplitWebAddress) {
  // The default port is 80 for http, the brackets around an IPv6 host are dropped, and an empty
  // path becomes "/". A port of 0, above 65535 or holding a non-digit is refused, as are an empty
  // host and a non-web scheme.
  struct Case { const char* url; bool ok; bool secure; const char* host; int port; const char* path; };
  const Case cases[] = {
      {"example.com/dir/setup.exe", true, false, "example.com", 80, "/dir/setup.exe"},
      {"http://example.com", true, false, "example.com", 80, "/"},
      {"https://example.com:8443/a?b", true, true, "example.com", 8443, "/a?b"},
      {"http://[::1]:8080/x", true, false, "::1", 8080, "/x"},
      {"http://[::1]/x", true, false, "::1", 80, "/x"},
      {"http://h:0/x", false, false, "", 0, ""},
      {"http://h:99999/x", false, false, "", 0, ""},
      {"http://h:8a/x", false, false, "", 0, ""},
      {"http:///x", false, false, "", 0, ""},
      {"ftp://h/x", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TUrlParts p;
    ASSERT_EQ(SplitWebAddress(c.url, p), c.ok);
    // A refused address leaves no parts to check.
    if (!c.ok) continue;
    EXPECT_EQ(p.secure, c.secure);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
  }
}

TEST(Transfer, NamesAndSizes) {
  // The name is everything after the last slash, query included.
  EXPECT_EQ(TransferFileName("http://h/d/setup.exe"), "setup.exe");
  EXPECT_EQ(TransferFileName("h/setup.exe?x=1"), "setup.exe?x=1");
  EXPECT_EQ(TransferFileName("setup.exe"), "setup.exe");

  EXPECT_EQ(PartialFileName("C:\\t\\setup.exe", 1000, 0), "C:\\t\\setup.exe.1000");
  // The suffix is the 32-bit sum of the two numbers: 0xFFFFFFFF + 2 wraps to 1, and 10 +
  // 0x5A8C6000 gives 1519149066.
  EXPECT_EQ(PartialFileName("s", 0xFFFFFFFFu, 2), "s.1");  // the 32-bit sum wraps
  EXPECT_EQ(PartialFileName("s", 10, 0x5A8C6000u), "s.1519149066");

  struct Partial { const char* name; bool partial; };
  // A partial file is the exact target name, a dot and digits only, with letter case ignored.
  const Partial partials[] = {
      {"setup.exe.123", true}, {"SETUP.EXE.4294967295", true}, {"setup.exe", false},
      {"setup.exe.", false},   {"setup.exe.bak", false},       {"setup.exe.12a", false},
      {"setup.exe1.12", false}, {"setup.ex.12", false},
  };
  for (const auto& c : partials) EXPECT_EQ(IsPartialFileNameOf("setup.exe", c.name), c.partial) << c.name;

  // Chunk: a tenth of the length, 1 to 8192. Step: the chunk, or a 100th of a large file.
  struct Chunk { uint32_t length; uint32_t chunk; uint32_t step; int64_t maximum; };
  // Traced: 500 bytes give chunks of 50 and a progress maximum of 500 / 50 + 1 = 11. At 81921
  // bytes, 11 steps of 8192 are needed, so the maximum is 12. At 819201 a hundredth rounds up to
  // 8193, larger than the chunk, which gives 100 steps and a maximum of 101. A length under 10
  // still gets chunks of 1.
  const Chunk chunks[] = {
      {500, 50, 50, 11},  // a 500-byte file: chunks of 50, ten steps
      {1, 1, 1, 2},       {9, 1, 1, 10},         {10, 1, 1, 11},
      {81920, 8192, 8192, 11}, {81921, 8192, 8192, 12},
      {819200, 8192, 8192, 101},             // where a 100th becomes larger than a chunk
      {819201, 8192, 8193, 101},
      {52428800, 8192, 524288, 101},         // 50 MB
      {kUnknownLength, 8192, kReadBufferSize, 16385},
  };
  for (const auto& c : chunks) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(DownloadChunkSize(c.length), c.chunk);
    EXPECT_EQ(ProgressStepSize(c.length, c.chunk), c.step);
    EXPECT_EQ(DownloadProgressMaximum(c.length, c.step), c.maximum);
  }

  struct Read { uint32_t last; uint32_t elapsed; uint32_t next; };
  // A read that took under 20 doubles the next read, and one taking 20 to 100 keeps its size. A
  // slower one (101 here) halves it, but never below the chunk and never above kReadBufferSize.
  const Read reads[] = {
      {8192, 0, 16384},        {8192, 19, 16384},    {8192, 20, 8192},   {8192, 100, 8192},
      {65536, 101, 32768},     {8192, 500, 8192},    // never below the chunk
      {131072, 5, kReadBufferSize}, {kReadBufferSize, 0, kReadBufferSize},
      {200000, 0, kReadBufferSize},
  };
  for (const auto& c : reads) EXPECT_EQ(NextReadSize(c.last, 8192, c.elapsed), c.next) << c.last << " " << c.elapsed;
  EXPECT_EQ(NextReadSize(50, 50, 1000), 50u);
  // The chunk sets the floor: 50 stays 50 when the read was slow and doubles to 100 when it was
  // fast.
  EXPECT_EQ(NextReadSize(50, 50, 0), 100u);

  // Packed in the DOS date form. The date half holds the year minus 1980 from bit 9, the month
  // from bit 5, and the day. The time half holds the hours from bit 11, the minutes from bit 5,
  // and the seconds halved, so 58 is stored as 29.
  EXPECT_EQ(PackFileDate(2026, 12, 12, 18, 30, 58), ((46u << 9 | 12 << 5 | 12) << 16) | (18 << 11 | 30 << 5 | 29));
  // A year before 1980 gives 0.
  EXPECT_EQ(PackFileDate(1979, 12, 31, 0, 0, 0), 0u);
}

TEST(Transfer, ErrorTexts) {
  const std::string url = "http://h/setup.exe";
  EXPECT_EQ(HttpStatusError(200, "OK", url, "setup.exe"), "");
  EXPECT_EQ(HttpStatusError(206, "", url, "setup.exe"), "");
  EXPECT_EQ(HttpStatusError(0, "", url, "setup.exe"), "");  // no status known (not HTTP)
  // 404 and 410 both read as a missing file. Other failures give the code and any reason text.
  EXPECT_EQ(HttpStatusError(404, "Not Found", url, "setup.exe"), url + " --- File Not Found !");
  EXPECT_EQ(HttpStatusError(410, "Gone", url, "setup.exe"), url + " --- File Not Found !");
  EXPECT_EQ(HttpStatusError(500, "Internal Server Error", url, "setup.exe"),
            "setup.exe --- Error downloading file (HTTP 500 Internal Server Error)");
  EXPECT_EQ(HttpStatusError(403, "", url, "setup.exe"), "setup.exe --- Error downloading file (HTTP 403)");

  EXPECT_EQ(IncompleteTransferReason(10, 10), "");
  // With the length unknown, no transfer can be called short.
  EXPECT_EQ(IncompleteTransferReason(kUnknownLength, 5), "");
  EXPECT_EQ(IncompleteTransferReason(10, 5), "connection closed after 5 of 10 bytes");
  // Known error codes get words followed by the number, while other codes give only the number.
  EXPECT_EQ(TransferErrorText(12045), "the server's certificate comes from an unknown authority, error 12045");
  EXPECT_EQ(TransferErrorText(10060), "the server did not answer in time, error 10060");
  EXPECT_EQ(TransferErrorText(5), "error 5");
  EXPECT_EQ(ReadErrorText("a.exe", ""), "a.exe --- Error downloading file");
  EXPECT_EQ(ReadErrorText("a.exe", "why"), "a.exe --- Error downloading file (why)");
}

}  // namespace
