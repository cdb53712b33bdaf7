#include "package/WholeInflate.h"

#include "libdeflate.h"

int64_t InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  // One decompressor for the process: it holds only tables (about 11 KB), no history.
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return -1;
  size_t used = 0, produced = 0;
  if (libdeflate_zlib_decompress_ex(d, in, n, out, cap, &used, &produced) != LIBDEFLATE_SUCCESS || used != n)
    return -1;
  return static_cast<int64_t>(produced);
}
