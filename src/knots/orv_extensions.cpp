// .fseries file tools: canonicalisation, curve metrics, helicity, filament energy,
// comparison of two files and the directory batch.
#include "knots/orv_extensions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "knots/fourier_knot.hpp"
#include "knots/knot_dynamics.hpp"

namespace orv {
namespace orvext {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kEightPi = 25.132741228718345;
constexpr double kSixteenPi = 50.26548245743669;

inline double norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// Distance between two samples, |q - p|.
inline double dist(const Vec3& p, const Vec3& q) {
    return norm3(q[0] - p[0], q[1] - p[1], q[2] - p[2]);
}

// --- reading and rewriting whole files ----------------------------------------------

std::runtime_error cannot_open(const std::string& path) {
    return std::runtime_error("cannot open file: " + path);
}

std::runtime_error cannot_write(const std::string& path) {
    return std::runtime_error("cannot write file: " + path);
}

// The whole file as lines split at '\n'; a last line without a terminator is a line,
// a final terminator adds no empty line, and '\r' stays part of its line.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw cannot_open(path);
    }
    std::string text;
    char buf[1 << 16];
    for (;;) {
        in.read(buf, sizeof buf);
        const std::streamsize got = in.gcount();
        if (got > 0) {
            text.append(buf, static_cast<std::size_t>(got));
        }
        if (!in) {
            break;
        }
    }
    // A stream that opened but could not be read (a directory, an I/O error) must not
    // pass for an empty file.
    if (in.bad()) {
        throw cannot_open(path);
    }
    in.close();

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.emplace_back(text, start);
            break;
        }
        lines.emplace_back(text, start, nl - start);
        start = nl + 1;
    }
    return lines;
}

// Closes a descriptor and removes a temporary file unless released.
class TempFileGuard {
public:
    TempFileGuard(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }
    int fd() const { return fd_; }
    // Closes the descriptor, reporting whether the close succeeded.
    bool close_fd() {
        const int old = fd_;
        fd_ = -1;
        return ::close(old) == 0;
    }
    void keep() { name_.clear(); }

private:
    int fd_;
    std::string name_;
};

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file at path by text without ever leaving a truncated or partial file:
// the text goes to a temporary file in the same directory, is synced to disk, takes the
// original's permission bits (and, where allowed, its owner) and is then renamed over
// the original. A symbolic link is followed, so the file it names is replaced and the
// link stays. On any failure the original is untouched and "cannot write file" is thrown.
void replace_file_contents(const std::string& path, const std::string& text) {
    char* resolved_c = ::realpath(path.c_str(), nullptr);
    if (resolved_c == nullptr) {
        throw cannot_write(path);
    }
    const std::string target(resolved_c);
    std::free(resolved_c);

    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw cannot_write(path);
    }
    // A file that could not be opened for writing in place (read-only for this user)
    // is refused as such, although the rename would only need the directory's consent.
    {
        const int probe = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) {
            throw cannot_write(path);
        }
        ::close(probe);
    }

    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == 0 ? std::string("/") : target.substr(0, slash);
    std::string tmpl = dir + (dir == "/" ? "" : "/") + ".canon-tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw cannot_write(path);
    }
    TempFileGuard tmp(fd, std::string(name.data()));

    if (!write_all(tmp.fd(), text)) {
        throw cannot_write(path);
    }
    if (::fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
        // Only the owner may be kept where the user is allowed to give files away;
        // the permission bits below are kept in every case.
    }
    if (::fchmod(tmp.fd(), st.st_mode & 07777) != 0) {
        throw cannot_write(path);
    }
    if (::fsync(tmp.fd()) != 0) {
        throw cannot_write(path);
    }
    if (!tmp.close_fd()) {
        throw cannot_write(path);
    }
    if (::rename(name.data(), target.c_str()) != 0) {
        throw cannot_write(path);
    }
    tmp.keep();

    // Make the rename itself durable; the new file is in place whether or not this works.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        if (::fsync(dfd) != 0) {
            // Nothing to undo: the replacement has already happened.
        }
        ::close(dfd);
    }
}

