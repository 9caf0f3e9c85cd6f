// Fourier-series knot curves: block selection, reconstruction, sampling and exact geometry,
// and file loading with discrete curvature (the .fseries readers are in fseries_reader.cpp).
#include "knots/fourier_knot.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/interrupt.hpp"
#include "common/paced_sort.hpp"
#include "common/text_scan.hpp"
#include "common/vec3_math.hpp"
#include "common/vector_length.hpp"

namespace orv {

namespace {

inline double at_or_zero(const std::vector<double>& v, std::size_t k) {
    return k < v.size() ? v[k] : 0.0;
}

// Work accounting for Ctrl-C. A harmonic (a sine, a cosine and a few products) costs about
// four cheap terms of the pacer's budget, and so does the bookkeeping of one sample. The
// harmonics of one parameter are summed in runs of kHarmonicRun between charges, so a block
// of millions of harmonics answers within a run while the sums keep their order; a sample
// of an empty block still makes one run, and one charge.
constexpr std::size_t kUnitsPerHarmonic = 4;
constexpr std::size_t kUnitsPerSample = 4;
constexpr std::size_t kHarmonicRun = 4096;

inline std::size_t run_end(std::size_t k0, std::size_t M) {
    return M - k0 > kHarmonicRun ? k0 + kHarmonicRun : M;
}

// evalPoint, charging its harmonics to pacer.
Vec3 eval_point(const FourierBlock& b, double t, InterruptPacer& pacer) {
    const std::size_t M = b.a_x.size();
    // Lists assigned from Python may be shorter than a_x; missing entries count as zero.
    const bool full = b.b_x.size() >= M && b.a_y.size() >= M && b.b_y.size() >= M &&
                      b.a_z.size() >= M && b.b_z.size() >= M;
    double x = 0.0, y = 0.0, z = 0.0;
    std::size_t k0 = 0;
    do {
        const std::size_t k1 = run_end(k0, M);
        if (full) {
            for (std::size_t k = k0; k < k1; ++k) {
                const double arg = static_cast<double>(k + 1) * t;
                const double c = std::cos(arg);
                const double s = std::sin(arg);
                x += b.a_x[k] * c + b.b_x[k] * s;
                y += b.a_y[k] * c + b.b_y[k] * s;
                z += b.a_z[k] * c + b.b_z[k] * s;
            }
        } else {
            for (std::size_t k = k0; k < k1; ++k) {
                const double arg = static_cast<double>(k + 1) * t;
                const double c = std::cos(arg);
                const double s = std::sin(arg);
                x += b.a_x[k] * c + at_or_zero(b.b_x, k) * s;
                y += at_or_zero(b.a_y, k) * c + at_or_zero(b.b_y, k) * s;
                z += at_or_zero(b.a_z, k) * c + at_or_zero(b.b_z, k) * s;
            }
        }
        // One charge per run, the sample's own bookkeeping counted as one more harmonic.
        pacer.add((k1 - k0 + 1) * kUnitsPerHarmonic);
        k0 = k1;
    } while (k0 < M);
    return {x, y, z};
}

inline std::size_t harmonic_count(const FourierBlock& b) {
    return std::max(
        {b.a_x.size(), b.b_x.size(), b.a_y.size(), b.b_y.size(), b.a_z.size(), b.b_z.size()});
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

// --- .fseries text --------------------------------------------------------------------

int FourierKnot::index_of_largest_block(const std::vector<FourierBlock>& blocks) {
    if (blocks.empty()) return -1;
    std::size_t best = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].a_x.size() > blocks[best].a_x.size()) best = i;
    }
    return static_cast<int>(best);
}

Vec3 FourierKnot::evalPoint(const FourierBlock& b, double t) {
    InterruptPacer pacer;
    return eval_point(b, t, pacer);
}

void FourierKnot::selectMaxHarmonics() {
    if (blocks.empty()) throw std::runtime_error("No Fourier blocks loaded");
    activeBlock = blocks[static_cast<std::size_t>(index_of_largest_block(blocks))];
}

