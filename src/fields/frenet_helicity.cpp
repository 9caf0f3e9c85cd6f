#include "fields/frenet_helicity.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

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

}  // namespace

void FrenetHelicity::compute_frenet_frames(const Polyline& X, Polyline& T, Polyline& N,
                                           Polyline& B) {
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
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Vec3 t = normalize(X[i + 1] - X[i - 1]);
        const Vec3 nn = normalize((X[i + 1] - X[i]) - (X[i] - X[i - 1]));
        T[i] = t;
        N[i] = nn;
        B[i] = cross(t, nn);
    }
    T[0] = T[1];
    N[0] = N[1];
    B[0] = B[1];
    T[n - 1] = T[n - 2];
    N[n - 1] = N[n - 2];
    B[n - 1] = B[n - 2];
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
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Vec3 dT = T[i + 1] - T[i - 1];
        curvature[i] = 0.5 * norm(dT);
        const Vec3& t = T[i];
        const Vec3& nn = N[i];
        const Vec3 dN = N[i + 1] - N[i - 1];
        torsion[i] = 0.5 * dot(cross(t, nn), dN);
    }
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
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<float>(dot(v[i], w[i]));
    }
    return sum / static_cast<float>(n);
}

Polyline FrenetHelicity::rk4_integrate(const Polyline& X, const Polyline& V, double a, double b) {
    require_at_least(V, X, "velocities", "points");
    Polyline out = X;
    const double h = a * b;
    for (std::size_t i = 0; i < X.size(); ++i) {
        for (int c = 0; c < 3; ++c) out[i][c] = V[i][c] * h + X[i][c];
    }
    return out;
}

Polyline FrenetHelicity::evolve_vortex_knot(const Polyline& X, const Polyline& V, double a,
                                            double b) {
    return rk4_integrate(X, V, a, b);
}

}  // namespace orv
