// Particle masses from knot geometry.
//
// ZooEvaluator: a golden-ratio mass law over a fixed dictionary of knot invariants.
// ParticleEvaluator: closed filaments read from the ideal-knot database (or given), relaxed,
// measured and turned into core, tail and relativistic quantities.
#include "particles/ab_initio_mass.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "fields/biot_savart.hpp"
#include "fields/frenet_helicity.hpp"
#include "knots/knot_embedded.hpp"
#include "fields/potential_timefield.hpp"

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

double golden_mass_mev(double bridge_b, int genus_g) {
    const long double phi = 1.6180339887498948482L;
    const long double K = 1.0056952998777338971e-54L;
    const long double c2 = 89875517873681764.0L;
    const long double e_mev = static_cast<long double>(1.602176634e-13);
    const long double p = std::pow(phi, static_cast<long double>(-2 * genus_g));
    const long double m = ((p * (K * static_cast<long double>(bridge_b))) * c2) / e_mev;
    return static_cast<double>(m);
}

}  // namespace

double ZooEvaluator::get_entry_mass(const std::string& identifier) {
    auto it = ORV_MASTER_DICTIONARY.find(identifier);
    if (it == ORV_MASTER_DICTIONARY.end()) {
        return -1.0;
    }
    return golden_mass_mev(it->second.bridge_b, it->second.genus_g);
}

std::vector<ZooEvaluator::Result> ZooEvaluator::evaluate_all_golden_nls() {
    std::vector<Result> out;
    out.reserve(ORV_MASTER_DICTIONARY.size());
    for (const auto& kv : ORV_MASTER_DICTIONARY) {
        out.push_back(Result{kv.first, golden_mass_mev(kv.second.bridge_b, kv.second.genus_g),
                             kv.second.bridge_b, kv.second.genus_g});
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Construction from the ideal-knot database
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The embedded database text, taken once: the registry builds a fresh map of every
// embedded resource (tens of megabytes) on each call, so only the one text we need is kept.
const std::string& embedded_ideal_database_text() {
    static const std::string text = [] {
        EmbeddedFileMap files = get_embedded_ideal_files();
        for (auto& kv : files) {
            if (kv.first.find("ideal_database.txt") != std::string::npos) {
                return std::move(kv.second);
            }
        }
        return std::string();
    }();
    return text;
}

bool read_whole_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    out = buf.str();
    return true;
}

// Reads "%lf,%lf,%lf" after an attribute opener; values not read stay 0.
Vec3 scan_triple(const char* s) {
    double v[3] = {0.0, 0.0, 0.0};
    std::sscanf(s, "%lf,%lf,%lf", &v[0], &v[1], &v[2]);
    return Vec3{v[0], v[1], v[2]};
}

// The whole text of the first database file that opens, or an empty string.
std::string load_ideal_database_from_file() {
    std::string text;
    const char* env = std::getenv("ORV_IDEAL_DATABASE");
    if (env != nullptr && env[0] != '\0') {
        if (read_whole_file(env, text)) {
            return text;
        }
    }
    static const char* const kPaths[] = {
        "ideal_database.txt",
        "Front-End/knot_fseries/ideal_database.txt",
        "../Front-End/knot_fseries/ideal_database.txt",
        "../../Front-End/knot_fseries/ideal_database.txt",
    };
    for (const char* p : kPaths) {
        if (read_whole_file(p, text)) {
            return text;
        }
    }
    return std::string();
}

}  // namespace

ParticleEvaluator::ParticleEvaluator(const std::string& knot_ab_id, int resolution) {
    const std::string& embedded = embedded_ideal_database_text();
    std::string from_disk;
    const std::string* text = &embedded;
    if (embedded.empty()) {
        from_disk = load_ideal_database_from_file();
        text = &from_disk;
    }
    if (text->empty()) {
        throw std::runtime_error("[!] ZODuved: ideal_database.txt niet gevonden.");
    }
    if (!extract_and_build_filament(*text, knot_ab_id, resolution)) {
        throw std::runtime_error("[!] ZODuved: Knoop ID " + knot_ab_id +
                                 " niet gevonden in database.");
    }
}

ParticleEvaluator::ParticleEvaluator(const FilamentSet& input_filaments)
    : filaments(input_filaments) {}

