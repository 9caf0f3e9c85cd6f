// Vortex-ring formulas and the golden loop-mass closure.
#include "particles/vortex_ring.hpp"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

// Golden ratio, used in two places: as the offset subtracted from the log in the loop energy, and
// as the base of the screening power.
constexpr double kPhi = 1.618033988749895;
constexpr double kGammaSq = 9.379050870249998e-17;  // (9.68455e-9 m^2/s)^2
// The log term is built from 8R / kCoreRadius, so the geometric ratio x used by the solvers below
// is R / kCoreRadius.
constexpr double kCoreRadius = 1.40897017e-15;      // m
constexpr double kLightSpeedSq = 8.987551787368176e16;
// 0.5 * rho * Gamma^2 * r_c / c^2 for the two densities, folded once and kept as literals.
constexpr double kCoreCoefficient = 2.8623471812602267e-30;
constexpr double kFluidCoefficient = 5.146207915245368e-55;
// The coefficients above hold these densities folded in. Check: 0.5 * 3.8934e18 * 9.379e-17 *
// 1.409e-15 / 8.9876e16 ≈ 2.862e-30. Changing a density means refolding its coefficient.
constexpr double kFluidDensity = 7e-07;
constexpr double kCoreDensity = 3.8934358266918687e18;

// Work units of one solver step (a logarithm and a division) for the interrupt budget.
constexpr std::size_t kStepUnits = 16;

constexpr const char* kUnknownRegime = "Unknown density regime selected.";
constexpr const char* kNewtonWarning =
    "Warning: Inferring fundamental mass geometric ratio outside of CORE_DOMINATED regime.";
constexpr const char* kResidualWarning =
    "Warning: geometric ratio residual evaluated outside CORE_DOMINATED regime.";

}  // namespace

// ------------------------------------------------------------------ VortexRing

double VortexRing::lamb_oseen_velocity(double gamma, double r, double nu, double t) {
    // With nu and t positive, e lies in (0, 1]. For r much larger than sqrt(4 nu t), e falls to 0
    // and the result tends to gamma / (2 pi r).
    const double e = std::exp((-r * r) / ((nu * 4.0) * t));
    return (gamma / (r * kTwoPi)) * (1.0 - e);
}

double VortexRing::lamb_oseen_vorticity(double gamma, double r, double nu, double t) {
    // The Gaussian peaks at r = 0, with value gamma / (4 pi nu t).
    const double e = std::exp((-r * r) / ((nu * 4.0) * t));
    return (gamma / ((nu * kFourPi) * t)) * e;
}

// Nonzero only strictly inside radius a in the (p, q) plane. Example: A = 1, a = 2, p = 1, q = 0
// gives s = 1 and a result of 1 * (4 - 1) = 3.
double VortexRing::hill_streamfunction(double A, double p, double q, double a) {
    const double s = q * q + p * p;
    return (a * a > s) ? (p * A) * (a * a - s) : 0.0;
}

double VortexRing::hill_vorticity(double A, double p, double q, double a) {
    const double s = q * q + p * p;
    // Outside the sphere, or on its boundary, this is 0 regardless of A.
    return (a * a > s) ? (((4.0 * q) * q + p * p) - a * a) * A : 0.0;
}

double VortexRing::hill_circulation(double A, double a) {
    // For example, A = 3 and a = 1 give 2 pi.
    return ((A * kTwoPi) * std::pow(a, 3.0)) / 3.0;
}

double VortexRing::hill_velocity(double A, double a) { return A / (a * 5.0); }

// ------------------------------------------------------------------ GoldenNLSClosure

GoldenNLSClosure::GoldenNLSClosure(DensityRegime r) : regime(r) {}

// Every later energy, mass and residual call reads this regime.
void GoldenNLSClosure::set_regime(DensityRegime r) { regime = r; }

double GoldenNLSClosure::get_active_density() const {
    switch (regime) {
        case DensityRegime::EFFECTIVE_FLUID:
            return kFluidDensity;
        case DensityRegime::CORE_DOMINATED:
            return kCoreDensity;
    }
    // Reached only for a regime value outside both enumerators, for example one cast from an int.
    throw std::runtime_error(kUnknownRegime);
}

