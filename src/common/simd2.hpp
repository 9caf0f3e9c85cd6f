#pragma once
// Two-lane double vectors for the pair kernels.
//
// Only IEEE add, sub, mul, div, sqrt, compare and select are offered: each lane gives the
// same bits as the scalar expression, so a kernel may evaluate two independent terms at
// once without changing any result. SSE2 (baseline on x86-64) carries the fast path; any
// other target gets a plain two-double struct with identical semantics.
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv {
namespace simd {

#if defined(__SSE2__)

struct V2 {
    __m128d v;
};
inline V2 set1(double x) { return V2{_mm_set1_pd(x)}; }
inline V2 loadu(const double* p) { return V2{_mm_loadu_pd(p)}; }
inline void storeu(double* p, V2 a) { _mm_storeu_pd(p, a.v); }
inline V2 operator+(V2 a, V2 b) { return V2{_mm_add_pd(a.v, b.v)}; }
inline V2 operator-(V2 a, V2 b) { return V2{_mm_sub_pd(a.v, b.v)}; }
inline V2 operator*(V2 a, V2 b) { return V2{_mm_mul_pd(a.v, b.v)}; }
inline V2 operator/(V2 a, V2 b) { return V2{_mm_div_pd(a.v, b.v)}; }
inline V2 sqrt(V2 a) { return V2{_mm_sqrt_pd(a.v)}; }
// std::max(a, floor) per lane: `floor` where a < floor, else a (a NaN stays NaN).
inline V2 max_floor(V2 a, V2 floor) { return V2{_mm_max_pd(floor.v, a.v)}; }
inline double lo(V2 a) { return _mm_cvtsd_f64(a.v); }
inline double hi(V2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
// Bit 0 set if lane 0 of a > b, bit 1 for lane 1.
inline int greater_mask(V2 a, V2 b) { return _mm_movemask_pd(_mm_cmpgt_pd(a.v, b.v)); }
// Per lane: value if a, b and c all exceed bound (strict, false for NaN), else 0.0.
inline V2 keep_if_all_greater(V2 value, V2 a, V2 b, V2 c, V2 bound) {
    const __m128d m = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(a.v, bound.v), _mm_cmpgt_pd(b.v, bound.v)),
                                 _mm_cmpgt_pd(c.v, bound.v));
    return V2{_mm_and_pd(m, value.v)};
}

// Coordinates of points j and j+1 of an x0,y0,z0,x1,... buffer, one vector per axis.
inline void load_points2(const double* p, V2& x, V2& y, V2& z) {
    const __m128d a = _mm_loadu_pd(p);      // x0 y0
    const __m128d b = _mm_loadu_pd(p + 2);  // z0 x1
    const __m128d c = _mm_loadu_pd(p + 4);  // y1 z1
    x.v = _mm_shuffle_pd(a, b, 2);
    y.v = _mm_shuffle_pd(a, c, 1);
    z.v = _mm_shuffle_pd(b, c, 2);
}

// Lane 0 = l, lane 1 = h.
inline V2 set2(double l, double h) { return V2{_mm_set_pd(h, l)}; }
// Per lane: a < b ? a : b, so b is kept when the comparison fails (a NaN a included).
inline V2 min_keep(V2 a, V2 b) { return V2{_mm_min_pd(a.v, b.v)}; }
// Per lane: value if a > bound (strict, false for NaN), else 0.0.
inline V2 keep_if_greater(V2 value, V2 a, V2 bound) {
    return V2{_mm_and_pd(_mm_cmpgt_pd(a.v, bound.v), value.v)};
}
// Per lane: if_less where a < b (false for NaN), otherwise `otherwise`.
inline V2 select_less(V2 a, V2 b, V2 if_less, V2 otherwise) {
    const __m128d m = _mm_cmplt_pd(a.v, b.v);
    return V2{_mm_or_pd(_mm_and_pd(m, if_less.v), _mm_andnot_pd(m, otherwise.v))};
}

#else

struct V2 {
    double l, h;
};
inline V2 set1(double x) { return V2{x, x}; }
inline V2 loadu(const double* p) { return V2{p[0], p[1]}; }
inline void storeu(double* p, V2 a) {
    p[0] = a.l;
    p[1] = a.h;
}
inline V2 operator+(V2 a, V2 b) { return V2{a.l + b.l, a.h + b.h}; }
inline V2 operator-(V2 a, V2 b) { return V2{a.l - b.l, a.h - b.h}; }
inline V2 operator*(V2 a, V2 b) { return V2{a.l * b.l, a.h * b.h}; }
inline V2 operator/(V2 a, V2 b) { return V2{a.l / b.l, a.h / b.h}; }
inline V2 sqrt(V2 a) { return V2{std::sqrt(a.l), std::sqrt(a.h)}; }
inline V2 max_floor(V2 a, V2 floor) {
    return V2{a.l < floor.l ? floor.l : a.l, a.h < floor.h ? floor.h : a.h};
}
inline double lo(V2 a) { return a.l; }
inline double hi(V2 a) { return a.h; }
inline int greater_mask(V2 a, V2 b) { return (a.l > b.l ? 1 : 0) | (a.h > b.h ? 2 : 0); }
inline V2 keep_if_all_greater(V2 value, V2 a, V2 b, V2 c, V2 bound) {
    const bool kl = a.l > bound.l && b.l > bound.l && c.l > bound.l;
    const bool kh = a.h > bound.h && b.h > bound.h && c.h > bound.h;
    return V2{kl ? value.l : 0.0, kh ? value.h : 0.0};
}
inline void load_points2(const double* p, V2& x, V2& y, V2& z) {
    x = V2{p[0], p[3]};
    y = V2{p[1], p[4]};
    z = V2{p[2], p[5]};
}

inline V2 set2(double l, double h) { return V2{l, h}; }
inline V2 min_keep(V2 a, V2 b) { return V2{a.l < b.l ? a.l : b.l, a.h < b.h ? a.h : b.h}; }
inline V2 keep_if_greater(V2 value, V2 a, V2 bound) {
    return V2{a.l > bound.l ? value.l : 0.0, a.h > bound.h ? value.h : 0.0};
}
inline V2 select_less(V2 a, V2 b, V2 if_less, V2 otherwise) {
    return V2{a.l < b.l ? if_less.l : otherwise.l, a.h < b.h ? if_less.h : otherwise.h};
}

#endif

}  // namespace simd
}  // namespace orv
