#pragma once
// Discrete differential geometry of a sampled filament: Frenet-like frames, curvature and
// torsion per index step, a discrete helicity of two vector lists and one explicit step.
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

class FrenetHelicity {
public:
    // Open curve: T is the unit central difference, N the unit second difference (not
    // orthogonalised against T), B = T x N; the end values are copied from their neighbours.
    // Repeated or collinear points give non-finite frames. With fewer than two points no
    // frame can be formed: T, N and B become len(X) zero vectors.
    // Long lists may be interrupted (Ctrl-C) part way, leaving T, N and B partly written.
    static void compute_frenet_frames(const Polyline& X, Polyline& T, Polyline& N, Polyline& B);
    // The same frames without ever polling for Ctrl-C, for a caller whose state must not be
    // left half-updated (a time step whose points have already moved).
    static void refresh_frenet_frames(const Polyline& X, Polyline& T, Polyline& N, Polyline& B);

    // curvature[i] = |T[i+1] - T[i-1]| / 2, torsion[i] = (T[i] x N[i]) . (N[i+1] - N[i-1]) / 2,
    // per index step, ends copied. N must hold at least len(T) vectors
    // (std::invalid_argument otherwise). Fewer than two tangents give len(T) zeros.
    static void compute_curvature_torsion(const Polyline& T, const Polyline& N,
                                          std::vector<double>& curvature,
                                          std::vector<double>& torsion);

    // Mean of v[i] . w[i] accumulated in single precision; NaN for empty v. w must hold at
    // least len(v) vectors (std::invalid_argument otherwise).
    static float compute_helicity(const Polyline& v, const Polyline& w);

    // One explicit Euler step X + V * (a * b). V must hold at least len(X) vectors
    // (std::invalid_argument otherwise).
    static Polyline rk4_integrate(const Polyline& X, const Polyline& V, double a, double b);
    static Polyline evolve_vortex_knot(const Polyline& X, const Polyline& V, double a, double b);
};

}  // namespace orv