bool ParticleEvaluator::extract_and_build_filament(const std::string& text,
                                                   const std::string& knot_ab_id,
                                                   int resolution) {
    const std::string needle = "<AB Id=\"" + knot_ab_id + "\"";
    const std::size_t start = text.find(needle);
    if (start == std::string::npos) {
        return false;
    }
    const std::size_t stop = text.find("</AB>", start);
    if (stop == std::string::npos) {
        return false;
    }
    const std::string block = text.substr(start, stop - start);

    // Built aside and swapped in at the end, so that a failure leaves no half-built set.
    FilamentSet built;

    auto read_group = [&](const std::string& group) {
        std::array<Vec3, 20> A{};
        std::array<Vec3, 20> B{};
        int top = 0;
        std::size_t pos = group.find("<Coeff");
        while (pos != std::string::npos) {
            const std::size_t end = group.find("/>", pos);
            if (end == std::string::npos) {
                break;
            }
            const std::string tag = group.substr(pos, end - pos);
            int j = 1;
            const std::size_t ip = tag.find("I=\"");
            if (ip != std::string::npos) {
                j = std::stoi(tag.substr(ip + 3));
            }
            const std::size_t ap = tag.find("A=\"");
            const std::size_t bp = tag.find("B=\"");
            if (ap != std::string::npos && bp != std::string::npos) {
                const Vec3 a = scan_triple(tag.c_str() + ap + 3);
                const Vec3 b = scan_triple(tag.c_str() + bp + 3);
                if (j >= 0 && j <= 19) {
                    A[static_cast<std::size_t>(j)] = a;
                    B[static_cast<std::size_t>(j)] = b;
                    top = std::max(top, j);
                }
            }
            pos = group.find("<Coeff", end + 2);
        }
        if (resolution < 0) {
            throw std::length_error("cannot create std::vector larger than max_size()");
        }
        const std::size_t n = static_cast<std::size_t>(resolution);
        Polyline pts(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = (static_cast<double>(i) * kTwoPi) / static_cast<double>(n);
            double x = A[0][0], y = A[0][1], z = A[0][2];
            for (int k = 1; k <= top; ++k) {
                const double kt = static_cast<double>(k) * t;
                const double c = std::cos(kt);
                const double s = std::sin(kt);
                const Vec3& a = A[static_cast<std::size_t>(k)];
                const Vec3& b = B[static_cast<std::size_t>(k)];
                x = x + (c * a[0] + s * b[0]);
                y = y + (c * a[1] + s * b[1]);
                z = z + (c * a[2] + s * b[2]);
            }
            pts[i] = Vec3{x, y, z};
        }
        built.push_back(std::move(pts));
    };

    std::size_t comp = block.find("<Component");
    if (comp == std::string::npos) {
        read_group(block);
    } else {
        while (comp != std::string::npos) {
            const std::size_t close = block.find("</Component>", comp);
            if (close == std::string::npos) {
                break;
            }
            read_group(block.substr(comp, close - comp));
            comp = block.find("<Component", close);
        }
    }

    filaments.swap(built);
    return !filaments.empty();
}

// ---------------------------------------------------------------------------------------
// Lengths, energies, masses, configuration
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kRe = 2.81794034e-15;
constexpr double kTension = 14.5267535;
constexpr double kMeV = 1.602176634e-13;

inline double seg_len(const Vec3& a, const Vec3& b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dz = b[2] - a[2];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

}  // namespace

