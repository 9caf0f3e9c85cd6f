// Crossing number estimate and planar-diagram code of sampled closed curves: random
// projections, the crossing tests run on the pairs the segment-pair search hands them, and
// the arc labelling.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"
#include "knots/knot_dynamics.hpp"
#include "knots/segment_pair_search.hpp"

namespace orv {

namespace {

struct Frame {
    Vec3 d, u, v;
};

// Viewing direction from three normal deviates, drawn in order, and the plane basis (u, v).
// The two callers differ in the guard constants and in the rule that picks the auxiliary axis.
template <class Dist>
Frame random_frame(std::mt19937& gen, Dist& normal, double eps, bool x_axis_when_small) {
    const double g1 = normal(gen);
    const double g2 = normal(gen);
    const double g3 = normal(gen);
    const double r = std::sqrt(g1 * g1 + g2 * g2 + g3 * g3) + eps;
    Frame f;
    f.d = {g1 / r, g2 / r, g3 / r};
    const bool use_x = x_axis_when_small ? std::abs(f.d[0]) < 0.9 : !(std::abs(f.d[0]) > 0.9);
    // d x (1,0,0) and d x (0,1,0), written out.
    const Vec3 da = use_x ? Vec3{0.0, f.d[2], -f.d[1]} : Vec3{-f.d[2], 0.0, f.d[0]};
    const double n = std::sqrt(da[0] * da[0] + da[1] * da[1] + da[2] * da[2]) + eps;
    f.u = {da[0] / n, da[1] / n, da[2] / n};
    f.v = cross(f.d, f.u);
    return f;
}

inline double orient(double px, double py, double qx, double qy, double rx, double ry) {
    return (qx - px) * (ry - py) - (qy - py) * (rx - px);
}

// "Deeper" is the greater depth p.d, the strand that passes over (see PDCode).
struct Crossing {
    std::size_t i, j;
    double t, w;
    bool i_deeper;
};

struct Event {
    double s;
    std::size_t crossing;
    bool deeper;
    int in_label;
    int out_label;
};

// Crossings of the projection (P: M plane points as x0, y0, x1, y1, ...; depth: M depths),
// appended to `out` in detection order. Returns how many pairs did cross but were left out by
// the angle or depth tolerance.
std::size_t find_crossings(const std::vector<double>& P, const std::vector<double>& depth,
                           double min_angle_deg, double depth_tol, SegmentPairSearch& search,
                           std::vector<Crossing>& out) {
    const std::size_t M = depth.size();
    out.clear();
    std::size_t skipped = 0;
    search.for_each_candidate(P, M, true, [&](std::size_t i, std::size_t j) {
        const std::size_t i1 = i + 1 == M ? 0 : i + 1;
        const std::size_t j1 = j + 1 == M ? 0 : j + 1;
        const double Ax = P[2 * i], Ay = P[2 * i + 1];
        const double Bx = P[2 * i1], By = P[2 * i1 + 1];
        const double Cx = P[2 * j], Cy = P[2 * j + 1];
        const double Dx = P[2 * j1], Dy = P[2 * j1 + 1];
        const double den = (Ax - Bx) * (Cy - Dy) - (Ay - By) * (Cx - Dx);
        if (std::abs(den) < kParallelCut) return;
        const double t = ((Cy - Dy) * (Ax - Cx) - (Cx - Dx) * (Ay - Cy)) / den;
        if (t <= 1e-12 || t >= 0.999999999999) return;
        const double w = ((Ay - By) * (Ax - Cx) - (Ax - Bx) * (Ay - Cy)) / den;
        if (w <= 1e-12 || w >= 0.999999999999) return;
        const double zi = depth[i] + (depth[i1] - depth[i]) * t;
        const double zj = depth[j] + (depth[j1] - depth[j]) * w;
        if (depth_tol > std::abs(zi - zj)) {
            ++skipped;
            return;
        }
        double c =
            ((Dx - Cx) * (Bx - Ax) + (Dy - Cy) * (By - Ay)) /
            ((std::hypot(Bx - Ax, By - Ay) + 1e-18) * (std::hypot(Dx - Cx, Dy - Cy) + 1e-18));
        if (c > -1.0 && c < 1.0) {
            c = std::abs(c);
        } else {
            c = 1.0;
        }
        const double angle = std::acos(c) * 180.0 / kPi;
        if (min_angle_deg > angle) {
            ++skipped;
            return;
        }
        out.push_back({i, j, t, w, zi > zj});
    });
    return skipped;
}

// Number of proper crossings of the projected closed polygon (strict orientation tests).
long long count_crossings(const std::vector<double>& P, std::size_t M, SegmentPairSearch& search) {
    long long count = 0;
    search.for_each_candidate(P, M, false, [&](std::size_t i, std::size_t j) {
        const std::size_t i1 = i + 1 == M ? 0 : i + 1;
        const std::size_t j1 = j + 1 == M ? 0 : j + 1;
        const double Ax = P[2 * i], Ay = P[2 * i + 1];
        const double Bx = P[2 * i1], By = P[2 * i1 + 1];
        const double Cx = P[2 * j], Cy = P[2 * j + 1];
        const double Dx = P[2 * j1], Dy = P[2 * j1 + 1];
        if (orient(Ax, Ay, Bx, By, Cx, Cy) * orient(Ax, Ay, Bx, By, Dx, Dy) < 0 &&
            orient(Cx, Cy, Dx, Dy, Bx, By) * orient(Cx, Cy, Dx, Dy, Ax, Ay) < 0) {
            ++count;
        }
    });
    return count;
}

// Labels the arcs between the crossings along the curve (M points) and writes the code.
PDCode code_from_crossings(const std::vector<Crossing>& crossings, std::size_t M) {
    if (crossings.empty()) {
        throw std::runtime_error("No crossings detected (projection not generic).");
    }

    const std::size_t n = crossings.size();
    const double Md = static_cast<double>(M);
    std::vector<Event> events;
    events.reserve(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const Crossing& cr = crossings[k];
        events.push_back({(static_cast<double>(cr.i) + cr.t) / Md, k, cr.i_deeper, 0, 0});
        events.push_back({(static_cast<double>(cr.j) + cr.w) / Md, k, !cr.i_deeper, 0, 0});
    }
    // Positions that are not numbers (from non-finite coordinates) are ordered last so that
    // the comparison stays a strict weak order, which the sort needs to stay in bounds.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.s < b.s || (std::isnan(b.s) && !std::isnan(a.s));
    });

