// .fseries file tools: canonicalisation, curve metrics, helicity, filament energy,
// comparison of two files and the directory batch. File access lives in orv_file_io.cpp.
#include "knots/orv_extensions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/interrupt.hpp"
#include "common/simd2.hpp"
#include "common/vec3_math.hpp"
#include "knots/fourier_knot.hpp"
#include "knots/fseries_reader.hpp"
#include "knots/knot_dynamics.hpp"
#include "knots/orv_file_io.hpp"

namespace orv {
namespace orvext {

namespace {

// Work units of the pacers here: a byte of text read or copied is one, a number read from
// text about a dozen, a sample of the curve metrics (a few roots and divisions) eight.
constexpr std::size_t kUnitsPerNumber = 12;
constexpr std::size_t kUnitsPerLine = 16;
constexpr std::size_t kUnitsPerSample = 8;

constexpr double kEightPi = 25.132741228718345;
constexpr double kSixteenPi = 50.26548245743669;

// The block with the most rows of the file at path (the first of equal ones).
FourierBlock largest_block_or_throw(const std::string& path) {
    std::vector<FourierBlock> blocks = FourierKnot::parse_fseries_multi(path);
    if (blocks.empty()) {
        throw std::runtime_error("no blocks parsed from: " + path);
    }
    const int idx = FourierKnot::index_of_largest_block(blocks);
    const std::size_t k = (idx < 0 || static_cast<std::size_t>(idx) >= blocks.size())
                              ? 0
                              : static_cast<std::size_t>(idx);
    return std::move(blocks[k]);
}

// nsamples centred samples of block at s_i = (i 2pi) / nsamples.
Polyline sample_block_centered(const FourierBlock& block, int nsamples) {
    if (nsamples < 0) {
        throw std::length_error("vector::reserve");
    }
    std::vector<double> s;
    s.reserve(static_cast<std::size_t>(nsamples));
    const double n = static_cast<double>(nsamples);
    for (int i = 0; i < nsamples; ++i) {
        s.push_back((static_cast<double>(i) * kTwoPi) / n);
    }
    return FourierKnot::center_points(FourierKnot::evaluate(block, s));
}

}  // namespace

// --- line helpers -----------------------------------------------------------------------

namespace {

bool comment_or_blank(std::string_view line) {
    for (const char ch : line) {
        if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ') {
            continue;
        }
        return ch == '%';
    }
    return true;
}

}  // namespace

bool is_comment_or_blank(const std::string& line) { return comment_or_blank(line); }

std::optional<std::vector<double>> parse_floats_line(const std::string& line) {
    std::vector<double> values;
    // Only a line of many thousands of numbers ever spends this budget.
    InterruptPacer pacer;
    fseries::scan_leading_numbers(line, std::numeric_limits<std::size_t>::max(), [&](double v) {
        values.push_back(v);
        pacer.add(kUnitsPerNumber);
    });
    if (values.empty()) {
        return std::nullopt;
    }
    return values;
}

// --- canonicalisation -------------------------------------------------------------------

CanonicalizeResult canonicalize_fseries_file_inplace(const std::string& path) {
    // Nothing is written before the replacement at the end, and that writes a new file which
    // an interrupt discards: Ctrl-C leaves the original whole at every point. The lines are
    // views into the file's text, so neither the scan nor the unwinding after an interrupt
    // pays an allocation per line.
    InterruptPacer pacer;
    const std::string file_text = detail::read_file_text(path, pacer);
    std::vector<std::string_view> lines;
    fileio::for_each_line(file_text, [&](std::string_view l) {
        pacer.add(l.size() + 1);
        lines.push_back(l);
    });

    // A numeric row is a line, not blank or a comment, that starts with exactly 3 or exactly
    // 6 numbers. Only the count, the first row's line and the widths of the first two rows
    // decide anything.
    std::size_t row_count = 0;
    std::size_t first_row = 0;
    std::size_t first_width = 0;
    std::size_t second_width = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        pacer.add(lines[i].size() + kUnitsPerLine);
        if (comment_or_blank(lines[i])) {
            continue;
        }
        const std::size_t width =
            fseries::scan_leading_numbers(lines[i], std::numeric_limits<std::size_t>::max(),
                                          [&](double) { pacer.add(kUnitsPerNumber); });
        if (width != 3 && width != 6) {
            continue;
        }
        if (row_count == 0) {
            first_row = i;
            first_width = width;
        } else if (row_count == 1) {
            second_width = width;
        }
        ++row_count;
    }

