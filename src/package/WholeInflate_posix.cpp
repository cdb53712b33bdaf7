#include "package/WholeInflate.h"

// The native build (the builder, its tests and the fuzz targets) streams every entry
// through zlib.
int64_t InflateWhole(const uint8_t*, size_t, uint8_t*, size_t) { return -1; }