double ParticleEvaluator::closed_length() const {
    double L = 0.0;
    for (const Polyline& P : filaments) {
        const std::size_t n = P.size();
        for (std::size_t i = 0; i < n; ++i) {
            L += seg_len(P[i], P[(i + 1) % n]);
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
// Relaxation
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kSpring = 25.0;
constexpr double kCentring = 15.0;
constexpr double kRepulsion = 200.0;
constexpr double kNearCut = 1e-08;
constexpr double kFarCut = 0.04000000000000001;
constexpr double kDamping = 0.7;
constexpr double kDegenerateRadius = 1e-12;
constexpr double kFallbackScale = 2.81794034e-09;

// Every repelling pair lies closer than sqrt(kFarCut) (0.2 and a few ulps); with cells a
// little wider than that, the partners of a point sit in its own and the adjacent cells.
constexpr double kCellSize = 0.2 * (1.0 + 1e-6);

struct Hit {
    std::uint32_t index;
    double gx, gy, gz;
};

// The filament set flattened in (filament, point) order, which is the order in which the
// repulsion terms of a point are added up.
class RelaxState {
public:
    explicit RelaxState(const FilamentSet& fils) {
        std::size_t total = 0;
        for (const Polyline& P : fils) total += P.size();
        X.reserve(total);
        prev.reserve(total);
        next.reserve(total);
        for (const Polyline& P : fils) {
            const std::size_t base = X.size();
            const std::size_t n = P.size();
            for (std::size_t j = 0; j < n; ++j) {
                X.push_back(P[j]);
                prev.push_back(base + (j + n - 1) % n);
                next.push_back(base + (j + 1) % n);
            }
        }
        V.assign(total, Vec3{0.0, 0.0, 0.0});
        G.assign(total, Vec3{0.0, 0.0, 0.0});
    }

    std::size_t size() const { return X.size(); }

    Vec3 centroid() const {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (const Vec3& p : X) {
            sx += p[0];
            sy += p[1];
            sz += p[2];
        }
        const double n = static_cast<double>(X.size());
        return Vec3{sx / n, sy / n, sz / n};
    }

    void step(double dt) {
        const Vec3 c = centroid();
        const std::size_t P = X.size();
        for (std::size_t g = 0; g < P; ++g) {
            const Vec3& p = X[g];
            const Vec3& a = X[prev[g]];
            const Vec3& b = X[next[g]];
            Vec3& f = G[g];
            for (int d = 0; d < 3; ++d) {
                f[d] = ((a[d] - p[d]) + (b[d] - p[d])) * kSpring + 0.0;
                f[d] = f[d] + (c[d] - p[d]) * kCentring;
            }
        }
        if (!repulsion_grid()) {
            repulsion_direct();
        }
        for (std::size_t g = 0; g < P; ++g) {
            for (int d = 0; d < 3; ++d) {
                V[g][d] = (G[g][d] * dt + V[g][d]) * kDamping;
                X[g][d] = V[g][d] * dt + X[g][d];
            }
        }
    }

    void rescale() {
        const Vec3 c = centroid();
        double r2max = 0.0;
        double coord_max = 0.0;
        for (const Vec3& p : X) {
            const double dx = p[0] - c[0];
            const double dy = p[1] - c[1];
            const double dz = p[2] - c[2];
            const double r2 = (dx * dx + dy * dy) + dz * dz;
            if (r2 > r2max) r2max = r2;
            for (int d = 0; d < 3; ++d) {
                const double a = std::fabs(p[d]);
                if (a > coord_max) coord_max = a;
            }
        }
        const double R = std::sqrt(r2max);
        // A set counts as having no extent when its radius is zero, or below the absolute
        // threshold and also negligible against its own coordinates (centroid rounding).
        // A set that is merely small, such as one already scaled to metres by an earlier
        // call, is scaled to r_e like any other.
        const bool degenerate =
            !(R > 0.0) || (R < kDegenerateRadius && R < kDegenerateRadius * coord_max);
        const double s = degenerate ? kFallbackScale : kRe / R;
        for (Vec3& p : X) {
            for (int d = 0; d < 3; ++d) {
                p[d] = (p[d] - c[d]) * s + c[d];
            }
        }
    }

    void write_back(FilamentSet& fils) const {
        std::size_t g = 0;
        for (Polyline& P : fils) {
            for (Vec3& p : P) p = X[g++];
        }
    }

private:
    // Adds the repulsion of every other point to G[g] in index order, exactly as the
    // all-pairs loop does.
    void repulsion_direct() {
        const std::size_t P = X.size();
        for (std::size_t g = 0; g < P; ++g) {
            const Vec3 p = X[g];
            Vec3& f = G[g];
            for (std::size_t m = 0; m < P; ++m) {
                if (m == g || m == prev[g] || m == next[g]) continue;
                const double dx = p[0] - X[m][0];
                const double dy = p[1] - X[m][1];
                const double dz = p[2] - X[m][2];
                const double s = dx * dx + dy * dy + dz * dz;
                if (s < kFarCut && s > kNearCut) {
                    const double r = std::sqrt(s);
                    f[0] += (dx / r) * kRepulsion;
                    f[1] += (dy / r) * kRepulsion;
                    f[2] += (dz / r) * kRepulsion;
                }
            }
        }
    }

    // Same sums as repulsion_direct, visiting only the points of the 27 cells around each
    // point. Returns false (and does nothing) when the coordinates do not allow a grid.
    bool repulsion_grid() {
        const std::size_t P = X.size();
        if (P >= static_cast<std::size_t>(UINT32_MAX)) return false;
        double lo[3], hi[3];
        for (int d = 0; d < 3; ++d) {
            lo[d] = X[0][d];
            hi[d] = X[0][d];
        }
        for (const Vec3& p : X) {
            for (int d = 0; d < 3; ++d) {
                if (!(p[d] >= lo[d])) lo[d] = p[d];
                if (!(p[d] <= hi[d])) hi[d] = p[d];
            }
        }
        for (int d = 0; d < 3; ++d) {
            if (!std::isfinite(lo[d]) || !std::isfinite(hi[d]) || !std::isfinite(hi[d] - lo[d])) {
                return false;
            }
        }
        // Cells no smaller than the cut-off; grown when the box would need too many, which
        // costs speed (more candidates) but never correctness.
        const double max_cells = std::min(16777216.0, std::max(64.0, 8.0 * static_cast<double>(P)));
        double h = kCellSize;
        double dimf[3];
        for (int iter = 0; iter < 64; ++iter) {
            double cells = 1.0;
            for (int d = 0; d < 3; ++d) {
                dimf[d] = std::floor((hi[d] - lo[d]) / h) + 1.0;
                cells *= dimf[d];
            }
            if (cells <= max_cells) break;
            h *= std::max(1.01, std::cbrt(cells / max_cells));
        }
        for (int d = 0; d < 3; ++d) {
            if (!(dimf[d] >= 1.0 && dimf[d] <= max_cells)) return false;
        }
        const double inv_h = 1.0 / h;
        const std::uint32_t nx = static_cast<std::uint32_t>(dimf[0]);
        const std::uint32_t ny = static_cast<std::uint32_t>(dimf[1]);
        const std::uint32_t nz = static_cast<std::uint32_t>(dimf[2]);
        const std::size_t ncells = static_cast<std::size_t>(nx) * ny * nz;

        auto cell_coord = [&](double v, int d, std::uint32_t n) -> std::uint32_t {
            const double q = (v - lo[d]) * inv_h;
            std::uint32_t c = q > 0.0 ? static_cast<std::uint32_t>(std::min(q, double(n - 1))) : 0u;
            return c < n ? c : n - 1;
        };

        cx_.resize(P);
        cy_.resize(P);
        cz_.resize(P);
        cell_start_.assign(ncells + 1, 0);
        for (std::size_t g = 0; g < P; ++g) {
            cx_[g] = cell_coord(X[g][0], 0, nx);
            cy_[g] = cell_coord(X[g][1], 1, ny);
            cz_[g] = cell_coord(X[g][2], 2, nz);
            const std::size_t cell = (static_cast<std::size_t>(cx_[g]) * ny + cy_[g]) * nz + cz_[g];
            ++cell_start_[cell + 1];
        }
        for (std::size_t c = 0; c < ncells; ++c) cell_start_[c + 1] += cell_start_[c];
        // Counting sort in index order: each cell lists its points in ascending index.
        fill_.assign(cell_start_.begin(), cell_start_.end() - 1);
        sorted_idx_.resize(P);
        sx_.resize(P);
        sy_.resize(P);
        sz_.resize(P);
        for (std::size_t g = 0; g < P; ++g) {
            const std::size_t cell = (static_cast<std::size_t>(cx_[g]) * ny + cy_[g]) * nz + cz_[g];
            const std::uint32_t slot = fill_[cell]++;
            sorted_idx_[slot] = static_cast<std::uint32_t>(g);
            sx_[slot] = X[g][0];
            sy_[slot] = X[g][1];
            sz_[slot] = X[g][2];
        }

        // Raw views: the scan below writes only through `hits`, so the compiler may keep
        // everything else in registers.
        const double* sx = sx_.data();
        const double* sy = sy_.data();
        const double* sz = sz_.data();
        const std::uint32_t* sidx = sorted_idx_.data();
        const std::uint32_t* cstart = cell_start_.data();
        hits_.resize(P);
        Hit* hits = hits_.data();
        for (std::size_t g = 0; g < P; ++g) {
            const double px = X[g][0], py = X[g][1], pz = X[g][2];
            const std::size_t sp = prev[g], sn = next[g];
            std::size_t nh = 0;
            nruns_ = 0;
            const std::uint32_t ix0 = cx_[g] > 0 ? cx_[g] - 1 : 0, ix1 = std::min(cx_[g] + 1, nx - 1);
            const std::uint32_t iy0 = cy_[g] > 0 ? cy_[g] - 1 : 0, iy1 = std::min(cy_[g] + 1, ny - 1);
            const std::uint32_t iz0 = cz_[g] > 0 ? cz_[g] - 1 : 0, iz1 = std::min(cz_[g] + 1, nz - 1);
            for (std::uint32_t ix = ix0; ix <= ix1; ++ix) {
                for (std::uint32_t iy = iy0; iy <= iy1; ++iy) {
                    // The cells iz0..iz1 of one (ix, iy) column are contiguous in the
                    // sorted arrays; each is ascending in index, so the hits of the column
                    // form at most three ascending runs, split where the index drops.
                    const std::size_t col = (static_cast<std::size_t>(ix) * ny + iy) * nz;
                    const std::uint32_t b = cstart[col + iz0];
                    const std::uint32_t e = cstart[col + iz1 + 1];
                    std::uint32_t last = 0;
                    bool open = false;
                    // One candidate slot k whose squared distance s lies in the window.
                    auto take = [&](std::uint32_t k, double s) {
                        const std::uint32_t m = sidx[k];
                        if (m == g || m == sp || m == sn) return;
                        if (!open || m < last) {
                            if (open) run_end_[nruns_ - 1] = nh;
                            run_begin_[nruns_++] = nh;
                            open = true;
                        }
                        last = m;
                        const double dx = px - sx[k];
                        const double dy = py - sy[k];
                        const double dz = pz - sz[k];
                        const double r = std::sqrt(s);
                        hits[nh++] = Hit{m, (dx / r) * kRepulsion, (dy / r) * kRepulsion,
                                         (dz / r) * kRepulsion};
                    };
                    std::uint32_t k = b;
#if defined(__SSE2__)
                    // Two candidates per step; almost all fail the window test, and the few
                    // that pass are taken one by one in slot order.
                    const __m128d PX = _mm_set1_pd(px), PY = _mm_set1_pd(py), PZ = _mm_set1_pd(pz);
                    const __m128d far = _mm_set1_pd(kFarCut), near = _mm_set1_pd(kNearCut);
                    for (; k + 2 <= e; k += 2) {
                        const __m128d dx = _mm_sub_pd(PX, _mm_loadu_pd(sx + k));
                        const __m128d dy = _mm_sub_pd(PY, _mm_loadu_pd(sy + k));
                        const __m128d dz = _mm_sub_pd(PZ, _mm_loadu_pd(sz + k));
                        const __m128d s2 = _mm_add_pd(
                            _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
                        const int mask = _mm_movemask_pd(
                            _mm_and_pd(_mm_cmplt_pd(s2, far), _mm_cmpgt_pd(s2, near)));
                        if (mask == 0) continue;
                        alignas(16) double sv[2];
                        _mm_store_pd(sv, s2);
                        if (mask & 1) take(k, sv[0]);
                        if (mask & 2) take(k + 1, sv[1]);
                    }
#endif
                    for (; k < e; ++k) {
                        const double dx = px - sx[k];
                        const double dy = py - sy[k];
                        const double dz = pz - sz[k];
                        const double s = dx * dx + dy * dy + dz * dz;
                        if (s < kFarCut && s > kNearCut) take(k, s);
                    }
                    if (open) run_end_[nruns_ - 1] = nh;
                }
            }
            accumulate_in_index_order(G[g]);
        }
        return true;
    }

    // Adds the collected terms to f in ascending point index: a k-way merge of the
    // ascending runs.
    void accumulate_in_index_order(Vec3& f) {
        if (nruns_ == 0) return;
        if (nruns_ == 1) {
            for (std::size_t k = run_begin_[0]; k < run_end_[0]; ++k) {
                f[0] += hits_[k].gx;
                f[1] += hits_[k].gy;
                f[2] += hits_[k].gz;
            }
            return;
        }
        // Common case: the runs cover disjoint index ranges; order them by first index.
        std::array<std::size_t, 27> order;
        for (std::size_t r = 0; r < nruns_; ++r) order[r] = r;
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nruns_),
                  [&](std::size_t a, std::size_t b) {
                      return hits_[run_begin_[a]].index < hits_[run_begin_[b]].index;
                  });
        bool disjoint = true;
        for (std::size_t r = 1; r < nruns_ && disjoint; ++r) {
            disjoint = hits_[run_end_[order[r - 1]] - 1].index < hits_[run_begin_[order[r]]].index;
        }
        if (disjoint) {
            for (std::size_t r = 0; r < nruns_; ++r) {
                for (std::size_t k = run_begin_[order[r]]; k < run_end_[order[r]]; ++k) {
                    f[0] += hits_[k].gx;
                    f[1] += hits_[k].gy;
                    f[2] += hits_[k].gz;
                }
            }
            return;
        }
        std::array<std::size_t, 27> head;
        for (std::size_t r = 0; r < nruns_; ++r) head[r] = run_begin_[r];
        for (;;) {
            std::size_t best = nruns_;
            std::uint32_t best_idx = UINT32_MAX;
            for (std::size_t r = 0; r < nruns_; ++r) {
                if (head[r] < run_end_[r] && hits_[head[r]].index < best_idx) {
                    best_idx = hits_[head[r]].index;
                    best = r;
                }
            }
            if (best == nruns_) break;
            const Hit& h = hits_[head[best]++];
            f[0] += h.gx;
            f[1] += h.gy;
            f[2] += h.gz;
        }
    }

public:
    std::vector<Vec3> X, V, G;
    std::vector<std::size_t> prev, next;

private:
    std::vector<std::uint32_t> cx_, cy_, cz_, cell_start_, fill_, sorted_idx_;
    std::vector<double> sx_, sy_, sz_;
    std::vector<Hit> hits_;
    std::array<std::size_t, 27> run_begin_{}, run_end_{};
    std::size_t nruns_ = 0;
};

}  // namespace

void ParticleEvaluator::relax_hamiltonian(int iterations, double timestep,
                                          std::function<void()> callback) {
    if (filaments.empty()) {
        return;
    }
    RelaxState state(filaments);
    if (state.size() == 0) {
        return;
    }
    // The points moved so far stay in place if the callback interrupts the relaxation.
    struct WriteBack {
        const RelaxState& st;
        FilamentSet& out;
        ~WriteBack() { st.write_back(out); }
    } guard{state, filaments};

    for (int it = 0; it < iterations; ++it) {
        state.step(timestep);
        if (callback) {
            callback();
        }
    }
    state.rescale();
}

// ---------------------------------------------------------------------------------------
// Tail-energy surrogate
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kRc = 1.40897017e-15;
constexpr double kLowestInner = 1.4230598717000001e-15;
constexpr double kLowestOuterBound = 1.5653658588700003e-15;
constexpr double kBsPrefactor = 7.705979316274285e-10;
constexpr double kSoftening = 1e-24;
constexpr double kEnergyFactor = 3.435e-07;
constexpr double kPi = 3.141592653589793;

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double norm(const Vec3& a) { return std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]); }

