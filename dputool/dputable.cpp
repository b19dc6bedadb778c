#include "dputool/dputable.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Entries and header fields are stored straight from host integers.
static_assert(std::endian::native == std::endian::little);

namespace dpu {
namespace {

// Ends of the 32-bit integer range that a float can hold exactly (2^31 itself cannot).
constexpr float kLowest = -2147483648.0f;
constexpr float kHighest = 2147483520.0f;
constexpr uint32_t kWholeMask = 0x7FF;

// Pixels converted before their bytes are run through the CRC, so the CRC reads them from the
// cache instead of memory (16 KiB of entries).
constexpr size_t kBlockPixels = 4096;

struct Split {
    uint32_t whole;  // floor(v), low 11 bits
    uint32_t frac;   // 1/32 pixel, 0..31
};

Split split(float v) {
    v = v > kLowest ? v : kLowest;  // written this way round so NaN lands on kLowest
    v = v < kHighest ? v : kHighest;
    int32_t whole = static_cast<int32_t>(v);
    if (v < static_cast<float>(whole))
        --whole;  // truncation rounded a negative value up
    const float frac = (v - static_cast<float>(whole)) * 32.0f + 0.5f;
    return {static_cast<uint32_t>(whole) & kWholeMask,
            static_cast<uint32_t>(frac < 31.0f ? frac : 31.0f)};
}

void store32(unsigned char* at, uint32_t value) {
    std::memcpy(at, &value, sizeof(value));
}

#if defined(__x86_64__) || defined(__i386__)
#define DPU_HAVE_AVX2 1

// Eight lanes of split(): the same IEEE operations in the same order. MAXPS/MINPS return their
// second operand for NaN exactly like the comparisons above, floor() of a value inside the
// clamped range is exact, and the fused multiply-add rounds once where split() rounds twice,
// but its product (a multiplication by 32) is exact, so both round the same sum.
__attribute__((target("avx2,fma"))) inline void split8(__m256 v, __m256i& whole, __m256i& frac) {
    v = _mm256_max_ps(v, _mm256_set1_ps(kLowest));
    v = _mm256_min_ps(v, _mm256_set1_ps(kHighest));
    const __m256 down = _mm256_floor_ps(v);
    whole = _mm256_cvttps_epi32(down);
    const __m256 scaled =
        _mm256_fmadd_ps(_mm256_sub_ps(v, down), _mm256_set1_ps(32.0f), _mm256_set1_ps(0.5f));
    frac = _mm256_cvttps_epi32(_mm256_min_ps(scaled, _mm256_set1_ps(31.0f)));
}

// Entries of the first count - count % 8 pixels; returns how many it converted.
__attribute__((target("avx2,fma"))) size_t convertAvx2(const float* pairs, size_t count,
                                                       unsigned char* entries) {
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 a = _mm256_loadu_ps(pairs + 2 * k);      // x0 y0 x1 y1 | x2 y2 x3 y3
        const __m256 b = _mm256_loadu_ps(pairs + 2 * k + 8);  // x4 y4 x5 y5 | x6 y6 x7 y7
        __m256i wholeX, fracX, wholeY, fracY;
        // Per 128-bit half: x0 x1 x4 x5 | x2 x3 x6 x7 (and the same for y).
        split8(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), wholeX, fracX);
        split8(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), wholeY, fracY);
        // The shift by 21 drops the bits above the low 11 by itself.
        const __m256i mixed = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_slli_epi32(wholeY, 21),
                _mm256_slli_epi32(_mm256_and_si256(wholeX, _mm256_set1_epi32(kWholeMask)), 10)),
            _mm256_or_si256(_mm256_slli_epi32(fracY, 5), fracX));
        // Back to pixel order 0 1 2 3 4 5 6 7.
        const __m256i entry = _mm256_permute4x64_epi64(mixed, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + 4 * k), entry);
    }
    return k;
}

// Decided once; the model must be initialised by hand this early in the program.
const bool kUseAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

// Entries of `count` consecutive pixels.
void convertRun(const float* pairs, size_t count, unsigned char* entries) {
    size_t k = 0;
#if DPU_HAVE_AVX2
    if (kUseAvx2)
        k = convertAvx2(pairs, count, entries);
#endif
    for (; k < count; ++k)
        store32(entries + 4 * k, tableEntry(pairs[2 * k], pairs[2 * k + 1]));
}

}  // namespace

uint32_t tableEntry(float x, float y) {
    const Split sx = split(x);
    const Split sy = split(y);
    return sy.whole << 21 | sx.whole << 10 | sy.frac << 5 | sx.frac;
}

uint32_t crc32Of(const void* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), size));
}

void buildTable(const float* pairs, uint32_t width, uint32_t height, unsigned char* table) {
    std::memcpy(table + kMagicOffset, kMagic, sizeof(kMagic));
    store32(table + kWidthOffset, width);
    store32(table + kHeightOffset, height);
    uLong crc = crc32_z(0, table + kMagicOffset, kHeaderSize - kMagicOffset);
    const size_t pixels = static_cast<size_t>(width) * height;
    for (size_t done = 0; done < pixels; done += kBlockPixels) {
        const size_t count = std::min(kBlockPixels, pixels - done);
        unsigned char* entries = table + kHeaderSize + 4 * done;
        convertRun(pairs + 2 * done, count, entries);
        crc = crc32_z(crc, entries, 4 * count);
    }
    store32(table, static_cast<uint32_t>(crc));
}

}  // namespace dpu
