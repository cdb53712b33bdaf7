// The whole-stream inflate the stub takes for entries it holds whole: it gives exactly
// what zlib gives, and declines (so that zlib inflates the same bytes and names the
// fault) whatever it cannot do whole and exactly: output larger than its buffer, a damaged
// or cut stream, bytes after the stream's end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "package/WholeInflate.h"

namespace {

std::vector<uint8_t> Deflate(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
            Z_OK);
  out.resize(n);
  return out;
}

std::string Text(size_t n) {
  std::string s;
  for (unsigned i = 0; s.size() < n; ++i) s += "|entry" + std::to_string(i * 2654435761u % 1000) + ".txt|";
  s.resize(n);
  return s;
}

TEST(WholeInflate, GivesWhatWasDeflated) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{70000}, size_t{3} << 20}) {
    const std::string data = Text(n);
    const std::vector<uint8_t> z = Deflate(data);
    std::vector<uint8_t> out(kWholeInflateOut);
    const int64_t got = InflateWhole(z.data(), z.size(), out.data(), out.size());
    ASSERT_EQ(got, static_cast<int64_t>(n)) << n;
    EXPECT_EQ(std::string(out.begin(), out.begin() + got), data) << n;
  }
}

TEST(WholeInflate, DeclinesWhatItCannotDoWholeAndExactly) {
  const std::string data = Text(200000);
  const std::vector<uint8_t> z = Deflate(data);
  std::vector<uint8_t> damaged = z;
  damaged[damaged.size() / 2] ^= 0xFF;
  std::vector<uint8_t> wrongCheck = z;
  wrongCheck.back() ^= 1;  // the Adler-32 at the end
  std::vector<uint8_t> trailing = z;
  trailing.push_back(0);
  const std::vector<uint8_t> cut(z.begin(), z.end() - 10);
  const struct {
    const char* what;
    const std::vector<uint8_t>& stream;
    size_t cap;
  } cases[] = {
      {"output larger than the buffer", z, data.size() - 1},
      {"a damaged stream", damaged, kWholeInflateOut},
      {"a wrong Adler-32", wrongCheck, kWholeInflateOut},
      {"bytes after the end of the stream", trailing, kWholeInflateOut},
      {"a stream cut short", cut, kWholeInflateOut},
  };
  std::vector<uint8_t> out(kWholeInflateOut);
  for (const auto& c : cases)
    EXPECT_EQ(InflateWhole(c.stream.data(), c.stream.size(), out.data(), c.cap), -1) << c.what;
  // The exact size fits.
  EXPECT_EQ(InflateWhole(z.data(), z.size(), out.data(), data.size()), static_cast<int64_t>(data.size()));
}

}  // namespace
