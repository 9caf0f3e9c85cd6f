// Particle masses from knot geometry.
//
// ZooEvaluator: a golden-ratio mass law over a fixed dictionary of knot invariants.
// ParticleEvaluator: closed filaments read from the ideal-knot database (or given), relaxed,
// measured and turned into core, tail and relativistic quantities.
//
// This file: lengths, energies and masses of the evaluator, relativistic metrics and the
// core-density derivation. Construction, relaxation, the tail surrogate and the dictionary
// law live in particle_database.cpp, particle_relaxation.cpp, tail_surrogate.cpp and
// zoo_evaluator.cpp.
#include "particles/ab_initio_mass.hpp"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "common/interrupt.hpp"
#include "fields/biot_savart.hpp"
#include "fields/frenet_helicity.hpp"
#include "fields/potential_timefield.hpp"
#include "particles/particle_common.hpp"

namespace orv {

using particle_detail::kRe;

// ---------------------------------------------------------------------------------------
// Lengths, energies, masses, configuration
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kTension = 14.5267535;
constexpr double kMeV = 1.602176634e-13;

}  // namespace

double ParticleEvaluator::closed_length() const {
    // In blocks of points, so a poll for Ctrl-C never sits in the summing loop itself.
    constexpr std::size_t kBlock = 4096;
    InterruptPacer budget;
    double L = 0.0;
    for (const Polyline& P : filaments) {
        const std::size_t n = P.size();
        for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
            const std::size_t i1 = std::min(n, i0 + kBlock);
            L = closed_polyline_length(P, i0, i1, L);
            budget.add(i1 - i0);
        }
    }
    return L;
}

void ParticleEvaluator::set_tail_approx_config(const TailApproxConfig& cfg) { tail_cfg = cfg; }

ParticleEvaluator::TailApproxConfig ParticleEvaluator::get_tail_approx_config() const {
    return tail_cfg;
}

double ParticleEvaluator::get_dimless_ropelength(double stretch_lambda) const {
    if (filaments.empty()) {
        return 0.0;
    }
    return (closed_length() / kRe) / (stretch_lambda * stretch_lambda);
}

double ParticleEvaluator::get_physical_length_m() const {
    return get_dimless_ropelength(1.0) * kRe;
}

double ParticleEvaluator::compute_core_energy_J() const {
    return (get_dimless_ropelength(1.0) * kRe) * kTension;
}

double ParticleEvaluator::get_core_mass_mev_only() const { return compute_core_energy_J() / kMeV; }

double ParticleEvaluator::compute_tail_energy_J(bool include_tail) const {
    return include_tail ? compute_tail_energy_surrogate_J() : 0.0;
}

double ParticleEvaluator::get_mass_mev_ab_initio(bool include_tail) const {
    const double T = include_tail ? compute_tail_energy_surrogate_J() : 0.0;
    return (T + (kRe * get_dimless_ropelength(1.0)) * kTension) / kMeV;
}

// ---------------------------------------------------------------------------------------
// Relativistic metrics
// ---------------------------------------------------------------------------------------

ParticleEvaluator::RelativisticMetrics ParticleEvaluator::compute_relativistic_metrics(
    double circulation) const {
    RelativisticMetrics result;
    result.helicity = 0.0;
    result.core_time_dilation = 1.0;
    if (filaments.empty() || filaments.front().empty()) {
        return result;
    }
    const Polyline& X = filaments.front();
    const std::size_t n = X.size();
    Polyline T, N, B;
    FrenetHelicity::compute_frenet_frames(X, T, N, B);

    // Core vorticity: circulation over the core cross-section pi r_c^2.
    const double omega = circulation / 6.236680122475321e-30;
    std::vector<Vec3> v(n), w(n);
    InterruptPacer budget;  // each velocity visits all n points
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = BiotSavart::velocity(X[i], X, T, circulation);
        w[i] = Vec3{omega * T[i][0], omega * T[i][1], omega * T[i][2]};
        budget.add(n);
    }
    result.helicity = static_cast<double>(FrenetHelicity::compute_helicity(v, w));
    result.time_dilation_map = TimeField::compute_time_dilation_map_sqrt(v, 1093845.63);
    double sum = 0.0;
    for (double f : result.time_dilation_map) {
        sum += f;
    }
    result.core_time_dilation = sum / static_cast<double>(n);
    return result;
}

// ---------------------------------------------------------------------------------------
// Core-density derivation
// ---------------------------------------------------------------------------------------

void ParticleEvaluator::print_canonical_derivation() {
    std::ostream& out = std::cout;
    const std::string rule(66, '=');
    out << '\n';
    out << rule << '\n';
    out << "ORV CANON: DYNAMIC CLOSURE OF CORE DENSITY" << '\n';
    out << rule << '\n';
    out << "The effective mass density of the vortex core (rho_core) is strictly" << '\n';
    out << "derived as a dynamic closure relation. The maximum tangential tension" << '\n';
    out << "(F_max) perfectly balances the hydrodynamic inertia of the fluid." << '\n';
    out << '\n';
    out << "Formula: rho_core = F_max / (pi * r_c^2 * ||v_swirl||^2)" << '\n';
    out << '\n';
    out << "[*] Core Primitives:" << '\n';
    out.unsetf(std::ios_base::floatfield);
    out.precision(8);
    out << "    F_max   = " << 29.053507 << " N" << '\n';
    out.setf(std::ios_base::scientific, std::ios_base::floatfield);
    out.precision(8);
    out << "    r_c     = " << 1.40897017e-15 << " m" << '\n';
    out << "    v_swirl = " << 1093845.63 << " m/s" << '\n';
    out << '\n';
    out << "[*] Derived Invariant Densities:" << '\n';
    out.precision(16);
    out << "    rho_core = " << 3.8934358266918687e18 << " kg/m^3" << '\n';
    out << "    rho_E    = " << 3.49924561231878e35 << " J/m^3" << '\n';
    out << rule << '\n';
    out << '\n';
}

}  // namespace orv