void FourierKnot::reconstruct(std::size_t N) {
    if (activeBlock.a_x.empty()) throw std::runtime_error("No active Fourier block selected");
    points.clear();
    points.reserve(N);
    const double h = kTwoPi / static_cast<double>(N);
    InterruptPacer pacer;
    try {
        for (std::size_t i = 0; i < N; ++i) {
            points.push_back(eval_point(activeBlock, static_cast<double>(i) * h, pacer));
        }
    } catch (...) {
        // An interrupted reconstruction leaves no partial curve behind: points stays as
        // cleared, as after any other failure.
        points.clear();
        throw;
    }
}

// --- sampling and exact geometry ----------------------------------------------------------

Polyline FourierKnot::evaluate(const FourierBlock& block, const std::vector<double>& s) {
    InterruptPacer pacer;
    return evaluate(block, s, pacer);
}

Polyline FourierKnot::evaluate(const FourierBlock& block, const std::vector<double>& s,
                               InterruptPacer& pacer) {
    Polyline out;
    out.reserve(s.size());
    for (double t : s) out.push_back(eval_point(block, t, pacer));
    return out;
}

namespace {

// The point and its first three derivatives at s, charging the harmonics to pacer.
std::tuple<Vec3, Vec3, Vec3, Vec3> derivatives_at(const FourierBlock& b, double s,
                                                  InterruptPacer& pacer) {
    const std::size_t M = harmonic_count(b);
    Vec3 r{0.0, 0.0, 0.0}, r1{0.0, 0.0, 0.0}, r2{0.0, 0.0, 0.0}, r3{0.0, 0.0, 0.0};
    const std::vector<double>* A[3] = {&b.a_x, &b.a_y, &b.a_z};
    const std::vector<double>* B[3] = {&b.b_x, &b.b_y, &b.b_z};
    std::size_t k0 = 0;
    do {
        const std::size_t k1 = run_end(k0, M);
        for (std::size_t k = k0; k < k1; ++k) {
            const double j = static_cast<double>(k + 1);
            const double c = std::cos(j * s);
            const double n = std::sin(j * s);
            const double j2 = j * j;
            const double j3 = j2 * j;
            for (int d = 0; d < 3; ++d) {
                const double a = at_or_zero(*A[d], k);
                const double bb = at_or_zero(*B[d], k);
                r[d] += a * c + bb * n;
                r1[d] += j * bb * c - j * a * n;
                r2[d] += -j2 * a * c - j2 * bb * n;
                r3[d] += j3 * a * n - j3 * bb * c;
            }
        }
        // One charge per run, the sample's own bookkeeping counted as one more harmonic.
        pacer.add((k1 - k0 + 1) * kUnitsPerHarmonic);
        k0 = k1;
    } while (k0 < M);
    return {r, r1, r2, r3};
}

}  // namespace

std::tuple<Vec3, Vec3, Vec3, Vec3> FourierKnot::evaluate_with_derivatives(const FourierBlock& b,
                                                                          double s) {
    InterruptPacer pacer;
    return derivatives_at(b, s, pacer);
}

std::vector<double> FourierKnot::curvature(const Polyline& pts, double eps) {
    const std::size_t n = pts.size();
    std::vector<double> k(n, 0.0);
    if (n <= 2) return k;
    InterruptPacer pacer;
    for (std::size_t i = 0; i < n; ++i) {
        pacer.add(kUnitsPerSample);
        const Vec3& p = pts[i];
        const Vec3& q = pts[(i + n - 1) % n];
        const Vec3& r = pts[(i + 1) % n];
        Vec3 d1, d2;
        for (int c = 0; c < 3; ++c) {
            d1[c] = 0.5 * (r[c] - q[c]);
            d2[c] = r[c] - 2.0 * p[c] + q[c];
        }
        k[i] = norm(cross(d1, d2)) / (std::pow(norm(d1), 3) + eps);
    }
    return k;
}

std::vector<double> FourierKnot::curvature_exact(const FourierBlock& block,
                                                 const std::vector<double>& s, double eps) {
    std::vector<double> out;
    out.reserve(s.size());
    InterruptPacer pacer;
    for (double t : s) {
        const auto [r, r1, r2, r3] = derivatives_at(block, t, pacer);
        (void)r;
        (void)r3;
        double sigma = norm(r1);
        if (eps > sigma) sigma = eps;
        out.push_back(norm(cross(r1, r2)) / (sigma * sigma * sigma));
    }
    return out;
}

