#pragma once
// Tools that work on whole .fseries files: in-place canonicalisation of legacy files,
// curve metrics, grid helicity and filament energy of the curve a file describes,
// comparison of two files and the helicity of every file of a directory tree.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {
namespace orvext {

// Outcome of one canonicalisation.
struct CanonicalizeResult {
    std::string path;
    int found_numeric_rows = 0;  // lines holding exactly 3 or exactly 6 leading numbers
    bool changed = false;        // true only once the rewritten file has replaced the old one
    std::string reason;
};

// Grid helicity invariants and curve metrics of one file.
struct HelicityResult {
    std::string path;
    double a_mu = 0.0;
    double Hc = 0.0;
    double Hm = 0.0;
    double L = 0.0;
    double kappa_max = 0.0;
    double kappa_mean = 0.0;
    double bend_energy = 0.0;
    double min_non_neighbor_dist = 0.0;
    double reach_proxy = 0.0;
    int nsamples = 0;
};

// Inputs of the filament energy.
struct FilamentEnergyParams {
    double rho_outer = 7e-07;
    double rho_local = 7e-07;
    double Gamma = 1.0;
    double a_core = 1.0;
    double delta = 0.0;        // pair-distance cut-off of the non-local sum; <= 0: any r > 0
    double s_cut_local = 0.0;  // local cut-off length
    bool include_nonlocal = true;
    bool include_local_match = true;
    bool include_core_int = true;
    double c_rankine_outer = 0.0;
    int nsamples = 1024;
    int skip_neighbors_base = 1;
};

// Curve metrics and filament energies of one file.
struct FilamentEnergyResult {
    std::string path;
    double L = 0.0;
    double ds_avg = 0.0;
    int m_loc = 0;
    double E_nonlocal = 0.0;
    double E_local_match = 0.0;
    double E_core_int = 0.0;
    double E_total = 0.0;
    double kappa_max = 0.0;
    double kappa_mean = 0.0;
    double bend_energy = 0.0;
    double min_non_neighbor_dist = 0.0;
    double reach_proxy = 0.0;
    double rho_outer = 0.0;
    double rho_local = 0.0;
    double Gamma = 0.0;
    double a_core = 0.0;
    double delta = 0.0;
    double s_cut_local = 0.0;
    double c_rankine_outer = 0.0;
    int nsamples = 0;
};

// --- line helpers and canonicalisation ---------------------------------------------
bool is_comment_or_blank(const std::string& line);
std::optional<std::vector<double>> parse_floats_line(const std::string& line);
CanonicalizeResult canonicalize_fseries_file_inplace(const std::string& path);

// --- curve metrics, helicity, filament energy --------------------------------------
Polyline sample_curve_centered(const std::string& path, int nsamples);
double curve_length(const Polyline& points);
void curve_metrics_from_points(const Polyline& points, double& L, double& kappa_max,
                               double& kappa_mean, double& bend_energy);
double min_non_neighbor_distance(const Polyline& points, int skip);
double reach_proxy(const Polyline& points, int skip);
FilamentEnergyResult curve_metrics_from_fseries(const std::string& path, int nsamples, int skip);
HelicityResult helicity_from_fseries(const std::string& path, int grid_size, double spacing,
                                     int interior_margin, int nsamples);
FilamentEnergyResult filament_energy_from_fseries(const std::string& path,
                                                  const FilamentEnergyParams& p);

// --- comparison and directory batch ------------------------------------------------
std::map<std::string, double> compare_fseries_files(const std::string& path_a,
                                                    const std::string& path_b, int nsamples,
                                                    int skip);
std::vector<HelicityResult> batch_helicity_from_dir(const std::string& root_dir, int grid_size,
                                                    double spacing, int interior_margin,
                                                    int nsamples, bool recurse);

}  // namespace orvext
}  // namespace orv