    CanonicalizeResult r;
    r.path = path;
    r.found_numeric_rows = static_cast<int>(std::min<std::size_t>(row_count, INT_MAX));
    r.changed = false;

    if (row_count == 0) {
        r.reason = "no numeric rows found";
        return r;
    }
    if (first_width == 6) {
        r.reason = "already has 6-column j=0 row";
        return r;
    }
    if (row_count < 2) {
        r.reason = "no second numeric row";
        return r;
    }
    if (second_width == 3) {
        r.reason = "file appears to be 3-column legacy throughout; not auto-converted";
        return r;
    }
    // Only a row of three zeros carries nothing that six zeros would not; any other
    // three values would be lost by the upgrade, so such a file is left alone.
    double first[3] = {0.0, 0.0, 0.0};
    std::size_t k = 0;
    fseries::scan_leading_numbers(lines[first_row], 3, [&](double v) { first[k++] = v; });
    if (!(first[0] == 0.0 && first[1] == 0.0 && first[2] == 0.0)) {
        r.reason = "leading 3-col row is not all zeros; not auto-converted";
        return r;
    }

    lines[first_row] = "    0.000000    0.000000    0.000000    0.000000    0.000000    0.000000";
    std::string text;
    std::size_t total = 0;
    for (const std::string_view l : lines) {
        total += l.size() + 1;
    }
    text.reserve(total);
    for (const std::string_view l : lines) {
        pacer.add(l.size() + 1);
        text.append(l.data(), l.size());
        text += '\n';
    }
    detail::replace_file_contents(path, text);
    r.changed = true;
    r.reason = "upgraded leading 3-col zeros row to 6-col j=0 row";
    return r;
}

// --- sampling and metrics ---------------------------------------------------------------

Polyline sample_curve_centered(const std::string& path, int nsamples) {
    return sample_block_centered(largest_block_or_throw(path), nsamples);
}

double curve_length(const Polyline& P) {
    const std::size_t n = P.size();
    if (n <= 1) {
        return 0.0;
    }
    return closed_polyline_length(P);
}

void curve_metrics_from_points(const Polyline& P, double& L, double& kappa_max, double& kappa_mean,
                               double& bend_energy) {
    const std::size_t n = P.size();
    if (n <= 1) {
        L = kappa_max = kappa_mean = bend_energy = 0.0;
        return;
    }
    L = curve_length(P);
    kappa_max = kappa_mean = bend_energy = 0.0;
    if (n == 2 || L <= 0.0) {
        return;
    }
    double total = 0.0;
    InterruptPacer pacer;
    for (std::size_t j = 0; j < n; ++j) {
        pacer.add(kUnitsPerSample);
        const Vec3& prev = P[(j + n - 1) % n];
        const Vec3& cur = P[j];
        const Vec3& next = P[(j + 1) % n];
        const double ax = cur[0] - prev[0], ay = cur[1] - prev[1], az = cur[2] - prev[2];
        const double d = norm(Vec3{ax, ay, az});
        if (d <= 0.0) {
            continue;
        }
        const double bx = next[0] - cur[0], by = next[1] - cur[1], bz = next[2] - cur[2];
        const double e = norm(Vec3{bx, by, bz});
        if (e <= 0.0) {
            continue;
        }
        const double f = 0.5 * (e + d);
        if (f <= 0.0) {
            continue;
        }
        const double kappa = norm(Vec3{bx / e - ax / d, by / e - ay / d, bz / e - az / d}) / f;
        bend_energy += kappa * kappa * f;
        if (kappa > kappa_max) {
            kappa_max = kappa;
        }
        total += kappa;
    }
    kappa_mean = total / static_cast<double>(n);
}