// --- directory walk ---------------------------------------------------------------------

class DirCloser {
public:
    explicit DirCloser(DIR* d) : d_(d) {}
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    ~DirCloser() {
        if (d_ != nullptr) {
            ::closedir(d_);
        }
    }
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    if (dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

bool ends_with_fseries(const std::string& s) {
    static const std::string suffix = ".fseries";
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_dot_or_dotdot(const char* name) {
    return (name[0] == '.' && name[1] == '\0') ||
           (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

bool stat_is_regular(const std::string& full) {
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using DirId = std::pair<dev_t, ino_t>;

void collect_walk(const std::string& dir, std::vector<std::string>& out,
                  std::set<DirId>& visited) {
    DirCloser d(::opendir(dir.c_str()));
    if (d.get() == nullptr) {
        return;
    }
    // A directory seen before (reached again through an entry of unknown type that
    // resolves to an ancestor, or through a bind mount) is not walked again, so the walk
    // ends on any tree. A directory that cannot be identified is not walked either.
    struct stat self {};
    if (::fstat(::dirfd(d.get()), &self) != 0 ||
        !visited.insert(DirId(self.st_dev, self.st_ino)).second) {
        return;
    }
    while (const dirent* e = ::readdir(d.get())) {
        if (is_dot_or_dotdot(e->d_name)) {
            continue;
        }
        const std::string full = join_path(dir, e->d_name);
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::stat(full.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                collect_walk(full, out, visited);
                continue;
            }
        } else if (e->d_type == DT_DIR) {
            collect_walk(full, out, visited);
            continue;
        }
        if (ends_with_fseries(full) && stat_is_regular(full)) {
            out.push_back(full);
        }
    }
}

void collect_fseries_recursive_posix(const std::string& dir, std::vector<std::string>& out) {
    std::set<DirId> visited;
    collect_walk(dir, out, visited);
}

void collect_fseries_flat(const std::string& dir, std::vector<std::string>& out) {
    DirCloser d(::opendir(dir.c_str()));
    if (d.get() == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(d.get())) {
        if (is_dot_or_dotdot(e->d_name)) {
            continue;
        }
        const std::string full = join_path(dir, e->d_name);
        if (ends_with_fseries(full) && stat_is_regular(full)) {
            out.push_back(full);
        }
    }
}

// Blocks of a file and the index of the one with the most rows.
std::vector<FourierBlock> parse_blocks_or_throw(const std::string& path, std::size_t& k) {
    std::vector<FourierBlock> blocks = FourierKnot::parse_fseries_multi(path);
    if (blocks.empty()) {
        throw std::runtime_error("no blocks parsed from: " + path);
    }
    const int idx = FourierKnot::index_of_largest_block(blocks);
    k = (idx < 0 || static_cast<std::size_t>(idx) >= blocks.size()) ? 0
                                                                      : static_cast<std::size_t>(idx);
    return blocks;
}

}  // namespace

// --- line helpers -----------------------------------------------------------------------

bool is_comment_or_blank(const std::string& line) {
    for (const char ch : line) {
        if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ') {
            continue;
        }
        return ch == '%';
    }
    return true;
}

std::optional<std::vector<double>> parse_floats_line(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> values;
    double v = 0.0;
    while (in >> v) {
        values.push_back(v);
    }
    if (values.empty()) {
        return std::nullopt;
    }
    return values;
}

// --- canonicalisation -------------------------------------------------------------------

CanonicalizeResult canonicalize_fseries_file_inplace(const std::string& path) {
    std::vector<std::string> lines = read_lines(path);

    struct NumericRow {
        std::size_t index;
        std::vector<double> values;
    };
    std::vector<NumericRow> rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_comment_or_blank(lines[i])) {
            continue;
        }
        std::optional<std::vector<double>> v = parse_floats_line(lines[i]);
        if (v && (v->size() == 3 || v->size() == 6)) {
            rows.push_back(NumericRow{i, std::move(*v)});
        }
    }

    CanonicalizeResult r;
    r.path = path;
    r.found_numeric_rows = static_cast<int>(std::min<std::size_t>(rows.size(), INT_MAX));
    r.changed = false;

    if (rows.empty()) {
        r.reason = "no numeric rows found";
        return r;
    }
    if (rows[0].values.size() == 6) {
        r.reason = "already has 6-column j=0 row";
        return r;
    }
    if (rows.size() < 2) {
        r.reason = "no second numeric row";
        return r;
    }
    if (rows[1].values.size() == 3) {
        r.reason = "file appears to be 3-column legacy throughout; not auto-converted";
        return r;
    }
    // Only a row of three zeros carries nothing that six zeros would not; any other
    // three values would be lost by the upgrade, so such a file is left alone.
    const std::vector<double>& first = rows[0].values;
    if (!(first[0] == 0.0 && first[1] == 0.0 && first[2] == 0.0)) {
        r.reason = "leading 3-col row is not all zeros; not auto-converted";
        return r;
    }

    lines[rows[0].index] =
        "    0.000000    0.000000    0.000000    0.000000    0.000000    0.000000";
    std::string text;
    std::size_t total = 0;
    for (const std::string& l : lines) {
        total += l.size() + 1;
    }
    text.reserve(total);
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    replace_file_contents(path, text);
    r.changed = true;
    r.reason = "upgraded leading 3-col zeros row to 6-col j=0 row";
    return r;
}

// --- sampling and metrics ---------------------------------------------------------------

Polyline sample_curve_centered(const std::string& path, int nsamples) {
    std::size_t k = 0;
    const std::vector<FourierBlock> blocks = parse_blocks_or_throw(path, k);
    if (nsamples < 0) {
        throw std::length_error("vector::reserve");
    }
    std::vector<double> s;
    s.reserve(static_cast<std::size_t>(nsamples));
    const double n = static_cast<double>(nsamples);
    for (int i = 0; i < nsamples; ++i) {
        s.push_back((static_cast<double>(i) * kTwoPi) / n);
    }
    return FourierKnot::center_points(FourierKnot::evaluate(blocks[k], s));
}

double curve_length(const Polyline& P) {
    const std::size_t n = P.size();
    if (n <= 1) {
        return 0.0;
    }
    double L = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        L += dist(P[i], P[(i + 1) % n]);
    }
    return L;
}

