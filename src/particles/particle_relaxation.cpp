// Relaxation of the particle's filaments: damped spring, centring and repulsion forces, then a
// rescale of the whole set to the radius r_e.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "common/interrupt.hpp"
#include "particles/ab_initio_mass.hpp"
#include "particles/particle_common.hpp"
#include "particles/repulsion_grid.hpp"

namespace orv {

namespace {

using particle_detail::add_repulsion_all_pairs;
using particle_detail::kRe;
using particle_detail::PointCloud;
using particle_detail::RepulsionGrid;

constexpr double kSpring = 25.0;
constexpr double kCentring = 15.0;
constexpr double kDamping = 0.7;
constexpr double kFallbackScale = 2.81794034e-09;
// 2^600: scales offsets below 1e-154 into the normal range exactly (a power of two).
constexpr double kTinyBlowUp = 0x1p600;

// The filament set flattened in (filament, point) order, which is the order in which the
// repulsion terms of a point are added up. Velocities live here for the whole relaxation;
// the force buffer and the grid's buffers are reused by every iteration.
class RelaxState {
public:
    explicit RelaxState(const FilamentSet& fils);

    std::size_t size() const { return X_.size(); }
    // One iteration: forces from the positions at its start, then the damped update.
    void step(double dt, InterruptPacer& budget);
    // Scales the set about its centroid so that the farthest point ends at distance r_e.
    void rescale();
    void write_back(FilamentSet& fils) const;

private:
    Vec3 centroid() const;
    bool all_points_equal() const;
    bool rescale_tiny(const Vec3& c);
    void scale_about(const Vec3& c, double pre, double s);
    void spring_and_centring_forces();
    void integrate(double dt);

    std::vector<Vec3> X_, V_, G_;
    std::vector<std::size_t> prev_, next_;
    RepulsionGrid grid_;
};

RelaxState::RelaxState(const FilamentSet& fils) {
    std::size_t total = 0;
    for (const Polyline& P : fils) total += P.size();
    X_.reserve(total);
    prev_.reserve(total);
    next_.reserve(total);
    for (const Polyline& P : fils) {
        const std::size_t base = X_.size();
        const std::size_t n = P.size();
        for (std::size_t j = 0; j < n; ++j) {
            X_.push_back(P[j]);
            prev_.push_back(base + (j + n - 1) % n);
            next_.push_back(base + (j + 1) % n);
        }
    }
    V_.assign(total, Vec3{0.0, 0.0, 0.0});
    G_.assign(total, Vec3{0.0, 0.0, 0.0});
}

Vec3 RelaxState::centroid() const {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (const Vec3& p : X_) {
        sx += p[0];
        sy += p[1];
        sz += p[2];
    }
    const double n = static_cast<double>(X_.size());
    return Vec3{sx / n, sy / n, sz / n};
}

// Overwrites G with the spring pull of both neighbours and the pull towards the centroid.
void RelaxState::spring_and_centring_forces() {
    const Vec3 c = centroid();
    for (std::size_t g = 0; g < X_.size(); ++g) {
        const Vec3& p = X_[g];
        const Vec3& a = X_[prev_[g]];
        const Vec3& b = X_[next_[g]];
        Vec3& f = G_[g];
        for (int d = 0; d < 3; ++d) {
            f[d] = ((a[d] - p[d]) + (b[d] - p[d])) * kSpring + 0.0;
            f[d] = f[d] + (c[d] - p[d]) * kCentring;
        }
    }
}

void RelaxState::integrate(double dt) {
    for (std::size_t g = 0; g < X_.size(); ++g) {
        for (int d = 0; d < 3; ++d) {
            V_[g][d] = (G_[g][d] * dt + V_[g][d]) * kDamping;
            X_[g][d] = V_[g][d] * dt + X_[g][d];
        }
    }
}

void RelaxState::step(double dt, InterruptPacer& budget) {
    spring_and_centring_forces();
    const PointCloud pts{X_, prev_, next_};
    if (!grid_.add_repulsion(pts, G_, budget)) {
        add_repulsion_all_pairs(pts, G_, budget);
    }
    integrate(dt);
}

bool RelaxState::all_points_equal() const {
    for (const Vec3& p : X_) {
        if (!(p[0] == X_[0][0] && p[1] == X_[0][1] && p[2] == X_[0][2])) return false;
    }
    return true;
}

// Points that all coincide have no extent to scale: the fallback factor, about their
// centroid, leaves them where they are. Any set with two distinct points is scaled so that
// its farthest point ends at distance r_e, however small the set or far from the origin it
// is; the centroid's own rounding never counts as extent.
void RelaxState::rescale() {
    const Vec3 c = centroid();
    double r2max = 0.0;
    for (const Vec3& p : X_) {
        const double dx = p[0] - c[0];
        const double dy = p[1] - c[1];
        const double dz = p[2] - c[2];
        const double r2 = (dx * dx + dy * dy) + dz * dz;
        if (r2 > r2max) r2max = r2;
    }
    if (!all_points_equal()) {
        if (r2max >= DBL_MIN) {
            scale_about(c, 1.0, kRe / std::sqrt(r2max));
            return;
        }
        // The squared offsets underflow (offsets below about 1e-154): measure them blown up
        // by an exact power of two instead.
        if (rescale_tiny(c)) return;
    }
    scale_about(c, 1.0, kFallbackScale);
}

bool RelaxState::rescale_tiny(const Vec3& c) {
    double r2max = 0.0;
    for (const Vec3& p : X_) {
        const double dx = (p[0] - c[0]) * kTinyBlowUp;
        const double dy = (p[1] - c[1]) * kTinyBlowUp;
        const double dz = (p[2] - c[2]) * kTinyBlowUp;
        const double r2 = (dx * dx + dy * dy) + dz * dz;
        if (r2 > r2max) r2max = r2;
    }
    // Zero only when the offsets are not numbers (non-finite coordinates): nothing to measure.
    if (!(r2max > 0.0)) return false;
    scale_about(c, kTinyBlowUp, kRe / std::sqrt(r2max));
    return true;
}

// Every point becomes ((P - c) * pre) * s + c; `pre` is 1 except on the underflow path.
void RelaxState::scale_about(const Vec3& c, double pre, double s) {
    for (Vec3& p : X_) {
        for (int d = 0; d < 3; ++d) {
            p[d] = ((p[d] - c[d]) * pre) * s + c[d];
        }
    }
}

void RelaxState::write_back(FilamentSet& fils) const {
    std::size_t g = 0;
    for (Polyline& P : fils) {
        for (Vec3& p : P) p = X_[g++];
    }
}

}  // namespace

void ParticleEvaluator::relax_hamiltonian(int iterations, double timestep,
                                          const std::function<void()>& callback) {
    if (filaments.empty()) {
        return;
    }
    RelaxState state(filaments);
    if (state.size() == 0) {
        return;
    }
    // If the callback or an interrupt poll throws, the points keep the positions of the last
    // completed iteration.
    struct WriteBack {
        const RelaxState& st;
        FilamentSet& out;
        ~WriteBack() { st.write_back(out); }
    } guard{state, filaments};

    InterruptPacer budget(kModelTermsPerPoll);
    for (int it = 0; it < iterations; ++it) {
        state.step(timestep, budget);
        if (callback) {
            callback();
        }
    }
    state.rescale();
}

}  // namespace orv