double GoldenNLSClosure::calculate_loop_energy(double R) const {
    const double rho = get_active_density();
    // The energy goes negative when 8R / r_c < e^phi ≈ 5.04, that is R < about 0.63 r_c. R must be
    // positive for the log.
    return (std::log((R * 8.0) / kCoreRadius) - kPhi) * (((rho * 0.5) * kGammaSq) * R);
}

double GoldenNLSClosure::calculate_loop_mass(double R) const {
    // Throws through get_active_density when the regime is unknown.
    return calculate_loop_energy(R) / kLightSpeedSq;
}

double GoldenNLSClosure::calculate_screened_mass(double bare_mass, int double_k) const {
    // Negated in 64 bits: -k of the most negative int does not fit an int.
    const double exponent = static_cast<double>(-static_cast<long long>(double_k));
    // Computes phi^(-k) * bare_mass. For example, double_k = 2 gives about 0.382 * bare_mass, and
    // a negative k raises the mass.
    return std::pow(kPhi, exponent) * bare_mass;
}

// CORE_DOMINATED returns silently. EFFECTIVE_FLUID warns and then returns the fluid coefficient.
// An unknown regime warns and then throws.
double GoldenNLSClosure::residual_coefficient(const char* warning) const {
    if (regime == DensityRegime::CORE_DOMINATED) return kCoreCoefficient;
    // The native stream, one line, before the regime is checked.
    std::cerr << warning << '\n' << std::flush;
    if (regime == DensityRegime::EFFECTIVE_FLUID) return kFluidCoefficient;
    throw std::runtime_error(kUnknownRegime);
}

double GoldenNLSClosure::geometric_ratio_residual(double x, double target_mass) const {
    if (x <= 0.0) throw std::domain_error("geometric_ratio_residual: x must be > 0.");
    const double C = residual_coefficient(kResidualWarning);
    // With R = x r_c, the loop mass is C (ln(8x) - phi) x, so this residual is zero where that
    // mass equals target_mass. Outside CORE_DOMINATED it warns on every call, so the safe solver
    // warns once per evaluation.
    return (std::log(x * 8.0) - kPhi) * x - target_mass / C;
}

double GoldenNLSClosure::infer_geometric_ratio(double target_mass, double tolerance,
                                               int max_iter) const {
    const double C = residual_coefficient(kNewtonWarning);
    // The target is scaled once, and the coefficient warning is printed once per call.
    const double t = target_mass / C;
    if (max_iter <= 0) {
        throw std::runtime_error("Newton-Raphson failed to converge for geometric ratio.");
    }
    // Newton's method on (ln(8x) - phi) x - t, whose derivative is ln(8x) + 1 - phi. If t = ln 8 -
    // phi ≈ 0.461, the first step is 0 and 1.0 is returned.
    double x = 1.0;
    InterruptPacer interrupts(kModelTermsPerPoll);
    for (int it = 0; it < max_iter; ++it) {
        interrupts.add(kStepUnits);
        const double L = std::log(8.0 * x);
        // The derivative vanishes at x = e^(phi-1) / 8 ≈ 0.232. Iterates near it take huge steps.
        const double step = ((L - kPhi) * x - t) / ((L + 1.0) - kPhi);
        x = x - step;
        // Convergence is judged on step size only, not on the residual.
        if (std::fabs(step) < tolerance) return x;
    }
    throw std::runtime_error("Newton-Raphson failed to converge for geometric ratio.");
}