namespace {

// r' and r'' at s, each sum formed exactly as in evaluate_with_derivatives (same bits).
void first_two_derivatives(const FourierBlock& b, double s, Vec3& r1, Vec3& r2,
                           InterruptPacer& pacer) {
    const std::size_t M = harmonic_count(b);
    r1 = {0.0, 0.0, 0.0};
    r2 = {0.0, 0.0, 0.0};
    const std::vector<double>* A[3] = {&b.a_x, &b.a_y, &b.a_z};
    const std::vector<double>* B[3] = {&b.b_x, &b.b_y, &b.b_z};
    std::size_t k0 = 0;
    do {
        const std::size_t k1 = run_end(k0, M);
        for (std::size_t k = k0; k < k1; ++k) {
            const double j = static_cast<double>(k + 1);
            const double c = std::cos(j * s);
            const double n = std::sin(j * s);
            const double j2 = j * j;
            for (int d = 0; d < 3; ++d) {
                const double a = at_or_zero(*A[d], k);
                const double bb = at_or_zero(*B[d], k);
                r1[d] += j * bb * c - j * a * n;
                r2[d] += -j2 * a * c - j2 * bb * n;
            }
        }
        // One charge per run, the sample's own bookkeeping counted as one more harmonic.
        pacer.add((k1 - k0 + 1) * kUnitsPerHarmonic);
        k0 = k1;
    } while (k0 < M);
}

}  // namespace

double FourierKnot::length_exact(const FourierBlock& block, int nsamples) {
    const int n = std::max(nsamples, 16);
    const double h = kTwoPi / static_cast<double>(n);
    double L = 0.0;
    Vec3 r1, r2;
    InterruptPacer pacer;
    for (int i = 0; i < n; ++i) {
        first_two_derivatives(block, static_cast<double>(i) * h, r1, r2, pacer);
        L += norm(r1) * h;
    }
    return L;
}

double FourierKnot::bending_energy_exact(const FourierBlock& block, int nsamples, double eps) {
    const int n = std::max(nsamples, 32);
    const double h = kTwoPi / static_cast<double>(n);
    double E = 0.0;
    Vec3 r1, r2;
    InterruptPacer pacer;
    for (int i = 0; i < n; ++i) {
        first_two_derivatives(block, static_cast<double>(i) * h, r1, r2, pacer);
        double sigma = norm(r1);
        if (eps > sigma) sigma = eps;
        const double kappa = norm(cross(r1, r2)) / (sigma * sigma * sigma);
        E += kappa * kappa * sigma * h;
    }
    return E;
}

FourierKnot::LengthAndBending FourierKnot::length_and_bending_exact(const FourierBlock& block,
                                                                    int nsamples, double eps) {
    const int n = std::max(nsamples, 32);
    const double h = kTwoPi / static_cast<double>(n);
    LengthAndBending out;
    Vec3 r1, r2;
    InterruptPacer pacer;
    for (int i = 0; i < n; ++i) {
        first_two_derivatives(block, static_cast<double>(i) * h, r1, r2, pacer);
        const double speed = norm(r1);
        out.length += speed * h;
        const double sigma = eps > speed ? eps : speed;
        const double kappa = norm(cross(r1, r2)) / (sigma * sigma * sigma);
        out.bending_energy += kappa * kappa * sigma * h;
    }
    return out;
}

std::vector<double> FourierKnot::mode_energies(const FourierBlock& b) {
    const std::size_t M = harmonic_count(b);
    std::vector<double> e(M);
    for (std::size_t k = 0; k < M; ++k) {
        const double ax = at_or_zero(b.a_x, k), bx = at_or_zero(b.b_x, k);
        const double ay = at_or_zero(b.a_y, k), by = at_or_zero(b.b_y, k);
        const double az = at_or_zero(b.a_z, k), bz = at_or_zero(b.b_z, k);
        e[k] = ax * ax + bx * bx + ay * ay + by * by + az * az + bz * bz;
    }
    return e;
}