// Half-width of the self-exclusion window in segments: ceil(e / ds), at least 1. Kept in
// range before the conversion to int; a NaN width excludes the minimum.
int exclusion_window(double e, double ds) {
    const double w = std::ceil(e / ds);
    if (!(w >= 1.0)) return 1;
    if (w >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(w);
}

// Per-filament data of one surrogate evaluation; the same values the formulas recompute.
struct SegmentCache {
    // Midpoints and segment vectors, one array per coordinate.
    std::vector<double> mx, my, mz, dx, dy, dz;
    std::size_t n = 0;
    double mean_ds = 1e-30;  // max(1e-30, L / n)
    bool active = false;     // at least two points
};

// The terms of segments [j0, j0 + cnt) at x, written to t[0..cnt), t[64..), t[128..).
// Element-wise IEEE operations only, so the packed and the scalar path give the same bits.
inline void segment_terms(const SegmentCache& sc, std::size_t j0, std::size_t cnt, const Vec3& x,
                          double* t) {
    const double* mx = sc.mx.data() + j0;
    const double* my = sc.my.data() + j0;
    const double* mz = sc.mz.data() + j0;
    const double* lx = sc.dx.data() + j0;
    const double* ly = sc.dy.data() + j0;
    const double* lz = sc.dz.data() + j0;
    double* tx = t;
    double* ty = t + 64;
    double* tz = t + 128;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d X0 = _mm_set1_pd(x[0]);
    const __m128d X1 = _mm_set1_pd(x[1]);
    const __m128d X2 = _mm_set1_pd(x[2]);
    const __m128d soft = _mm_set1_pd(kSoftening);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d K = _mm_set1_pd(kBsPrefactor);
    for (; i + 2 <= cnt; i += 2) {
        const __m128d rx = _mm_sub_pd(X0, _mm_loadu_pd(mx + i));
        const __m128d ry = _mm_sub_pd(X1, _mm_loadu_pd(my + i));
        const __m128d rz = _mm_sub_pd(X2, _mm_loadu_pd(mz + i));
        const __m128d s = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(rx, rx), _mm_mul_pd(ry, ry)), _mm_mul_pd(rz, rz)),
            soft);
        const __m128d f = _mm_mul_pd(_mm_div_pd(one, _mm_mul_pd(s, _mm_sqrt_pd(s))), K);
        const __m128d ax = _mm_loadu_pd(lx + i);
        const __m128d ay = _mm_loadu_pd(ly + i);
        const __m128d az = _mm_loadu_pd(lz + i);
        _mm_storeu_pd(tx + i, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(ay, rz), _mm_mul_pd(az, ry)), f));
        _mm_storeu_pd(ty + i, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(az, rx), _mm_mul_pd(ax, rz)), f));
        _mm_storeu_pd(tz + i, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(ax, ry), _mm_mul_pd(ay, rx)), f));
    }