void curve_metrics_from_points(const Polyline& P, double& L, double& kappa_max,
                               double& kappa_mean, double& bend_energy) {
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
    for (std::size_t j = 0; j < n; ++j) {
        const Vec3& prev = P[(j + n - 1) % n];
        const Vec3& cur = P[j];
        const Vec3& next = P[(j + 1) % n];
        const double ax = cur[0] - prev[0], ay = cur[1] - prev[1], az = cur[2] - prev[2];
        const double d = norm3(ax, ay, az);
        if (d <= 0.0) {
            continue;
        }
        const double bx = next[0] - cur[0], by = next[1] - cur[1], bz = next[2] - cur[2];
        const double e = norm3(bx, by, bz);
        if (e <= 0.0) {
            continue;
        }
        const double f = 0.5 * (e + d);
        if (f <= 0.0) {
            continue;
        }
        const double kappa = norm3(bx / e - ax / d, by / e - ay / d, bz / e - az / d) / f;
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
    for (long long i = 0; i < nn; ++i) {
        const long long lo = i + lo_off;
        const long long hi = std::min(nn - 1, i + hi_off);
        if (lo > hi) {
            continue;
        }
        any = true;
        const Vec3& pi = P[static_cast<std::size_t>(i)];
        const double xi = pi[0], yi = pi[1], zi = pi[2];
        long long j = lo;
#if defined(__SSE2__)
        // minpd keeps its second operand when the comparison fails (a NaN distance
        // included), exactly as the scalar selection below.
        const __m128d vxi = _mm_set1_pd(xi), vyi = _mm_set1_pd(yi), vzi = _mm_set1_pd(zi);
        __m128d vbest = _mm_set1_pd(best_sq);
        for (; j + 1 <= hi; j += 2) {
            const Vec3& a = P[static_cast<std::size_t>(j)];
            const Vec3& b = P[static_cast<std::size_t>(j + 1)];
            const __m128d xs = _mm_set_pd(b[0], a[0]);
            const __m128d ys = _mm_set_pd(b[1], a[1]);
            const __m128d zs = _mm_set_pd(b[2], a[2]);
            const __m128d dx = _mm_sub_pd(xs, vxi), dy = _mm_sub_pd(ys, vyi);
            const __m128d dz = _mm_sub_pd(zs, vzi);
            const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)),
                                          _mm_mul_pd(dz, dz));
            vbest = _mm_min_pd(d2, vbest);
        }
        double lanes[2];
        _mm_storeu_pd(lanes, vbest);
        best_sq = lanes[0] < best_sq ? lanes[0] : best_sq;
        best_sq = lanes[1] < best_sq ? lanes[1] : best_sq;