namespace {

// Smallest squared distance over pairs i < j with lo <= j - i <= hi, by brute force.
double min_d2_all_pairs(const Polyline& pts, long long lo, long long hi, double best) {
    const long long n = static_cast<long long>(pts.size());
    InterruptPacer pacer;
    for (long long i = 0; i < n; ++i) {
        const Vec3& p = pts[static_cast<std::size_t>(i)];
        const long long jend = std::min(i + hi, n - 1);
        if (jend >= i + lo) pacer.add(static_cast<std::size_t>(jend - (i + lo) + 1));
        for (long long j = i + lo; j <= jend; ++j) {
            const Vec3& q = pts[static_cast<std::size_t>(j)];
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < best) best = d2;
        }
    }
    return best;
}

}  // namespace

double FourierKnot::min_self_distance_sampled(const Polyline& pts, int exclude_window) {
    const long long n = static_cast<long long>(pts.size());
    if (n <= 3) return 0.0;
    const long long w = exclude_window;
    // A pair (i, j > i) is compared when w < j - i < n - w (cyclic index distance > w).
    const long long lo = std::max<long long>(w + 1, 1);
    const long long hi = n - w - 1;  // largest admissible j - i
    if (lo > hi) return 0.0;
    // Squared distances are compared and one root taken at the end: the root is monotone
    // and correctly rounded, so the result equals the smallest of the rooted distances.
    // (p - q) and (q - p) round to the same magnitude, so a pair gives the same bits from
    // either end.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // An upper bound from the pairs nearest along the curve that qualify (index gap lo).
    double best = kInf;
    for (long long i = 0; i + lo < n; ++i) {
        const Vec3& p = pts[static_cast<std::size_t>(i)];
        const Vec3& q = pts[static_cast<std::size_t>(i + lo)];
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best) best = d2;
    }
    if (best == 0.0) return 0.0;  // nothing is smaller
    // Only points with finite coordinates can give a finite squared distance.
    double maxabs = 0.0;
    for (const Vec3& p : pts) {
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
            maxabs = std::max(maxabs, std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}));
        }
    }
    if (!(best < kInf) || maxabs > 1e100 || n < 64) {
        best = min_d2_all_pairs(pts, lo, hi, best);
        return best == kInf ? 0.0 : std::sqrt(best);
    }
    // A pair can only improve on `best` when every coordinate differs by less than r: the
    // rounded square of one difference never exceeds the rounded sum. r is widened to cover
    // the rounding of the square root and of the cell coordinates below.
    const double r = std::sqrt(best) * 1.000001 + 1e-15 * maxabs;
    double mn[3] = {kInf, kInf, kInf};
    double mx[3] = {-kInf, -kInf, -kInf};
    std::vector<std::size_t> order;
    order.reserve(static_cast<std::size_t>(n));
    for (long long i = 0; i < n; ++i) {
        const Vec3& p = pts[static_cast<std::size_t>(i)];
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
        order.push_back(static_cast<std::size_t>(i));
        for (int c = 0; c < 3; ++c) {
            mn[c] = std::min(mn[c], p[c]);
            mx[c] = std::max(mx[c], p[c]);
        }
    }
    // Cubic cells of side >= r, at most 2^20 per axis so a cell key fits 63 bits.
    double side = r;
    for (int c = 0; c < 3; ++c) side = std::max(side, (mx[c] - mn[c]) / 1048576.0);
    const double inv = 1.0 / side;
    // Monotone in the coordinate, so the cells between those of x - r and x + r hold every
    // point whose coordinate lies within r of x.
    auto cell_of = [&](double v, int c) {
        const double k = std::floor((v - mn[c]) * inv);
        return k <= 0.0 ? 0LL : (k >= 1048576.0 ? 1048576LL : static_cast<long long>(k));
    };
    auto key_of = [](long long a, long long b, long long c) { return (a << 42) | (b << 21) | c; };
    std::vector<std::pair<long long, std::size_t>> cells;
    cells.reserve(order.size());
    InterruptPacer pacer;
    for (const std::size_t i : order) {
        pacer.add(kUnitsPerSample);
        const Vec3& p = pts[i];
        cells.emplace_back(key_of(cell_of(p[0], 0), cell_of(p[1], 1), cell_of(p[2], 2)), i);
    }
    {
        // Millions of points take std::sort tenths of a second; this sort polls. The indices
        // are distinct, so the order is the same.
        std::vector<std::pair<long long, std::size_t>> buffer;
        paced_sort(cells.data(), cells.data() + cells.size(), buffer,
                   std::less<std::pair<long long, std::size_t>>(), [] { poll_interrupt(); });
    }
    // A binary search costs about as much as the dozen candidates it leads to.
    constexpr std::size_t kUnitsPerSearch = 16;
    for (const std::size_t i : order) {
        const Vec3& p = pts[i];
        std::size_t work = 0;
        const long long ax = cell_of(p[0] - r, 0), bx = cell_of(p[0] + r, 0);
        const long long ay = cell_of(p[1] - r, 1), by = cell_of(p[1] + r, 1);
        const long long az = cell_of(p[2] - r, 2), bz = cell_of(p[2] + r, 2);
        for (long long a = ax; a <= bx; ++a) {
            for (long long b = ay; b <= by; ++b) {
                auto first = std::lower_bound(cells.begin(), cells.end(),
                                              std::make_pair(key_of(a, b, az), std::size_t{0}));
                auto it = first;
                for (; it != cells.end() && it->first <= key_of(a, b, bz); ++it) {
                    const std::size_t j = it->second;
                    if (j <= i) continue;
                    const long long gap = static_cast<long long>(j - i);
                    if (gap < lo || gap > hi) continue;
                    const Vec3& q = pts[j];
                    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                    const double d2 = dx * dx + dy * dy + dz * dz;
                    if (d2 < best) best = d2;
                }
                work += kUnitsPerSearch + static_cast<std::size_t>(it - first);
            }
        }
        pacer.add(work);
    }
    return std::sqrt(best);
}