#endif
    for (; i < cnt; ++i) {
        const double rx = x[0] - mx[i];
        const double ry = x[1] - my[i];
        const double rz = x[2] - mz[i];
        const double s = ((rx * rx + ry * ry) + rz * rz) + kSoftening;
        const double f = (1.0 / (s * std::sqrt(s))) * kBsPrefactor;
        tx[i] = (ly[i] * rz - lz[i] * ry) * f;
        ty[i] = (lz[i] * rx - lx[i] * rz) * f;
        tz[i] = (lx[i] * ry - ly[i] * rx) * f;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_HAVE_AVX_PATH 1
// The same terms four at a time, for processors with AVX (chosen at run time). No fused
// multiply-add is enabled here, so every operation rounds exactly as in the scalar path.
__attribute__((target("avx"))) void segment_terms_avx(const SegmentCache& sc, std::size_t j0,
                                                      std::size_t cnt, const Vec3& x,
                                                      double* t) {
    const double* mx = sc.mx.data() + j0;
    const double* my = sc.my.data() + j0;
    const double* mz = sc.mz.data() + j0;
    const double* lx = sc.dx.data() + j0;
    const double* ly = sc.dy.data() + j0;
    const double* lz = sc.dz.data() + j0;
    const __m256d X0 = _mm256_set1_pd(x[0]);
    const __m256d X1 = _mm256_set1_pd(x[1]);
    const __m256d X2 = _mm256_set1_pd(x[2]);
    const __m256d soft = _mm256_set1_pd(kSoftening);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d K = _mm256_set1_pd(kBsPrefactor);
    std::size_t i = 0;
    for (; i + 4 <= cnt; i += 4) {
        const __m256d rx = _mm256_sub_pd(X0, _mm256_loadu_pd(mx + i));
        const __m256d ry = _mm256_sub_pd(X1, _mm256_loadu_pd(my + i));
        const __m256d rz = _mm256_sub_pd(X2, _mm256_loadu_pd(mz + i));
        const __m256d s = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rx, rx), _mm256_mul_pd(ry, ry)),
                          _mm256_mul_pd(rz, rz)),
            soft);
        const __m256d f =
            _mm256_mul_pd(_mm256_div_pd(one, _mm256_mul_pd(s, _mm256_sqrt_pd(s))), K);
        const __m256d ax = _mm256_loadu_pd(lx + i);
        const __m256d ay = _mm256_loadu_pd(ly + i);
        const __m256d az = _mm256_loadu_pd(lz + i);
        _mm256_storeu_pd(t + i, _mm256_mul_pd(
                                    _mm256_sub_pd(_mm256_mul_pd(ay, rz), _mm256_mul_pd(az, ry)), f));
        _mm256_storeu_pd(t + 64 + i,
                         _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(az, rx), _mm256_mul_pd(ax, rz)), f));
        _mm256_storeu_pd(t + 128 + i,
                         _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(ax, ry), _mm256_mul_pd(ay, rx)), f));
    }
    if (i < cnt) {
        // The tail of the block through the portable path, into the same slots.
        double tail[192];
        segment_terms(sc, j0 + i, cnt - i, x, tail);
        for (std::size_t r = 0; r < cnt - i; ++r) {
            t[i + r] = tail[r];
            t[64 + i + r] = tail[64 + r];
            t[128 + i + r] = tail[128 + r];
        }
    }
}

