// CRC-32 kernels: the byte-wise reference, slicing-by-8, and carry-less multiplication
// folding for x86 CPUs that have PCLMULQDQ (and VPCLMULQDQ with AVX2 for wider lanes).
//
// Folding treats the data as one long polynomial over GF(2). A 128-bit block standing
// d bits before a later block can be moved onto it without changing the remainder mod P:
// multiply its two 64-bit halves by x^(d+32) mod P and x^(d-32) mod P (bit-reflected, as
// this CRC is) and add the products to the later block. Four lanes are folded side by
// side, 64 bytes a step with 128-bit registers or 128 bytes a step with 256-bit ones;
// at the end the lanes are folded into one, the 128 bits are reduced to 64 and then to
// 32, and a Barrett reduction gives the CRC. Bytes left over (fewer than 16) go through
// the tables, as do buffers too short to pay for the set-up.
//
// Measured and dropped: eight lanes instead of four, for either register width, ran no
// faster; the multiplier's throughput, not its latency, is the limit.
#include "archive/AbCrc32.h"

#include <array>
#include <bit>
#include <cstring>

#include "archive/AbUtils.h"

#if defined(__x86_64__) || defined(__i386__)
#define AB_CRC32_X86 1
#include <immintrin.h>
#endif

namespace {

// Table k holds the effect of a byte followed by k zero bytes, so eight bytes fold in one
// step of eight independent lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeSliceTables()
{
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto kSlice = MakeSliceTables();
static_assert(kSlice[0][1] == 0x77073096u && kSlice[0][255] == 0x2D02EF8Du);

}  // namespace

std::uint32_t AbCrc32Bytewise(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    while (n--)
        crc = AbCrc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t AbCrc32Sliced(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    while (n >= 8) {
        const std::uint64_t w = AbLoadLE64(p) ^ crc;
        crc = kSlice[7][w & 0xFF] ^ kSlice[6][(w >> 8) & 0xFF] ^ kSlice[5][(w >> 16) & 0xFF] ^
              kSlice[4][(w >> 24) & 0xFF] ^ kSlice[3][(w >> 32) & 0xFF] ^ kSlice[2][(w >> 40) & 0xFF] ^
              kSlice[1][(w >> 48) & 0xFF] ^ kSlice[0][w >> 56];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = kSlice[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef AB_CRC32_X86

namespace {

#define AB_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// Below this the set-up and the final reduction cost more than the tables.
constexpr std::size_t kFoldMinimum = 64;

using V = __m128i;

AB_CLMUL_TARGET inline V Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}

// x moved forward by d bits and added onto y. The constants kD for a distance of D bits
// hold bit-reflected x^(D+32) mod P in their low half and x^(D-32) mod P in their high
// half, each shifted left by one (33 bits); P is the CRC-32 polynomial 104C11DB7.
AB_CLMUL_TARGET inline V Fold(V x, V k, V y)
{
    const V lo = _mm_clmulepi64_si128(x, k, 0x00);
    const V hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), y);
}

// The lanes x0 to x3 hold the 64 bytes before p: folds the rest of the data onto them,
// reduces to 32 bits and finishes the last few bytes through the tables.
AB_CLMUL_TARGET inline std::uint32_t FinishFold(V x0, V x1, V x2, V x3, const std::uint8_t* p, std::size_t n)
{
    const V k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const V k384 = _mm_set_epi64x(0x174359406, 0x03db1ecdc);
    const V k256 = _mm_set_epi64x(0x15a546366, 0x0f1da05aa);
    const V k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const V k64 = _mm_set_epi64x(0, 0x163cd6124);
    // Barrett: high half floor(x^64 / P), low half P itself, both reflected.
    const V barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const V mask32 = _mm_set_epi32(0, 0, 0, -1);

    while (n >= 64) {
        x0 = Fold(x0, k512, Load(p));
        x1 = Fold(x1, k512, Load(p + 16));
        x2 = Fold(x2, k512, Load(p + 32));
        x3 = Fold(x3, k512, Load(p + 48));
        p += 64;
        n -= 64;
    }
    // The three lanes move onto the fourth each by its own distance, side by side.
    V x = Fold(x0, k384, Fold(x1, k256, Fold(x2, k128, x3)));
    while (n >= 16) {
        x = Fold(x, k128, Load(p));
        p += 16;
        n -= 16;
    }

    // 128 bits to 64: the low half moves forward by 64 bits onto the high half.
    V t = _mm_srli_si128(x, 8);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), t);
    // 64 bits to 32.
    t = _mm_srli_si128(x, 4);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00), t);
    // Barrett reduction: the quotient estimate times P, added, leaves the remainder.
    t = x;
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x00);
    x = _mm_xor_si128(x, t);
    const auto crc = static_cast<std::uint32_t>(_mm_extract_epi32(x, 1));

    return AbCrc32Sliced(crc, p, n);
}