double min_non_neighbor_distance(const Polyline& P, int skip) {
    const std::size_t n = P.size();
    if (n <= 3) {
        return 0.0;
    }
    // The distance is symmetric bit for bit, so visiting each unordered pair once gives the
    // same minimum as visiting both orders; and since the square root is monotone and
    // correctly rounded, the root of the smallest squared distance is the smallest distance.
    // For i < j the cyclic separation exceeds skip exactly when skip < j - i < n - skip,
    // so the admissible partners of i form one contiguous run.
    const long long nn = static_cast<long long>(n);
    const long long sk = skip;
    const long long lo_off = std::max(sk + 1, 1LL);
    const long long hi_off = nn - sk - 1;
    double best_sq = std::numeric_limits<double>::infinity();
    bool any = false;
    InterruptPacer pacer(kModelTermsPerPoll);
    for (long long i = 0; i < nn; ++i) {
        const long long lo = i + lo_off;
        const long long hi = std::min(nn - 1, i + hi_off);
        if (lo > hi) {
            continue;
        }
        any = true;
        pacer.add(static_cast<std::size_t>(hi - lo + 1));
        const Vec3& pi = P[static_cast<std::size_t>(i)];
        const double xi = pi[0], yi = pi[1], zi = pi[2];
        long long j = lo;
        // min_keep keeps its second operand when the comparison fails (a NaN distance
        // included), exactly as the scalar selection below.
        const simd::V2 vxi = simd::set1(xi), vyi = simd::set1(yi), vzi = simd::set1(zi);
        simd::V2 vbest = simd::set1(best_sq);
        for (; j + 1 <= hi; j += 2) {
            const Vec3& a = P[static_cast<std::size_t>(j)];
            const Vec3& b = P[static_cast<std::size_t>(j + 1)];
            const simd::V2 dx = simd::set2(a[0], b[0]) - vxi;
            const simd::V2 dy = simd::set2(a[1], b[1]) - vyi;
            const simd::V2 dz = simd::set2(a[2], b[2]) - vzi;
            const simd::V2 d2 = (dx * dx + dy * dy) + dz * dz;
            vbest = simd::min_keep(d2, vbest);
        }
        const double lane0 = simd::lo(vbest), lane1 = simd::hi(vbest);
        best_sq = lane0 < best_sq ? lane0 : best_sq;
        best_sq = lane1 < best_sq ? lane1 : best_sq;
        for (; j <= hi; ++j) {
            const Vec3& pj = P[static_cast<std::size_t>(j)];
            const double dx = pj[0] - xi, dy = pj[1] - yi, dz = pj[2] - zi;
            const double d2 = dx * dx + dy * dy + dz * dz;
            best_sq = d2 < best_sq ? d2 : best_sq;
        }
    }
    if (!any) {
        return 1e300;
    }
    const double best = std::sqrt(best_sq);
    return best < 1e300 ? best : 1e300;
}

double reach_proxy(const Polyline& P, int skip) { return 0.5 * min_non_neighbor_distance(P, skip); }

FilamentEnergyResult curve_metrics_from_fseries(const std::string& path, int nsamples, int skip) {
    const Polyline P = sample_curve_centered(path, nsamples);
    FilamentEnergyResult r;
    r.path = path;
    r.nsamples = nsamples;
    curve_metrics_from_points(P, r.L, r.kappa_max, r.kappa_mean, r.bend_energy);
    r.ds_avg = P.empty() ? 0.0 : r.L / static_cast<double>(P.size());
    r.min_non_neighbor_dist = min_non_neighbor_distance(P, skip);
    r.reach_proxy = 0.5 * r.min_non_neighbor_dist;
    return r;
}

HelicityResult helicity_from_fseries(const std::string& path, int grid_size, double spacing,
                                     int interior_margin, int nsamples) {
    // The file is read once: its block gives both the metric samples and the grid helicity
    // (which samples the block on its own parameters).
    const FourierBlock block = largest_block_or_throw(path);
    const Polyline P = sample_block_centered(block, nsamples);
    HelicityResult r;
    r.path = path;
    curve_metrics_from_points(P, r.L, r.kappa_max, r.kappa_mean, r.bend_energy);
    r.min_non_neighbor_dist = min_non_neighbor_distance(P, 3);
    r.reach_proxy = 0.5 * r.min_non_neighbor_dist;

    const HelicityInvariants inv = KnotDynamics::compute_helicity_from_fourier_block(
        block, grid_size, spacing, interior_margin, nsamples);
    r.Hc = std::get<0>(inv);
    r.Hm = std::get<1>(inv);
    r.a_mu = std::get<2>(inv);
    r.nsamples = nsamples;
    return r;
}