bool cpu_has_avx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

// Field points evaluated together: their sums are independent, so interleaving them keeps
// several additions in flight while each sum still runs in segment order.
constexpr std::size_t kBatch = 8;

// vs[q] += sum over segments j in [b, e) of the softened midpoint Biot-Savart term at ys[q],
// added in increasing j. The terms of a block of segments are formed first (independently of
// one another) and then added one by one in order.
inline void add_segments(const SegmentCache& sc, std::size_t b, std::size_t e, const Vec3* ys,
                         std::size_t count, Vec3* vs) {
    alignas(16) double t[kBatch * 192];
    for (std::size_t j0 = b; j0 < e; j0 += 64) {
        const std::size_t cnt = std::min<std::size_t>(64, e - j0);
#if defined(ORV_HAVE_AVX_PATH)
        if (cpu_has_avx()) {
            for (std::size_t q = 0; q < count; ++q) {
                segment_terms_avx(sc, j0, cnt, ys[q], t + q * 192);
            }
        } else
#endif
        {
            for (std::size_t q = 0; q < count; ++q) {
                segment_terms(sc, j0, cnt, ys[q], t + q * 192);
            }
        }
        for (std::size_t i = 0; i < cnt; ++i) {
            for (std::size_t q = 0; q < count; ++q) {
                const double* tq = t + q * 192;
                vs[q][0] += tq[i];
                vs[q][1] += tq[64 + i];
                vs[q][2] += tq[128 + i];
            }
        }
    }
}

