#pragma once
// Knot curves given as Fourier series.
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

class InterruptPacer;

// One closed curve: x(t) = sum_{j=1..M} a_x[j-1] cos(j t) + b_x[j-1] sin(j t), likewise y, z.
struct FourierBlock {
    std::string header;
    std::vector<double> a_x, b_x, a_y, b_y, a_z, b_z;
};

// Fourier-series knot curves: the .fseries readers, sampling and exact geometry, and the
// ideal-database parser. Apart from the three members and the three methods that act on
// them, everything is static and stateless.
class FourierKnot {
public:
    // A .fseries file loaded, centred and sampled (load_all_knots).
    struct LoadedKnot {
        std::string name;
        Polyline points;
        std::vector<double> curvature;
    };

    // One component of an ideal-database AB block: constant offset plus Fourier harmonics.
    struct IdealABComponent {
        int component_index = 0;
        Vec3 A0{0.0, 0.0, 0.0};
        Vec3 B0{0.0, 0.0, 0.0};
        FourierBlock fourier;
    };

    // One AB block of the ideal database.
    struct IdealABBlock {
        std::string id;
        std::string conway;
        double L = 0.0;
        double D = 0.0;
        int n = 1;
        std::vector<IdealABComponent> components;
        FourierBlock fourier;  // copy of the first component's series
    };

    // Geometry summary of one block (computed with the invariants in knot_dynamics.cpp).
    struct GeometricDescriptors {
        double L = 0.0;
        double bending_energy = 0.0;
        double min_self_distance = 0.0;
        double writhe = 0.0;
        std::vector<double> mode_energy;
    };

    std::vector<FourierBlock> blocks;
    FourierBlock activeBlock;
    Polyline points;

    // --- .fseries text --------------------------------------------------------------
    // Lenient readers: unreadable lines are skipped; a path that is not a readable regular
    // file gives no blocks.
    static std::vector<FourierBlock> parse_fseries_multi(const std::string& path);
    static std::vector<FourierBlock> parse_fseries_from_string(const std::string& text);
    // Index of the block with the most rows (first on ties), -1 for an empty list.
    static int index_of_largest_block(const std::vector<FourierBlock>& blocks);
    static Vec3 evalPoint(const FourierBlock& block, double t);

    // Strict loader: exactly six leading numbers per row, headers discarded; a path that is
    // not a readable regular file throws "Cannot open file: " + path.
    void loadBlocks(const std::string& path);
    void selectMaxHarmonics();
    void reconstruct(std::size_t N);

    // --- sampling and exact geometry --------------------------------------------------
    static Polyline evaluate(const FourierBlock& block, const std::vector<double>& s);
    // The same, charging its work to the caller's pacer (so that many small evaluations in
    // one call answer Ctrl-C as one large one does).
    static Polyline evaluate(const FourierBlock& block, const std::vector<double>& s,
                             InterruptPacer& pacer);
    // (r, r', r'', r''') at s.
    static std::tuple<Vec3, Vec3, Vec3, Vec3> evaluate_with_derivatives(const FourierBlock& block,
                                                                        double s);
    // Discrete curvature of a closed polygon.
    static std::vector<double> curvature(const Polyline& pts, double eps);
    static std::vector<double> curvature_exact(const FourierBlock& block,
                                               const std::vector<double>& s, double eps);
    static double length_exact(const FourierBlock& block, int nsamples);
    static double bending_energy_exact(const FourierBlock& block, int nsamples, double eps);
    // Both integrals from one evaluation per parameter, for nsamples raised to at least 32:
    // the same bits as length_exact and bending_energy_exact at that count.
    struct LengthAndBending {
        double length = 0.0;
        double bending_energy = 0.0;
    };
    static LengthAndBending length_and_bending_exact(const FourierBlock& block, int nsamples,
                                                     double eps);
    static std::vector<double> mode_energies(const FourierBlock& block);
    static double min_self_distance_sampled(const Polyline& pts, int exclude_window);
    static double min_self_distance_exactish(const FourierBlock& block, int nsamples,
                                             int exclude_window);
    static Polyline center_points(const Polyline& pts);
    // Centred samples of the file's largest block over the closed interval [0, 2pi].
    static std::pair<Polyline, std::vector<double>> load_knot(const std::string& path,
                                                              int resolution);
    static std::vector<LoadedKnot> load_all_knots(const std::vector<std::string>& paths,
                                                  int resolution);

    // --- ideal database ---------------------------------------------------------------
    static std::vector<IdealABBlock> parse_ideal_txt_from_string(const std::string& content);
    static std::vector<IdealABBlock> parse_ideal_txt_multi(const std::string& path);
    static IdealABBlock parse_ideal_ab_by_id_from_string(const std::string& content,
                                                         const std::string& ab_id);
    static IdealABBlock parse_ideal_ab_by_id_from_embedded(const std::string& ab_id,
                                                           const std::string& name);
    static int index_of_ideal_id(const std::vector<IdealABBlock>& blocks, const std::string& id);
    static Polyline evaluate_ideal_component(const IdealABComponent& component,
                                             const std::vector<double>& s);
    static FilamentSet evaluate_ideal_ab_components(const IdealABBlock& ab,
                                                    const std::vector<double>& s);
    static std::string format_ideal_ab_header(const IdealABBlock& ab);

    // --- descriptors (defined with the invariants, knot_dynamics.cpp) ----------------------
    static GeometricDescriptors describe_fourier_block(const FourierBlock& block, int nsamples,
                                                       int exclude_window);
};

}  // namespace orv
