#pragma once
// Double vectors of 2, 4 or 8 lanes for pair kernels that are compiled once per instruction
// set and chosen at run time.
//
// A kernel body is a template over a lane set L (Lanes2, Lanes4, Lanes8 below). Every lane
// set offers the same element-wise IEEE operations as V2 of simd2.hpp (add, sub, mul, div,
// sqrt, compare, masked add), so each lane gives the bits of the scalar expression whatever
// the width, and a kernel may evaluate L::kLanes independent terms at once without changing
// any result.
//
// The wide lane sets need AVX or AVX-512F, which the baseline x86-64 build does not assume.
// Their helpers carry the matching target attribute; a kernel instantiates its body inside an
// entry function marked ORV_LANES4_ENTRY or ORV_LANES8_ENTRY, whose `flatten` inlines the body
// and all helpers into code compiled for that instruction set (a template cannot carry a
// target of its own). Call such an entry only after widest_lanes() has said the processor
// runs it.
//
// The build must not contract a*b + c into a fused multiply-add (-ffp-contract=off, set for
// every target in cmake/OrvOptions.cmake): AVX-512F has FMA instructions, and a fused
// operation rounds once where the formula rounds twice.
//
// Lanes4 is meant for any 4-lane AVX kernel, including one compiled with target("avx") alone:
// its helpers ask for AVX and nothing more.
#include <cstddef>
#include <cstdlib>

#include "common/simd2.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define ORV_HAVE_WIDE_LANES 1
#else
#define ORV_HAVE_WIDE_LANES 0
#endif

// Baseline entry: only inlines, so the body is the same code as a hand-written loop.
#define ORV_LANES2_ENTRY __attribute__((flatten))
#if ORV_HAVE_WIDE_LANES
#define ORV_LANES4_ENTRY __attribute__((target("avx"), flatten))
#define ORV_LANES8_ENTRY __attribute__((target("avx512f"), flatten))
#endif

namespace orv {
namespace simd {

// ---------------------------------------------------------------- two lanes (V2)

#if defined(__SSE2__)
struct M2 {
    __m128d m;  // all ones in a lane that is set
};
#else
struct M2 {
    bool l, h;
};
#endif

struct Lanes2 {
    using V = V2;
    using M = M2;
    static constexpr std::size_t kLanes = 2;

    static V set1(double x) { return simd::set1(x); }
    static V load(const double* p) { return loadu(p); }
    static void store(double* p, V a) { storeu(p, a); }
#if defined(__SSE2__)
    // Lanes where !(a < b): set for NaN, as the scalar `if (a < b) skip` keeps NaN.
    static M not_less(V a, V b) { return M{_mm_cmpnlt_pd(a.v, b.v)}; }
    // p[i] += t[i] where keep is set; other lanes keep their value bit for bit (adding zero
    // instead would turn -0.0 into +0.0, and a skipped term is typically inf or NaN).
    static void add_where(double* p, M keep, V t) {
        const __m128d old = _mm_loadu_pd(p);
        _mm_storeu_pd(
            p, _mm_or_pd(_mm_and_pd(keep.m, _mm_add_pd(old, t.v)), _mm_andnot_pd(keep.m, old)));
    }
#else
    static M not_less(V a, V b) { return M{!(a.l < b.l), !(a.h < b.h)}; }
    static void add_where(double* p, M keep, V t) {
        if (keep.l) p[0] += t.l;
        if (keep.h) p[1] += t.h;
    }
#endif
};

#if ORV_HAVE_WIDE_LANES

#define ORV_AVX_HELPER __attribute__((target("avx"))) inline
#define ORV_AVX512_HELPER __attribute__((target("avx512f"))) inline

// ---------------------------------------------------------------- four lanes (AVX)

struct V4 {
    __m256d v;
};
struct M4 {
    __m256d m;
};

ORV_AVX_HELPER V4 operator+(V4 a, V4 b) { return V4{_mm256_add_pd(a.v, b.v)}; }
ORV_AVX_HELPER V4 operator-(V4 a, V4 b) { return V4{_mm256_sub_pd(a.v, b.v)}; }
ORV_AVX_HELPER V4 operator*(V4 a, V4 b) { return V4{_mm256_mul_pd(a.v, b.v)}; }
ORV_AVX_HELPER V4 operator/(V4 a, V4 b) { return V4{_mm256_div_pd(a.v, b.v)}; }
ORV_AVX_HELPER V4 sqrt(V4 a) { return V4{_mm256_sqrt_pd(a.v)}; }

struct Lanes4 {
    using V = V4;
    using M = M4;
    static constexpr std::size_t kLanes = 4;

