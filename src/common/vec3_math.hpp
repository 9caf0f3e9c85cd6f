#pragma once
// Circle constants and the small Vec3 helpers every area uses. The constants are the stored
// doubles the formulas are written with (not recomputed), and the helpers keep the plain
// left-to-right order of summation, so swapping a local copy for these changes no bit.
#include <cmath>
#include <cstddef>

#include "common/orv_types.hpp"

namespace orv {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kInvFourPi = 0.07957747154594767;

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double norm(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// v / |v|, with no guard against |v| = 0.
inline Vec3 normalize(const Vec3& v) {
    const double len = norm(v);
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Distance from p to q, |q - p|.
inline double dist(const Vec3& p, const Vec3& q) { return norm(q - p); }

// `sum` plus the lengths of segments i0 .. i1-1 of the closed polyline P (segment i joins
// P[i] to P[(i+1) mod n]), added one segment at a time in index order: a running total over
// several curves, or over consecutive blocks of one curve, rounds exactly as one loop over all
// their segments.
inline double closed_polyline_length(const Polyline& P, std::size_t i0, std::size_t i1,
                                     double sum) {
    const std::size_t n = P.size();
    for (std::size_t i = i0; i < i1; ++i) {
        sum += dist(P[i], P[(i + 1) % n]);
    }
    return sum;
}

inline double closed_polyline_length(const Polyline& P, double sum = 0.0) {
    return closed_polyline_length(P, 0, P.size(), sum);
}

}  // namespace orv