#endif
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
    const Polyline P = sample_curve_centered(path, nsamples);
    HelicityResult r;
    r.path = path;
    curve_metrics_from_points(P, r.L, r.kappa_max, r.kappa_mean, r.bend_energy);
    r.min_non_neighbor_dist = min_non_neighbor_distance(P, 3);
    r.reach_proxy = 0.5 * r.min_non_neighbor_dist;

    std::size_t k = 0;
    const std::vector<FourierBlock> blocks = parse_blocks_or_throw(path, k);
    const HelicityInvariants inv = KnotDynamics::compute_helicity_from_fourier_block(
        blocks[k], grid_size, spacing, interior_margin, nsamples);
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
            const double len = norm3(dx, dy, dz);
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
        for (long long j = 0; 2 * mm + 1 < nn && j < nn; ++j) {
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
#if defined(__SSE2__)
            // Two pairs at a time; each IEEE operation rounds exactly as its scalar form.
            const __m128d vxj = _mm_set1_pd(xj), vyj = _mm_set1_pd(yj), vzj = _mm_set1_pd(zj);
            const __m128d vtxj = _mm_set1_pd(txj), vtyj = _mm_set1_pd(tyj);
            const __m128d vtzj = _mm_set1_pd(tzj), vds = _mm_set1_pd(ds);
            const __m128d vcut = _mm_set1_pd(cut);
            for (; i0 + 2 <= n; i0 += 2) {
                const __m128d dx = _mm_sub_pd(_mm_loadu_pd(xp + i0), vxj);
                const __m128d dy = _mm_sub_pd(_mm_loadu_pd(yp + i0), vyj);
                const __m128d dz = _mm_sub_pd(_mm_loadu_pd(zp + i0), vzj);
                const __m128d r2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)),
                                              _mm_mul_pd(dz, dz));
                const __m128d rr = _mm_sqrt_pd(r2);
                const __m128d dot =
                    _mm_add_pd(_mm_add_pd(_mm_mul_pd(vtxj, _mm_loadu_pd(txp + i0)),
                                          _mm_mul_pd(vtyj, _mm_loadu_pd(typ + i0))),
                               _mm_mul_pd(vtzj, _mm_loadu_pd(tzp + i0)));
                const __m128d term = _mm_mul_pd(_mm_mul_pd(_mm_div_pd(dot, rr), vds), vds);
                _mm_storeu_pd(rp + i0, _mm_and_pd(_mm_cmpgt_pd(rr, vcut), term));
            }
#endif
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
    struct stat st {};
    if (::stat(root_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw std::runtime_error("directory does not exist: " + root_dir);
    }
    std::vector<std::string> files;
    if (recurse) {
        collect_fseries_recursive_posix(root_dir, files);
    } else {
        collect_fseries_flat(root_dir, files);
    }
    std::vector<HelicityResult> results;
    results.reserve(files.size());
    for (const std::string& f : files) {
        results.push_back(helicity_from_fseries(f, grid_size, spacing, interior_margin, nsamples));
    }
    std::sort(results.begin(), results.end(),
              [](const HelicityResult& a, const HelicityResult& b) { return a.path < b.path; });
    return results;
}

}  // namespace orvext
}  // namespace orv