    ORV_AVX_HELPER static V set1(double x) { return V{_mm256_set1_pd(x)}; }
    ORV_AVX_HELPER static V load(const double* p) { return V{_mm256_loadu_pd(p)}; }
    ORV_AVX_HELPER static void store(double* p, V a) { _mm256_storeu_pd(p, a.v); }
    ORV_AVX_HELPER static M not_less(V a, V b) { return M{_mm256_cmp_pd(a.v, b.v, _CMP_NLT_UQ)}; }
    ORV_AVX_HELPER static void add_where(double* p, M keep, V t) {
        // Bitwise select rather than blendv: GCC 12 rewrites a blendv whose mask comes from
        // a compare into a round trip of the mask through general registers.
        const __m256d old = _mm256_loadu_pd(p);
        _mm256_storeu_pd(p, _mm256_or_pd(_mm256_and_pd(keep.m, _mm256_add_pd(old, t.v)),
                                         _mm256_andnot_pd(keep.m, old)));
    }
};

// ---------------------------------------------------------------- eight lanes (AVX-512F)

struct V8 {
    __m512d v;
};
struct M8 {
    __mmask8 m;
};

ORV_AVX512_HELPER V8 operator+(V8 a, V8 b) { return V8{_mm512_add_pd(a.v, b.v)}; }
ORV_AVX512_HELPER V8 operator-(V8 a, V8 b) { return V8{_mm512_sub_pd(a.v, b.v)}; }
ORV_AVX512_HELPER V8 operator*(V8 a, V8 b) { return V8{_mm512_mul_pd(a.v, b.v)}; }
ORV_AVX512_HELPER V8 operator/(V8 a, V8 b) { return V8{_mm512_div_pd(a.v, b.v)}; }
// All lanes through the masked form: the plain one starts from an "undefined" vector that
// GCC 12 reports as maybe-uninitialized. Same instruction, same bits.
ORV_AVX512_HELPER V8 sqrt(V8 a) {
    return V8{_mm512_mask_sqrt_pd(a.v, static_cast<__mmask8>(0xFF), a.v)};
}

struct Lanes8 {
    using V = V8;
    using M = M8;
    static constexpr std::size_t kLanes = 8;

    ORV_AVX512_HELPER static V set1(double x) { return V{_mm512_set1_pd(x)}; }
    ORV_AVX512_HELPER static V load(const double* p) { return V{_mm512_loadu_pd(p)}; }
    ORV_AVX512_HELPER static void store(double* p, V a) { _mm512_storeu_pd(p, a.v); }
    ORV_AVX512_HELPER static M not_less(V a, V b) {
        return M{_mm512_cmp_pd_mask(a.v, b.v, _CMP_NLT_UQ)};
    }
    ORV_AVX512_HELPER static void add_where(double* p, M keep, V t) {
        const __m512d old = _mm512_loadu_pd(p);
        _mm512_storeu_pd(p, _mm512_mask_add_pd(old, keep.m, old, t.v));
    }
};

#undef ORV_AVX_HELPER
#undef ORV_AVX512_HELPER

#endif  // ORV_HAVE_WIDE_LANES

// The lane count named by the environment variable ORV_SIMD_LANES ("1", "2", "4" or "8"), or
// 0 when it is unset or names none of these. It caps the width every kernel picks, so that one
// machine can run each path of a kernel in turn and compare the bits; "1" selects the scalar
// path where a kernel has one, two lanes elsewhere.
inline std::size_t lanes_cap_from_environment() {
    const char* s = std::getenv("ORV_SIMD_LANES");
    if (s == nullptr || s[0] == '\0' || s[1] != '\0') return 0;
    switch (s[0]) {
        case '1':
            return 1;
        case '2':
            return 2;
        case '4':
            return 4;
        case '8':
            return 8;
        default:
            return 0;
    }
}

// The widest lane set this processor and its operating system run (8, 4 or 2), lowered to the
// cap of ORV_SIMD_LANES when that is set. Asked once; the answer is kept.
inline std::size_t widest_lanes() {
    static const std::size_t lanes = [] {
        std::size_t widest = 2;
#if ORV_HAVE_WIDE_LANES
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) {
            widest = 8;
        } else if (__builtin_cpu_supports("avx")) {
            widest = 4;
        }
#endif
        const std::size_t cap = lanes_cap_from_environment();
        return cap != 0 && cap < widest ? cap : widest;
    }();
    return lanes;
}

}  // namespace simd
}  // namespace orv
