#pragma once
// Particle masses from knot geometry: the dictionary mass law (ZooEvaluator) and the
// ab-initio evaluator of a set of closed vortex filaments (ParticleEvaluator).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

// One value of the load-time knot dictionary. Only bridge_b and genus_g are read.
struct ORVKnotInvariants {
    double bridge_b;
    int genus_g;
    int components;
    std::vector<int> braid_word;
};

// Golden-ratio mass law over the load-time dictionary, evaluated in extended precision.
class ZooEvaluator {
public:
    struct Result {
        std::string identifier;
        double mass_mev;
        double bridge_b;
        int genus_g;
    };

    // Mass in MeV of one dictionary entry; -1.0 when the key is absent (exact, case-sensitive).
    static double get_entry_mass(const std::string& identifier);
    // One result per dictionary entry, in key order.
    static std::vector<Result> evaluate_all_golden_nls();
};

class ParticleEvaluator {
public:
    struct TailApproxConfig {
        bool enabled = false;
        int radial_samples = 8;
        int azimuth_samples = 8;
        double r_min_factor = 1.25;
        double r_max_factor = 8.0;
        double exclusion_ds_factor = 3.0;
        bool use_log_shell_weight = false;  // kept for callers; no computation reads it
    };

    struct RelativisticMetrics {
        double helicity = 0.0;
        std::vector<double> time_dilation_map;
        double core_time_dilation = 0.0;
    };

    // Filaments of the database knot whose AB identifier is knot_ab_id, each component
    // sampled at `resolution` points. Throws std::runtime_error when the database text or
    // the knot cannot be found.
    ParticleEvaluator(const std::string& knot_ab_id, int resolution);
    // Takes the filaments as given (no check of sizes, closure or units).
    explicit ParticleEvaluator(const FilamentSet& input_filaments);

    // Replaces `filaments` by the sampled components of AB block knot_ab_id of `text`;
    // true when at least one filament results.
    bool extract_and_build_filament(const std::string& text, const std::string& knot_ab_id,
                                    int resolution);

    // Damped spring/centring/repulsion relaxation, then a rescale of the whole set to the
    // radius r_e. `callback` runs after every iteration, and orv::poll_interrupt() within
    // long ones; an exception either throws ends the relaxation before the rescale (the
    // points keep the positions of the last completed iteration) and propagates.
    void relax_hamiltonian(int iterations, double timestep, const std::function<void()>& callback);

    void set_tail_approx_config(const TailApproxConfig& cfg);
    TailApproxConfig get_tail_approx_config() const;

    double get_dimless_ropelength(double stretch_lambda) const;
    double get_physical_length_m() const;
    double compute_core_energy_J() const;
    double get_core_mass_mev_only() const;
    double compute_tail_energy_J(bool include_tail) const;
    double get_mass_mev_ab_initio(bool include_tail) const;

    // Kinetic energy of the induced flow on shells around every filament point (joules).
    double compute_tail_energy_surrogate_J() const;
    // Right-handed orthonormal frame at point i of filament f (the axes when undefined).
    void local_frame_at_index(std::size_t f, std::size_t i, Vec3& T, Vec3& N, Vec3& B) const;
    // Softened midpoint Biot-Savart velocity at x of every filament with two points or more,
    // leaving out the segments of filament f0 within the exclusion window around point i0
    // (window: the exclusion distance e over the mean segment length, rounded up, at least 1
    // segment). The surrogate's velocity at each of its field points is this one.
    Vec3 induced_velocity_bs_surrogate(const Vec3& x, std::size_t f0, std::size_t i0,
                                       double e) const;

    RelativisticMetrics compute_relativistic_metrics(double circulation) const;
    static void print_canonical_derivation();

    FilamentSet filaments;
    TailApproxConfig tail_cfg;

private:
    double closed_length() const;
};

}  // namespace orv