double FourierKnot::min_self_distance_exactish(const FourierBlock& block, int nsamples,
                                               int exclude_window) {
    const int n = std::max(nsamples, 64);
    std::vector<double> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        s[static_cast<std::size_t>(i)] = (static_cast<double>(i) * kTwoPi) / static_cast<double>(n);
    }
    return min_self_distance_sampled(evaluate(block, s), exclude_window);
}

Polyline FourierKnot::center_points(const Polyline& pts) {
    if (pts.empty()) return {};
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (const Vec3& p : pts) {
        sx += p[0];
        sy += p[1];
        sz += p[2];
    }
    const double n = static_cast<double>(pts.size());
    const double mx = sx / n, my = sy / n, mz = sz / n;
    Polyline out;
    out.reserve(pts.size());
    for (const Vec3& p : pts) out.push_back({p[0] - mx, p[1] - my, p[2] - mz});
    return out;
}

std::pair<Polyline, std::vector<double>> FourierKnot::load_knot(const std::string& path,
                                                                int resolution) {
    const std::vector<FourierBlock> bl = parse_fseries_multi(path);
    const int k = index_of_largest_block(bl);
    if (k < 0) return {};
    if (resolution < 0) {
        throw_vector_too_long();
    }
    const int N = resolution;
    std::vector<double> s(static_cast<std::size_t>(N));
    const double denom = static_cast<double>(N - 1);
    for (int i = 0; i < N; ++i) {
        s[static_cast<std::size_t>(i)] = (static_cast<double>(i) * kTwoPi) / denom;
    }
    Polyline centred = center_points(evaluate(bl[static_cast<std::size_t>(k)], s));
    std::vector<double> kappa = curvature(centred, 1e-8);
    return {std::move(centred), std::move(kappa)};
}

std::vector<FourierKnot::LoadedKnot> FourierKnot::load_all_knots(
    const std::vector<std::string>& paths, int resolution) {
    std::vector<LoadedKnot> out;
    for (const std::string& path : paths) {
        // Each file is read and sampled under its own pacer; a long list of small files
        // answers here.
        poll_interrupt();
        std::string name = path;
        const std::size_t sep = name.find_last_of("/\\");
        if (sep != std::string::npos) name = name.substr(sep + 1);
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
        const std::size_t kw = ascii_lower(name).find("knot");
        if (kw != std::string::npos) name.erase(kw, 4);

        auto loaded = load_knot(path, resolution);
        if (loaded.first.empty()) continue;
        out.push_back(
            LoadedKnot{std::move(name), std::move(loaded.first), std::move(loaded.second)});
    }
    return out;
}

}  // namespace orv