// 128-bit lanes. Needs n >= kFoldMinimum.
AB_CLMUL_TARGET std::uint32_t FoldPclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    const V x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    return FinishFold(x0, Load(p + 16), Load(p + 32), Load(p + 48), p + 64, n - 64);
}

// 256-bit lanes (two blocks each) on CPUs with the vector form of the multiplication.
#define AB_VCLMUL_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

constexpr std::size_t kWideFoldMinimum = 128;

using W = __m256i;

AB_VCLMUL_TARGET inline W LoadW(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const W*>(p));
}

AB_VCLMUL_TARGET inline W FoldW(W x, W k, W y)
{
    const W lo = _mm256_clmulepi64_epi128(x, k, 0x00);
    const W hi = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), y);
}

// Needs n >= kWideFoldMinimum.
AB_VCLMUL_TARGET std::uint32_t FoldVpclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    const W k1024 = _mm256_set_epi64x(0x14a7fe880, 0x1e88ef372, 0x14a7fe880, 0x1e88ef372);
    const V k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    W y0 = _mm256_xor_si256(LoadW(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    W y1 = LoadW(p + 32);
    W y2 = LoadW(p + 64);
    W y3 = LoadW(p + 96);
    p += 128;
    n -= 128;
    while (n >= 128) {
        y0 = FoldW(y0, k1024, LoadW(p));
        y1 = FoldW(y1, k1024, LoadW(p + 32));
        y2 = FoldW(y2, k1024, LoadW(p + 64));
        y3 = FoldW(y3, k1024, LoadW(p + 96));
        p += 128;
        n -= 128;
    }
    const V x0 = Fold(_mm256_castsi256_si128(y0), k512, _mm256_castsi256_si128(y2));
    const V x1 = Fold(_mm256_extracti128_si256(y0, 1), k512, _mm256_extracti128_si256(y2, 1));
    const V x2 = Fold(_mm256_castsi256_si128(y1), k512, _mm256_castsi256_si128(y3));
    const V x3 = Fold(_mm256_extracti128_si256(y1, 1), k512, _mm256_extracti128_si256(y3, 1));
    return FinishFold(x0, x1, x2, x3, p, n);
}

TAbCrc32Kernel DetectKernel()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1"))
        return TAbCrc32Kernel::Tables;
    if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2"))
        return TAbCrc32Kernel::Clmul256;
    return TAbCrc32Kernel::Clmul128;
}

// Found once at start-up, without a guard on every call. A call made before that (from
// another unit's start-up) sees the zero value, the tables, and is still right.
const TAbCrc32Kernel gBest = DetectKernel();

inline std::uint32_t Run(TAbCrc32Kernel kernel, std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    if (kernel == TAbCrc32Kernel::Clmul256 && n >= kWideFoldMinimum)
        return FoldVpclmul(crc, p, n);
    if (kernel != TAbCrc32Kernel::Tables && n >= kFoldMinimum)
        return FoldPclmul(crc, p, n);
    return AbCrc32Sliced(crc, p, n);
}

}  // namespace

TAbCrc32Kernel AbCrc32BestKernel()
{
    return gBest;
}

std::uint32_t AbCrc32With(TAbCrc32Kernel kernel, std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    return Run(kernel > gBest ? gBest : kernel, crc, p, n);
}

std::uint32_t AbCrc32Folded(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    return Run(gBest, crc, p, n);
}

#else

TAbCrc32Kernel AbCrc32BestKernel()
{
    return TAbCrc32Kernel::Tables;
}

std::uint32_t AbCrc32With(TAbCrc32Kernel, std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    return AbCrc32Sliced(crc, p, n);
}

std::uint32_t AbCrc32Folded(std::uint32_t crc, const std::uint8_t* p, std::size_t n)
{
    return AbCrc32Sliced(crc, p, n);
}

#endif
