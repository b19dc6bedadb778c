#include "dputable.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
// Four lanes of split(); every step is the same IEEE operation in the same order, and
// MAXPS/MINPS return their second operand for NaN exactly like the comparisons above.
inline void split4(__m128 v, __m128i& whole, __m128i& frac) {
    v = _mm_max_ps(v, _mm_set1_ps(kLowest));
    v = _mm_min_ps(v, _mm_set1_ps(kHighest));
    __m128i w = _mm_cvttps_epi32(v);
    w = _mm_add_epi32(w, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(w))));
    const __m128 f = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(w)), _mm_set1_ps(32.0f)),
                                _mm_set1_ps(0.5f));
    whole = _mm_and_si128(w, _mm_set1_epi32(kWholeMask));
    frac = _mm_cvttps_epi32(_mm_min_ps(f, _mm_set1_ps(31.0f)));
}
#endif

// Entries of `count` consecutive pixels.
void convertRun(const float* pairs, size_t count, unsigned char* entries) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= count; k += 4) {
        const __m128 a = _mm_loadu_ps(pairs + 2 * k);      // x0 y0 x1 y1
        const __m128 b = _mm_loadu_ps(pairs + 2 * k + 4);  // x2 y2 x3 y3
        __m128i wholeX, fracX, wholeY, fracY;
        split4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), wholeX, fracX);
        split4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), wholeY, fracY);
        const __m128i entry =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(wholeY, 21), _mm_slli_epi32(wholeX, 10)),
                         _mm_or_si128(_mm_slli_epi32(fracY, 5), fracX));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + 4 * k), entry);
    }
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
    std::memcpy(table + 4, kMagic, sizeof(kMagic));
    store32(table + 12, width);
    store32(table + 16, height);
    uLong crc = crc32_z(0, table + 4, kHeaderSize - 4);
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
