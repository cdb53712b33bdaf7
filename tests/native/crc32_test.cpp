// The CRC-32 of stored entries: the folding path against zlib's crc32() for lengths
// around its 64- and 16-byte steps, at odd addresses, and continued across pieces the
// way the extraction feeds it (any split of the data gives the CRC of the whole).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "package/Crc32.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rnd(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rnd());
  return v;
}

TEST(Crc32, KnownValues) {
  const std::string nine = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(nine.data()), nine.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  // 64 bytes and more take the folding path where the processor has it.
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), 0xC71C0011u);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Crc32, FoldsOnThisProcessor) {
  // Otherwise the comparisons below would compare zlib with itself.
  EXPECT_TRUE(Crc32Folds());
}
#endif

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> data = Bytes((1 << 20) + 80, 24);
  const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 255, 1000, 4103, 65536, 1 << 20};
  for (size_t offset : {0, 1, 3, 8, 13}) {
    for (size_t n : lengths) {
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(Crc32(start, data.data() + offset, n), Crc32Plain(start, data.data() + offset, n))
            << "offset " << offset << ", length " << n << ", start " << start;
      }
    }
  }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
  const std::vector<uint8_t> data = Bytes(300000, 7);
  const uint32_t whole = Crc32Plain(0, data.data(), data.size());
  for (size_t piece : {1, 63, 64, 100, 4096, 65537, 262144}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      crc = Crc32(crc, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, whole) << "pieces of " << piece;
  }
}

}  // namespace
