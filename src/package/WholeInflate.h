// Inflates a whole zlib stream that is already in memory, about twice as fast as zlib's
// streaming inflate in the stub (libdeflate's decompressor, built in from source: Debian
// has none for mingw). Extraction takes it for entries small enough to hold whole, which
// is most files of most packages; larger entries stream through zlib with a fixed memory
// ceiling. It only ever speeds up: when it declines, zlib inflates the same bytes and
// names any fault in the stream.
#pragma once
#include <cstddef>
#include <cstdint>

// Compressed entries up to this size are read whole, and inflated whole when their data
// fits kWholeInflateOut; the two buffers are made at the first such entry, and never
// for a package of large files only.
constexpr size_t kWholeInflateIn = 3 << 20;
constexpr size_t kWholeInflateOut = 6 << 20;

// Inflates the zlib stream of exactly n bytes at in into out (cap bytes); the inflated
// size, or -1 when it does not fit, the stream is damaged, it ends before n bytes, or
// this build has no whole-stream inflater.
int64_t InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