    const std::size_t n_events = events.size();
    if (n_events > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error("PD validation failed (labels must appear exactly twice).");
    }
    const int two_n = static_cast<int>(n_events);
    // Position in `events` of the shallower and the deeper passage of every crossing.
    std::vector<std::size_t> shallow(n, n_events), deep(n, n_events);
    for (std::size_t e = 0; e < n_events; ++e) {
        Event& ev = events[e];
        ev.out_label = static_cast<int>(e) + 1;
        ev.in_label = e == 0 ? two_n : static_cast<int>(e);
        (ev.deeper ? deep : shallow)[ev.crossing] = e;
    }

    PDCode code;
    code.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (shallow[k] == n_events || deep[k] == n_events) {
            continue;
        }
        const Event& lo = events[shallow[k]];
        const Event& hi = events[deep[k]];
        const std::array<int, 4> entry = {lo.in_label, hi.in_label, lo.out_label, hi.out_label};
        if (entry[0] > 0 && entry[1] > 0 && entry[2] > 0 && entry[3] > 0) {
            code.push_back(entry);
        }
    }

    std::vector<int> count(n_events + 1, 0);
    for (const auto& entry : code) {
        for (const int label : entry) {
            if (label >= 1 && label <= two_n) {
                ++count[static_cast<std::size_t>(label)];
            }
        }
    }
    for (std::size_t label = 1; label <= n_events; ++label) {
        if (count[label] != 2) {
            throw std::runtime_error("PD validation failed (labels must appear exactly twice).");
        }
    }
    return code;
}

}  // namespace

int KnotDynamics::estimate_crossing_number(const Polyline& points, int directions, int seed) {
    const std::size_t M = points.size();
    // M*M as the starting value; saturated so that huge inputs cannot overflow an int.
    const long long start = static_cast<long long>(M) * static_cast<long long>(M);
    long long result = std::min<long long>(start, INT_MAX);

    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    std::normal_distribution<double> normal;
    std::vector<double> P(2 * M);
    SegmentPairSearch search;
    for (int dir = 0; dir < directions; ++dir) {
        poll_interrupt();
        const Frame f = random_frame(gen, normal, 1e-12, false);
        for (std::size_t k = 0; k < M; ++k) {
            P[2 * k] = dot(points[k], f.u);
            P[2 * k + 1] = dot(points[k], f.v);
        }
        const long long count = count_crossings(P, M, search);
        result = std::min(result, count);
    }
    return static_cast<int>(result);
}

PDCode KnotDynamics::pd_from_curve(const Polyline& points, int tries, unsigned int seed,
                                   double min_angle_deg, double depth_tol) {
    const std::size_t M = points.size();
    if (M < 4) {
        throw std::invalid_argument("pd_from_curve: need at least 4 points");
    }
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    PDCode best;
    long long best_count = -1;
    std::vector<double> P(2 * M);
    std::vector<double> depth(M);
    SegmentPairSearch search;
    std::vector<Crossing> crossings;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Outside the try block below: an interrupt must end the call, not just this try.
        poll_interrupt();
        // A fresh distribution per try: a deviate kept in reserve does not carry over.
        std::normal_distribution<double> normal;
        const Frame f = random_frame(gen, normal, 1e-18, true);
        for (std::size_t k = 0; k < M; ++k) {
            P[2 * k] = dot(points[k], f.u);
            P[2 * k + 1] = dot(points[k], f.v);
            depth[k] = dot(points[k], f.d);
        }
        try {
            // A crossing left out by the angle or depth tolerance still crosses in this
            // projection: a code without it would not be a planar diagram (its labels would
            // break the parity of the two passages), so such a projection counts as failed.
            if (find_crossings(P, depth, min_angle_deg, depth_tol, search, crossings) != 0) {
                continue;
            }
            PDCode code = code_from_crossings(crossings, M);
            const long long count = static_cast<long long>(code.size());
            if (count > best_count) {
                best = std::move(code);
                best_count = count;
            }
        } catch (...) {
            // This projection gave no usable code; the next direction may. An interrupt
            // during its search ends the call.
            if (search.interrupted()) throw;
        }
    }
    if (best_count < 0) {
        throw std::runtime_error("Failed to extract PD from any projection.");
    }
    return best;
}

}  // namespace orv