FilamentEnergyResult filament_energy_from_fseries(const std::string& path,
                                                  const FilamentEnergyParams& p) {
    const Polyline P = sample_curve_centered(path, p.nsamples);
    const std::size_t n = P.size();
    const double G = p.Gamma;

    FilamentEnergyResult r;
    r.path = path;
    curve_metrics_from_points(P, r.L, r.kappa_max, r.kappa_mean, r.bend_energy);
    r.min_non_neighbor_dist = min_non_neighbor_distance(P, std::max(p.skip_neighbors_base, 1));
    r.reach_proxy = 0.5 * r.min_non_neighbor_dist;

    const double ds = n > 0 ? r.L / static_cast<double>(n) : 0.0;
    r.ds_avg = ds;

    int m = std::max(p.skip_neighbors_base, 0);
    if (p.s_cut_local > 0.0 && ds > 0.0) {
        // A neighbourhood wider than any int is wider than any curve: clamp instead of
        // converting an out-of-range double.
        const double q = std::ceil(p.s_cut_local / ds);
        const int qi = (q < static_cast<double>(INT_MAX)) ? static_cast<int>(q) : INT_MAX;
        m = std::max(qi, p.skip_neighbors_base);
    }
    r.m_loc = m;

    double E_nonlocal = 0.0;
    if (p.include_nonlocal && n >= 2) {
        std::vector<Vec3> t(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3& a = P[i];
            const Vec3& b = P[(i + 1) % n];
            const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
            const double len = norm(Vec3{dx, dy, dz});
            t[i] = len > 0.0 ? Vec3{dx / len, dy / len, dz / len} : Vec3{0.0, 0.0, 0.0};
        }
        // Structure-of-arrays copies let the pair terms of one row be computed together;
        // the row is then added to S strictly in index order. An excluded pair contributes
        // +0.0, which leaves S unchanged bit for bit (S starts at +0.0 and a sum in
        // round-to-nearest never becomes -0.0), so S equals the pair-by-pair sum.
        std::vector<double> x(n), y(n), z(n), tx(n), ty(n), tz(n), row(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = P[i][0];
            y[i] = P[i][1];
            z[i] = P[i][2];
            tx[i] = t[i][0];
            ty[i] = t[i][1];
            tz[i] = t[i][2];
        }
        const long long nn = static_cast<long long>(n);
        const long long mm = m;
        const double cut = p.delta > 0.0 ? p.delta : 0.0;
        double S = 0.0;
        // When 2m + 1 >= N every partner of every sample is a neighbour: no pair counts.
        InterruptPacer pacer(kModelTermsPerPoll);
        for (long long j = 0; 2 * mm + 1 < nn && j < nn; ++j) {
            pacer.add(n);
            const std::size_t ju = static_cast<std::size_t>(j);
            const double xj = x[ju], yj = y[ju], zj = z[ju];
            const double txj = tx[ju], tyj = ty[ju], tzj = tz[ju];
            const double* xp = x.data();
            const double* yp = y.data();
            const double* zp = z.data();
            const double* txp = tx.data();
            const double* typ = ty.data();
            const double* tzp = tz.data();
            double* rp = row.data();
            std::size_t i0 = 0;
            // Two pairs at a time; each IEEE operation rounds exactly as its scalar form.
            const simd::V2 vxj = simd::set1(xj), vyj = simd::set1(yj), vzj = simd::set1(zj);
            const simd::V2 vtxj = simd::set1(txj), vtyj = simd::set1(tyj);
            const simd::V2 vtzj = simd::set1(tzj), vds = simd::set1(ds);
            const simd::V2 vcut = simd::set1(cut);
            for (; i0 + 2 <= n; i0 += 2) {
                const simd::V2 dx = simd::loadu(xp + i0) - vxj;
                const simd::V2 dy = simd::loadu(yp + i0) - vyj;
                const simd::V2 dz = simd::loadu(zp + i0) - vzj;
                const simd::V2 rr = simd::sqrt((dx * dx + dy * dy) + dz * dz);
                const simd::V2 dot = (vtxj * simd::loadu(txp + i0) + vtyj * simd::loadu(typ + i0)) +
                                     vtzj * simd::loadu(tzp + i0);
                const simd::V2 term = ((dot / rr) * vds) * vds;
                simd::storeu(rp + i0, simd::keep_if_greater(term, rr, vcut));
            }
            for (std::size_t i = i0; i < n; ++i) {
                const double dx = xp[i] - xj, dy = yp[i] - yj, dz = zp[i] - zj;
                const double rr = std::sqrt(dx * dx + dy * dy + dz * dz);
                const double dot = txj * txp[i] + tyj * typ[i] + tzj * tzp[i];
                const double term = ((dot / rr) * ds) * ds;
                rp[i] = rr > cut ? term : 0.0;
            }
            // Pairs within the excluded neighbourhood of j: cyclic separation <= m.
            for (long long k = -mm; k <= mm; ++k) {
                long long i = j + k;
                i = i < 0 ? i + nn : (i >= nn ? i - nn : i);
                rp[static_cast<std::size_t>(i)] = 0.0;
            }
            for (std::size_t i = 0; i < n; ++i) {
                S += rp[i];
            }
        }
        E_nonlocal = S * (((p.rho_outer * G) * G) / kEightPi);
    }

    double E_local_match = 0.0;
    if (p.include_local_match && p.s_cut_local > 0.0 && p.a_core > 0.0) {
        E_local_match = ((((p.rho_local * G) * G) / kFourPi) * r.L) *
                        (std::log(p.s_cut_local / p.a_core) + p.c_rankine_outer);
    }

    double E_core_int = 0.0;
    if (p.include_core_int) {
        E_core_int = (((p.rho_local * G) * G) / kSixteenPi) * r.L;
    }

    r.E_nonlocal = E_nonlocal;
    r.E_local_match = E_local_match;
    r.E_core_int = E_core_int;
    r.E_total = (E_local_match + E_nonlocal) + E_core_int;
    r.rho_outer = p.rho_outer;
    r.rho_local = p.rho_local;
    r.Gamma = p.Gamma;
    r.a_core = p.a_core;
    r.delta = p.delta;
    r.s_cut_local = p.s_cut_local;
    r.c_rankine_outer = p.c_rankine_outer;
    r.nsamples = p.nsamples;
    return r;
}