std::vector<SegmentCache> build_segment_caches(const FilamentSet& fils) {
    std::vector<SegmentCache> out(fils.size());
    for (std::size_t k = 0; k < fils.size(); ++k) {
        const Polyline& P = fils[k];
        const std::size_t n = P.size();
        if (n < 2) continue;
        SegmentCache& sc = out[k];
        sc.active = true;
        sc.n = n;
        for (auto* arr : {&sc.mx, &sc.my, &sc.mz, &sc.dx, &sc.dy, &sc.dz}) arr->resize(n);
        double L = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const Vec3& a = P[j];
            const Vec3& b = P[(j + 1) % n];
            L += seg_len(a, b);
            sc.dx[j] = b[0] - a[0];
            sc.dy[j] = b[1] - a[1];
            sc.dz[j] = b[2] - a[2];
            sc.mx[j] = (a[0] + b[0]) * 0.5;
            sc.my[j] = (a[1] + b[1]) * 0.5;
            sc.mz[j] = (a[2] + b[2]) * 0.5;
        }
        sc.mean_ds = std::max(1e-30, L / static_cast<double>(n));
    }
    return out;
}

// The velocities at ys[0..count) (count <= kBatch) of every cached filament, skipping the
// window of own point i0 on filament f0.
void surrogate_velocities(const std::vector<SegmentCache>& caches, const Vec3* ys,
                          std::size_t count, std::size_t f0, std::size_t i0, double exclusion,
                          Vec3* vs) {
    for (std::size_t q = 0; q < count; ++q) vs[q] = Vec3{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < caches.size(); ++k) {
        const SegmentCache& sc = caches[k];
        if (!sc.active) continue;
        const std::size_t n = sc.n;
        if (k != f0) {
            add_segments(sc, 0, n, ys, count, vs);
            continue;
        }
        // Segment j is skipped when the cyclic distance between j and i0 is at most w.
        // The kept segments form at most two index ranges, visited in increasing order.
        const std::size_t w = static_cast<std::size_t>(exclusion_window(exclusion, sc.mean_ds));
        if (2 * w + 1 >= n || i0 >= n) {
            if (i0 >= n) {
                // No point i0 on this filament: only the cyclic distance rule applies.
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t d = j > i0 ? j - i0 : i0 - j;
                    if (std::min(d, n > d ? n - d : 0) <= w) continue;
                    add_segments(sc, j, j + 1, ys, count, vs);
                }
            }
            continue;
        }
        // Kept: j with w < |j - i0| and w < n - |j - i0|.
        // j < i0: i0 - j > w  -> j < i0 - w;  and n - (i0 - j) > w -> j > i0 + w - n.
        // j > i0: j - i0 > w  -> j > i0 + w;  and n - (j - i0) > w -> j < i0 + n - w.
        const std::size_t lo_end = i0 > w ? i0 - w : 0;                       // j < lo_end
        const std::size_t lo_begin = i0 + w >= n ? i0 + w - n + 1 : 0;        // j >= lo_begin
        const std::size_t hi_begin = i0 + w + 1;                              // j >= hi_begin
        const std::size_t hi_end = std::min(n, i0 + n - w);                   // j < hi_end
        if (lo_begin < lo_end) add_segments(sc, lo_begin, lo_end, ys, count, vs);
        if (hi_begin < hi_end) add_segments(sc, hi_begin, hi_end, ys, count, vs);
    }
}

}  // namespace

