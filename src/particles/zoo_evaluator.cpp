// The golden-ratio mass law over a fixed dictionary of knot invariants.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "particles/ab_initio_mass.hpp"

namespace orv {

// ---------------------------------------------------------------------------------------
// Knot dictionary and golden-ratio mass law
// ---------------------------------------------------------------------------------------

// Built by the static initialiser of this file when the library loads; read-only after.
static const std::map<std::string, ORVKnotInvariants> ORV_MASTER_DICTIONARY = {
    {"Knot 10_1 (Twist)", {3.0, 1, 1, {}}},
    {"Knot 11_1 (Torus)", {2.0, 5, 1, {}}},
    {"Knot 12a1202", {3.0, 3, 1, {}}},
    {"Knot 15a331", {3.0, 4, 1, {}}},
    {"Knot 3_1 (Trefoil)", {2.0, 1, 1, {}}},
    {"Knot 4_1 (Figure-Eight)", {3.0, 1, 1, {}}},
    {"Knot 5_1 (Torus)", {2.0, 2, 1, {}}},
    {"Knot 5_2 (Twist)", {3.0, 1, 1, {}}},
    {"Knot 6_1 (Twist)", {3.0, 1, 1, {}}},
    {"Knot 6_2", {3.0, 1, 1, {}}},
    {"Knot 6_3", {3.0, 1, 1, {}}},
    {"Knot 7_1 (Torus)", {2.0, 3, 1, {}}},
    {"Knot 7_2 (Twist)", {3.0, 1, 1, {}}},
    {"Knot 8_1 (Twist)", {3.0, 1, 1, {}}},
    {"Knot 8_12", {3.0, 2, 1, {}}},
    {"Knot 8_17", {3.0, 1, 1, {}}},
    {"Knot 8_19 (T_3,4)", {3.0, 3, 1, {}}},
    {"Knot 8_2", {3.0, 2, 1, {}}},
    {"Knot 8_21", {3.0, 2, 1, {}}},
    {"Knot 8_9", {3.0, 1, 1, {}}},
    {"Knot 9_1 (Torus)", {2.0, 4, 1, {}}},
    {"Knot 9_2 (Twist)", {2.0, 1, 1, {}}},
    {"Link 2^2_1 (Hopf Link)", {2.0, 0, 2, {}}},
    {"Link 4^2_1 (Solomon's)", {2.0, 1, 2, {}}},
    {"Link 5^2_1 (Whitehead)", {3.0, 1, 2, {}}},
    {"Link 6^2_1", {3.0, 1, 2, {}}},
    {"Link 6^3_1", {3.0, 0, 3, {}}},
    {"Link 6^3_2 (Borromean)", {3.0, 1, 3, {}}},
    {"Link 6^3_3", {3.0, 1, 3, {}}},
    {"Link 8^2_1", {3.0, 2, 2, {}}},
    {"Unknot", {1.0, 0, 1, {}}},
    {"Unlink", {1.0, 0, 2, {}}},
};

namespace {

// Mass is phi^(-2g) * K * b * c2 / e_mev, computed in long double and narrowed on return. Each
// unit of genus divides the mass by phi^2 ≈ 2.618, and the bridge number scales it linearly. So
// the trefoil (b = 2, g = 1) comes out at 2 / phi^2 ≈ 0.764 times the unknot (b = 1, g = 0).
double golden_mass_mev(double bridge_b, int genus_g) {
    const long double phi = 1.6180339887498948482L;
    const long double K = 1.0056952998777338971e-54L;
    const long double c2 = 89875517873681764.0L;
    // This literal is a double widened to long double, so it carries only double precision, unlike
    // the L-suffixed constants.
    const long double e_mev = static_cast<long double>(1.602176634e-13);
    const long double p = std::pow(phi, static_cast<long double>(-2 * genus_g));
    const long double m = ((p * (K * static_cast<long double>(bridge_b))) * c2) / e_mev;
    return static_cast<double>(m);
}

}  // namespace

// The lookup matches the identifier exactly, case and spacing included.
double ZooEvaluator::get_entry_mass(const std::string& identifier) {
    auto it = ORV_MASTER_DICTIONARY.find(identifier);
    if (it == ORV_MASTER_DICTIONARY.end()) {
        // -1.0 marks an unknown identifier. Every dictionary entry has b >= 1 and K is positive,
        // so real results are positive.
        return -1.0;
    }
    return golden_mass_mev(it->second.bridge_b, it->second.genus_g);
}

std::vector<ZooEvaluator::Result> ZooEvaluator::evaluate_all_golden_nls() {
    std::vector<Result> out;
    out.reserve(ORV_MASTER_DICTIONARY.size());
    // std::map iterates in lexicographic key order, so, for example, "Knot 10_1 (Twist)" comes
    // before "Knot 3_1 (Trefoil)".
    for (const auto& kv : ORV_MASTER_DICTIONARY) {
        // Aggregate order is name, mass, bridge number, then genus.
        out.push_back(Result{kv.first, golden_mass_mev(kv.second.bridge_b, kv.second.genus_g),
                             kv.second.bridge_b, kv.second.genus_g});
    }
    return out;
}

}  // namespace orv
