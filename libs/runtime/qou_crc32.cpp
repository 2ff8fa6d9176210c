// CRC-32 engines. Every engine works on the running register (the complement of the CRC
// so far); qouCrc32 complements on the way in and out.
#include "libs/runtime/qou_crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QOU_CRC32_CARRY_LESS 1
#endif

namespace {

constexpr u32 kPolynomial = 0xEDB88320u;

// kSlices[0] is the classic byte table; kSlices[k][b] is the register contribution of
// byte b followed by k zero bytes, so sixteen lookups consume sixteen bytes at once.
using SliceTables = std::array<std::array<u32, 256>, 16>;

constexpr SliceTables makeSliceTables() {
  SliceTables tables{};
  for (u32 b = 0; b < 256; ++b) {
    u32 c = b;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    }
    tables[0][b] = c;
  }
  for (u32 k = 1; k < 16; ++k) {
    for (u32 b = 0; b < 256; ++b) {
      u32 previous = tables[k - 1][b];
      tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr SliceTables kSlices = makeSliceTables();

constexpr std::array<u32, 16> makeNibbleTable() {
  std::array<u32, 16> table{};
  for (u32 n = 0; n < 16; ++n) {
    u32 c = n;
    for (int bit = 0; bit < 4; ++bit) {
      c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<u32, 16> kNibbles = makeNibbleTable();

u32 load32(const u8* p) {
  u32 value;
  std::memcpy(&value, p, 4);
  return value;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sliced CRC loads words little-endian");

u32 bytewiseUpdate(u32 reg, const u8* p, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    reg = (reg >> 8) ^ kSlices[0][(reg ^ p[i]) & 0xFF];
  }
  return reg;
}

u32 slice4(u32 word, u32 first) {
  return kSlices[first + 3][word & 0xFF] ^ kSlices[first + 2][(word >> 8) & 0xFF] ^
         kSlices[first + 1][(word >> 16) & 0xFF] ^ kSlices[first][word >> 24];
}

u32 slicedUpdate(u32 reg, const u8* p, u32 n) {
  while (n >= 16) {
    reg = slice4(load32(p) ^ reg, 12) ^ slice4(load32(p + 4), 8) ^ slice4(load32(p + 8), 4) ^
          slice4(load32(p + 12), 0);
    p += 16;
    n -= 16;
  }
  return bytewiseUpdate(reg, p, n);
}

#ifdef QOU_CRC32_CARRY_LESS

// Folding constants of the reflected polynomial for the carry-less multiply method:
// x^(4*128+32), x^(4*128-32) mod P for the four-lane fold, x^(128+32), x^(128-32) mod P
// for the one-lane fold, x^64 mod P for the last 64 bits, then P itself and the Barrett
// quotient floor(x^64 / P), all bit-reflected and shifted left by one.
constexpr u64 kFold4Low = 0x154442bd4ull;
constexpr u64 kFold4High = 0x1c6e41596ull;
constexpr u64 kFold1Low = 0x1751997d0ull;
constexpr u64 kFold1High = 0x0ccaa009eull;
constexpr u64 kFold64 = 0x163cd6124ull;
constexpr u64 kBarrettPoly = 0x1db710641ull;
constexpr u64 kBarrettQuotient = 0x1f7011641ull;

// Folds acc forward over 128 bits and adds the next block.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i constants,
                                                              __m128i next) {
  __m128i low = _mm_clmulepi64_si128(acc, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(acc, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load128(const u8* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Consumes the whole 16-byte blocks of n (n at least 64) and returns the register.
__attribute__((target("pclmul,sse4.1"))) u32 carryLessBlocks(u32 reg, const u8* p, u32 n) {
  __m128i lane1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i lane2 = load128(p + 16);
  __m128i lane3 = load128(p + 32);
  __m128i lane4 = load128(p + 48);
  p += 64;
  n -= 64;

  const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
  while (n >= 64) {
    lane1 = fold(lane1, fold4, load128(p));
    lane2 = fold(lane2, fold4, load128(p + 16));
    lane3 = fold(lane3, fold4, load128(p + 32));
    lane4 = fold(lane4, fold4, load128(p + 48));
    p += 64;
    n -= 64;
  }

  const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
  __m128i acc = fold(lane1, fold1, lane2);
  acc = fold(acc, fold1, lane3);
  acc = fold(acc, fold1, lane4);
  while (n >= 16) {
    acc = fold(acc, fold1, load128(p));
    p += 16;
    n -= 16;
  }

  // 128 bits to 96, then to 64.
  const __m128i low32Mask = _mm_setr_epi32(-1, 0, -1, 0);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, fold1, 0x10));
  const __m128i fold64 = _mm_set_epi64x(0, kFold64);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(acc, low32Mask), fold64, 0x00));

  // Barrett reduction of the last 64 bits to the 32-bit register.
  const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kBarrettPoly);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(acc, low32Mask), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32Mask), barrett, 0x00);
  acc = _mm_xor_si128(acc, t);
  return static_cast<u32>(_mm_extract_epi32(acc, 1));
}

u32 carryLessUpdate(u32 reg, const u8* p, u32 n) {
  if (n < 64) {
    return slicedUpdate(reg, p, n);
  }
  u32 blocks = n & ~15u;
  reg = carryLessBlocks(reg, p, blocks);
  return bytewiseUpdate(reg, p + blocks, n - blocks);
}

bool detectCarryLess() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

}  // namespace

namespace qou_crc32_detail {

u32 sliced(const u8* data, u32 length) {
  return ~slicedUpdate(0xFFFFFFFFu, data, length);
}

bool carryLessAvailable() {
#ifdef QOU_CRC32_CARRY_LESS
  static const bool available = detectCarryLess();
  return available;
#else
  return false;
#endif
}

u32 carryLess(const u8* data, u32 length) {
#ifdef QOU_CRC32_CARRY_LESS
  return ~carryLessUpdate(0xFFFFFFFFu, data, length);
#else
  return sliced(data, length);
#endif
}

}  // namespace qou_crc32_detail

u32 qouCrc32(const u8* data, u32 length) {
  if (qou_crc32_detail::carryLessAvailable()) {
    return qou_crc32_detail::carryLess(data, length);
  }
  return qou_crc32_detail::sliced(data, length);
}

u32 qouCrc32Nibble(const u8* data, u32 length) {
  u32 reg = 0xFFFFFFFFu;
  for (u32 i = 0; i < length; ++i) {
    reg ^= data[i];
    reg = (reg >> 4) ^ kNibbles[reg & 15];
    reg = (reg >> 4) ^ kNibbles[reg & 15];
  }
  return ~reg;
}