double GoldenNLSClosure::infer_geometric_ratio_safe(double target_mass, double x0, double x_min,
                                                    double x_max, double x_tol, double f_tol,
                                                    int max_iter) const {
    if (x_min <= 0.0 || x_max <= 0.0 || x_min >= x_max) {
        throw std::invalid_argument("infer_geometric_ratio_safe: require 0 < x_min < x_max.");
    }
    // Every evaluation goes through geometric_ratio_residual, with its x > 0 check and regime
    // warning.
    auto residual = [&](double x) { return geometric_ratio_residual(x, target_mass); };

    // Newton, clamped start, leaving at the first sign of trouble.
    double x = x0;
    // Clamps x0 into [x_min, x_max]. A NaN x0 passes both comparisons unchanged and makes the loop
    // condition false, so Newton is skipped.
    if (x_min > x) x = x_min;
    if (x_max < x) x = x_max;
    InterruptPacer interrupts(kModelTermsPerPoll);
    for (int it = 0; it < max_iter && x > 0.0; ++it) {
        interrupts.add(kStepUnits);
        const double r = residual(x);
        if (std::fabs(r) < f_tol) return x;
        const double d = (std::log(8.0 * x) + 1.0) - kPhi;
        // A vanishing or non-finite derivative abandons Newton for the bracket stage.
        if (!std::isfinite(d) || std::fabs(d) < 1e-14) break;
        const double step = r / d;
        const double x_new = x - step;
        // New iterates must stay strictly inside (x_min, x_max); a start clamped onto an end is
        // allowed.
        if (!std::isfinite(x_new) || x_new <= x_min || x_new >= x_max) break;
        // A small step is accepted only if the residual at the new point is also small; otherwise
        // iteration continues.
        if (std::fabs(step) < x_tol) {
            const double r2 = residual(x_new);
            if (std::fabs(r2) < f_tol) return x_new;
        }
        x = x_new;
    }

    // Bracket, widened up to twelve times.
    double fa = residual(x_min);
    double fb = residual(x_max);
    if (!std::isfinite(fa) || !std::isfinite(fb)) {
        throw std::runtime_error(
            "infer_geometric_ratio_safe: non-finite residual at bracket endpoints.");
    }
    if (fa * fb > 0.0) {
        bool bracketed = false;
        // Each round halves x_min (floored at 1e-12 to stay positive) and doubles x_max. Starting
        // from [1, 2], twelve rounds reach about [2.44e-4, 8192].
        for (int e = 0; e < 12 && !bracketed; ++e) {
            const double half = x_min * 0.5;
            x_min = (half > 1e-12) ? half : 1e-12;
            x_max = x_max + x_max;
            fa = residual(x_min);
            fb = residual(x_max);
            bracketed = std::isfinite(fa) && std::isfinite(fb) && fa * fb <= 0.0;
        }
        if (!bracketed) {
            throw std::runtime_error(
                "infer_geometric_ratio_safe: could not bracket root for bisection fallback.");
        }
    }

    // Bisection. The budget is formed in 64 bits so that no max_iter overflows it.
    const long long budget = 4LL * static_cast<long long>(max_iter);
    // max_iter <= 0 ends here, after Newton was skipped and the bracket was checked.
    if (budget <= 0) throw std::runtime_error("infer_geometric_ratio_safe: failed to converge.");
    for (long long count = 0;;) {
        interrupts.add(kStepUnits);
        const double mid = (x_min + x_max) * 0.5;
        const double fm = residual(mid);
        if (!std::isfinite(fm)) {
            throw std::runtime_error(
                "infer_geometric_ratio_safe: non-finite residual during bisection.");
        }
        if (std::fabs(fm) < f_tol) return mid;
        // A half-width below x_tol returns the midpoint even when its residual is not small.
        if ((x_max - x_min) * 0.5 < x_tol) return mid;
        // Keeps the half whose ends differ in sign. fa tracks x_min, so it changes only when x_min
        // moves.
        if (fm * fa <= 0.0) {
            x_max = mid;
        } else {
            x_min = mid;
            fa = fm;
        }
        if (++count >= budget) {
            throw std::runtime_error("infer_geometric_ratio_safe: failed to converge.");
        }
    }
}

double GoldenNLSClosure::infer_effective_base(double ratio, int exponent_n) {
    if (ratio <= 0.0) throw std::domain_error("infer_effective_base: ratio must be > 0.");
    if (exponent_n <= 0) {
        throw std::invalid_argument("infer_effective_base: exponent_n must be positive.");
    }
    // Returns the nth root of ratio. For example, ratio 8 with n = 3 gives 2.
    return std::pow(ratio, 1.0 / exponent_n);
}

double GoldenNLSClosure::predicted_ratio_from_base(double base, int exponent_n) {
    if (base <= 0.0) throw std::domain_error("predicted_ratio_from_base: base must be > 0.");
    // The inverse of infer_effective_base. exponent_n is unchecked here, so n = 0 gives 1 and a
    // negative n gives a reciprocal.
    return std::pow(base, static_cast<double>(exponent_n));
}

double GoldenNLSClosure::relative_error(double predicted, double observed) {
    if (observed == 0.0) throw std::domain_error("relative_error: observed must be nonzero.");
    // For example, predicted 1.1 and observed 1.0 give 0.1.
    return std::fabs(predicted - observed) / std::fabs(observed);
}

}  // namespace orv