// --- comparison and directory batch -----------------------------------------------------

std::map<std::string, double> compare_fseries_files(const std::string& path_a,
                                                    const std::string& path_b, int nsamples,
                                                    int skip) {
    const FilamentEnergyResult A = curve_metrics_from_fseries(path_a, nsamples, skip);
    const FilamentEnergyResult B = curve_metrics_from_fseries(path_b, nsamples, skip);
    const Polyline Pa = sample_curve_centered(path_a, nsamples);
    const Polyline Pb = sample_curve_centered(path_b, nsamples);

    const std::size_t n = std::min(Pa.size(), Pb.size());
    double rms = 0.0;
    if (n > 0) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = Pa[i][0] - Pb[i][0];
            const double dy = Pa[i][1] - Pb[i][1];
            const double dz = Pa[i][2] - Pb[i][2];
            sum += dx * dx + dy * dy + dz * dz;
        }
        rms = std::sqrt(sum / static_cast<double>(n));
    }

    std::map<std::string, double> out;
    out["L_a"] = A.L;
    out["L_b"] = B.L;
    out["dL"] = B.L - A.L;
    out["kappa_max_a"] = A.kappa_max;
    out["kappa_max_b"] = B.kappa_max;
    out["dkappa_max"] = B.kappa_max - A.kappa_max;
    out["kappa_mean_a"] = A.kappa_mean;
    out["kappa_mean_b"] = B.kappa_mean;
    out["dkappa_mean"] = B.kappa_mean - A.kappa_mean;
    out["bend_energy_a"] = A.bend_energy;
    out["bend_energy_b"] = B.bend_energy;
    out["dbend_energy"] = B.bend_energy - A.bend_energy;
    out["reach_proxy_a"] = A.reach_proxy;
    out["reach_proxy_b"] = B.reach_proxy;
    out["dreach_proxy"] = B.reach_proxy - A.reach_proxy;
    out["rms_point_delta"] = rms;
    return out;
}

std::vector<HelicityResult> batch_helicity_from_dir(const std::string& root_dir, int grid_size,
                                                    double spacing, int interior_margin,
                                                    int nsamples, bool recurse) {
    struct stat st{};
    if (!fileio::is_whole_path(root_dir) || ::stat(root_dir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        throw std::runtime_error("directory does not exist: " + root_dir);
    }
    std::vector<std::string> files;
    if (recurse) {
        detail::collect_fseries_recursive_posix(root_dir, files);
    } else {
        detail::collect_fseries_flat(root_dir, files);
    }
    std::vector<HelicityResult> results;
    results.reserve(files.size());
    for (const std::string& f : files) {
        poll_interrupt();
        results.push_back(helicity_from_fseries(f, grid_size, spacing, interior_margin, nsamples));
    }
    std::sort(results.begin(), results.end(),
              [](const HelicityResult& a, const HelicityResult& b) { return a.path < b.path; });
    return results;
}

}  // namespace orvext
}  // namespace orv