void ParticleEvaluator::local_frame_at_index(std::size_t f, std::size_t i, Vec3& T, Vec3& N,
                                             Vec3& B) const {
    if (f >= filaments.size() || filaments[f].size() < 3) {
        T = Vec3{1.0, 0.0, 0.0};
        N = Vec3{0.0, 1.0, 0.0};
        B = Vec3{0.0, 0.0, 1.0};
        return;
    }
    const Polyline& P = filaments[f];
    const std::size_t n = P.size();
    const std::size_t ip = (i + 1) % n;
    const std::size_t im = (i % n + n - 1) % n;
    const Vec3 t{P[ip][0] - P[im][0], P[ip][1] - P[im][1], P[ip][2] - P[im][2]};
    const double l = norm(t);
    if (l < 1e-30) {
        T = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / l;
        T = Vec3{t[0] * inv, t[1] * inv, t[2] * inv};
    }
    const Vec3 a = std::fabs(T[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{0.0, 1.0, 0.0};
    N = cross(a, T);
    double nn = norm(N);
    if (nn < 1e-30) {
        N = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / nn;
        N = Vec3{N[0] * inv, N[1] * inv, N[2] * inv};
    }
    B = cross(T, N);
    nn = norm(B);
    if (nn < 1e-30) {
        B = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / nn;
        B = Vec3{B[0] * inv, B[1] * inv, B[2] * inv};
    }
    N = cross(B, T);
}

Vec3 ParticleEvaluator::induced_velocity_bs_surrogate(const Vec3& x, std::size_t f0,
                                                      std::size_t i0, double exclusion) const {
    Vec3 v;
    surrogate_velocities(build_segment_caches(filaments), &x, 1, f0, i0, exclusion, &v);
    return v;
}

double ParticleEvaluator::compute_tail_energy_surrogate_J() const {
    const TailApproxConfig& cfg = tail_cfg;
    if (!cfg.enabled || filaments.empty()) {
        return 0.0;
    }
    if (cfg.radial_samples == INT_MAX) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    const int nr = std::max(1, cfg.radial_samples);
    const int na = std::max(1, cfg.azimuth_samples);

    double r_min, outer_bound;
    if (cfg.r_min_factor > 1.01) {
        r_min = cfg.r_min_factor * kRc;
        outer_bound = 1.1 * r_min;
    } else {
        r_min = kLowestInner;
        outer_bound = kLowestOuterBound;
    }
    const double r_max_try = kRc * cfg.r_max_factor;
    const double r_max = r_max_try > outer_bound ? r_max_try : outer_bound;
    std::vector<double> R(static_cast<std::size_t>(nr) + 1);
    for (int q = 0; q <= nr; ++q) {
        R[static_cast<std::size_t>(q)] =
            (static_cast<double>(q) / static_cast<double>(nr)) * (r_max - r_min) + r_min;
    }
    // Ring radii and annulus areas depend on the shell only.
    std::vector<double> rho(static_cast<std::size_t>(nr)), area(static_cast<std::size_t>(nr));
    for (std::size_t q = 0; q < static_cast<std::size_t>(nr); ++q) {
        rho[q] = (R[q] + R[q + 1]) * 0.5;
        area[q] = (R[q + 1] * R[q + 1] - R[q] * R[q]) * kPi;
    }
    std::vector<double> cphi(static_cast<std::size_t>(na)), sphi(static_cast<std::size_t>(na));
    for (int m = 0; m < na; ++m) {
        const double phi = ((static_cast<double>(m) + 0.5) * kTwoPi) / static_cast<double>(na);
        cphi[static_cast<std::size_t>(m)] = std::cos(phi);
        sphi[static_cast<std::size_t>(m)] = std::sin(phi);
    }

    const std::vector<SegmentCache> caches = build_segment_caches(filaments);
    double E = 0.0;
    for (std::size_t f = 0; f < filaments.size(); ++f) {
        const Polyline& P = filaments[f];
        const std::size_t n = P.size();
        if (n < 3) continue;
        std::vector<double> ds(n);
        double L = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            ds[j] = seg_len(P[j], P[(j + 1) % n]);
            L += ds[j];
        }
        const double e = (L / static_cast<double>(n)) * cfg.exclusion_ds_factor;
        for (std::size_t h = 0; h < n; ++h) {
            Vec3 T, N, B;
            local_frame_at_index(f, h, T, N, B);
            const Vec3& p = P[h];
            for (std::size_t q = 0; q < static_cast<std::size_t>(nr); ++q) {
                double t = 0.0;
                for (std::size_t m0 = 0; m0 < static_cast<std::size_t>(na); m0 += kBatch) {
                    const std::size_t cnt =
                        std::min(kBatch, static_cast<std::size_t>(na) - m0);
                    Vec3 ys[kBatch], vs[kBatch];
                    for (std::size_t i = 0; i < cnt; ++i) {
                        const double u = rho[q] * cphi[m0 + i];
                        const double w = rho[q] * sphi[m0 + i];
                        ys[i] = Vec3{u * N[0] + w * B[0] + p[0], u * N[1] + w * B[1] + p[1],
                                     u * N[2] + w * B[2] + p[2]};
                    }
                    surrogate_velocities(caches, ys, cnt, f, h, e, vs);
                    for (std::size_t i = 0; i < cnt; ++i) {
                        const Vec3& v = vs[i];
                        t = t + ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
                    }
                }
                E = ((t / static_cast<double>(na)) * kEnergyFactor) * (area[q] * ds[h]) + E;
            }
        }
    }
    return E;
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
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = BiotSavart::velocity(X[i], X, T, circulation);
        w[i] = Vec3{omega * T[i][0], omega * T[i][1], omega * T[i][2]};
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
