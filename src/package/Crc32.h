// CRC-32 (the zlib and ZIP polynomial) of the data of stored entries, checked as they are
// written. Half of a typical payload is media or archives that are stored as they are,
// and for those the CRC is the only work besides reading and writing: on processors with
// carry-less multiplication (PCLMULQDQ, every x86 since about 2010) it folds 64 bytes a
// step, several times the speed of zlib's table-driven crc32(); elsewhere it is zlib's.
#pragma once
#include <cstddef>
#include <cstdint>

// The CRC-32 of n bytes at p continued from crc (0 to start), as zlib's crc32() gives it.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);
// The same, always without the fast path (the reference the fast path is tested against).
uint32_t Crc32Plain(uint32_t crc, const uint8_t* p, size_t n);
// Whether this processor takes the fast path.
bool Crc32Folds();
