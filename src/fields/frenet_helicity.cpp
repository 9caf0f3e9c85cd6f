#include "fields/frenet_helicity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

void require_at_least(const std::vector<Vec3>& second, const std::vector<Vec3>& first,
                      const char* second_name, const char* first_name) {
    if (second.size() < first.size()) {
        throw std::invalid_argument(std::string(second_name) +
                                    " must hold at least as many vectors as " + first_name +
                                    " (got " + std::to_string(second.size()) + " for " +
                                    std::to_string(first.size()) + ")");
    }
}

// Every pass below runs over its lists in blocks of this many points; between blocks a
// long call may stop for Ctrl-C. Each point is still computed and summed in index order, so
// the blocks change no bit.
constexpr std::size_t kBlock = 4096;

// Runs body(i) for i in [begin, end) in index order, offering a poll between blocks; each
// point is charged `units` cheap terms. A null pacer never polls.
template <class Body>
void paced_range(std::size_t begin, std::size_t end, std::size_t units, InterruptPacer* pacer,
                 Body body) {
    for (std::size_t i0 = begin; i0 < end; i0 += kBlock) {
        const std::size_t stop = std::min(end, i0 + kBlock);
        for (std::size_t i = i0; i < stop; ++i) body(i);
        if (pacer != nullptr) pacer->add(units * (stop - i0));
    }
}

void frenet_frames(const Polyline& X, Polyline& T, Polyline& N, Polyline& B,
                   InterruptPacer* pacer) {
    const std::size_t n = X.size();
    if (n < 2) {
        // The end rule below would read a neighbour that does not exist.
        T.assign(n, Vec3{0.0, 0.0, 0.0});
        N.assign(n, Vec3{0.0, 0.0, 0.0});
        B.assign(n, Vec3{0.0, 0.0, 0.0});
        return;
    }
    T.resize(n);
    N.resize(n);
    B.resize(n);
    // Two square roots and six divisions per point.
    paced_range(1, n - 1, 8, pacer, [&](std::size_t i) {
        const Vec3 t = normalize(X[i + 1] - X[i - 1]);
        const Vec3 nn = normalize((X[i + 1] - X[i]) - (X[i] - X[i - 1]));
        T[i] = t;
        N[i] = nn;
        B[i] = cross(t, nn);
    });
    T[0] = T[1];
    N[0] = N[1];
    B[0] = B[1];
    T[n - 1] = T[n - 2];
    N[n - 1] = N[n - 2];
    B[n - 1] = B[n - 2];
}

}  // namespace

void FrenetHelicity::compute_frenet_frames(const Polyline& X, Polyline& T, Polyline& N,
                                           Polyline& B) {
    InterruptPacer pacer;
    frenet_frames(X, T, N, B, &pacer);
}

void FrenetHelicity::refresh_frenet_frames(const Polyline& X, Polyline& T, Polyline& N,
                                           Polyline& B) {
    frenet_frames(X, T, N, B, nullptr);
}

void FrenetHelicity::compute_curvature_torsion(const Polyline& T, const Polyline& N,
                                               std::vector<double>& curvature,
                                               std::vector<double>& torsion) {
    require_at_least(N, T, "normals", "tangents");
    const std::size_t n = T.size();
    if (n < 2) {
        curvature.assign(n, 0.0);
        torsion.assign(n, 0.0);
        return;
    }
    curvature.resize(n);
    torsion.resize(n);
    InterruptPacer pacer;
    paced_range(1, n - 1, 2, &pacer, [&](std::size_t i) {
        const Vec3 dT = T[i + 1] - T[i - 1];
        curvature[i] = 0.5 * norm(dT);
        const Vec3& t = T[i];
        const Vec3& nn = N[i];
        const Vec3 dN = N[i + 1] - N[i - 1];
        torsion[i] = 0.5 * dot(cross(t, nn), dN);
    });
    curvature[0] = curvature[1];
    curvature[n - 1] = curvature[n - 2];
    torsion[0] = torsion[1];
    torsion[n - 1] = torsion[n - 2];
}

float FrenetHelicity::compute_helicity(const Polyline& v, const Polyline& w) {
    const std::size_t n = v.size();
    if (n == 0) return std::numeric_limits<float>::quiet_NaN();  // the mean of nothing
    require_at_least(w, v, "w", "v");
    float sum = 0.0f;
    InterruptPacer pacer;
    paced_range(0, n, 1, &pacer,
                [&](std::size_t i) { sum += static_cast<float>(dot(v[i], w[i])); });
    return sum / static_cast<float>(n);
}

Polyline FrenetHelicity::rk4_integrate(const Polyline& X, const Polyline& V, double a, double b) {
    require_at_least(V, X, "velocities", "points");
    // Grown block by block rather than copied from X and then overwritten: a copy of a long
    // list would be one step that no poll can break.
    Polyline out;
    out.reserve(X.size());
    const double h = a * b;
    InterruptPacer pacer;
    for (std::size_t i0 = 0; i0 < X.size(); i0 += kBlock) {
        const std::size_t end = std::min(X.size(), i0 + kBlock);
        out.resize(end);
        for (std::size_t i = i0; i < end; ++i) {
            for (int c = 0; c < 3; ++c) out[i][c] = V[i][c] * h + X[i][c];
        }
        pacer.add(end - i0);
    }
    return out;
}

Polyline FrenetHelicity::evolve_vortex_knot(const Polyline& X, const Polyline& V, double a,
                                            double b) {
    return rk4_integrate(X, V, a, b);
}

}  // namespace orv
