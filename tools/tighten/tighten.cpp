// Tightening of closed polygons (knots and links) by shrink-on-no-overlaps.
//
// A standalone data tool: never part of the package build. Reads one or more closed
// polygons, tightens them at tube diameter D, writes the tightened polygons.
//
// Input and output format (plain text, '#' lines are comments):
//     <number of components>
//     <number of points of component 1>
//     x y z                      (one line per point; the polygon closes by itself)
//     ...
//     <number of points of component 2>
//     ...
//
// Per step: the beads are shrunk about their centroid; a few sweeps push apart every pair
// of beads closer than D whose arc separation exceeds pi*D/2 (corrections averaged per bead);
// a curvature-smoothing step follows. The total displacement of each bead is clipped to less
// than half the least distance between non-adjacent segments, so no two segments can pass
// through each other during the step: the knot (link) type is kept by construction.
// Every `resample` steps the components are resampled to beads at spacing D/6, but only
// when the least distance between distant parts exceeds several bead spacings (a chord
// replacement then stays far from every other strand). The shrink factor is halved when
// L/D stalls, and the run stops when it stalls at the smallest shrink factor.
//
// Neighbours come from a uniform cell grid rebuilt every step: the cost per step is linear
// in the number of beads.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct V3 {
    double x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }

struct Options {
    double D = 1.0;
    double spacing = 1.0 / 6.0;  // in units of D
    double shrink = 2e-3;
    double shrink_min = 1.25e-4;
    int sweeps = 3;
    double smooth = 0.1;
    int check = 1000;     // steps between stall checks
    int patience = 3;     // checks without a new best L/D that make a stall
    int resample = 1000;  // steps between resamplings
    double tol = 2e-4;    // relative change of L/D that counts as a stall
    long max_steps = 300000;
    int polish = 2000;  // final steps without shrinking
    bool verbose = false;
    double final_spacing = 1.0 / 12.0;  // bead spacing of the fine stage (0: none)
    long final_steps = 20000;
    int polish_sweeps = 20;
    double polish_smooth = 0.3;  // smoothing of the polish, relative to --smooth
    bool curvature = true;       // keep the polygon's curvature radius at least D/2
};

// Beads of all components, concatenated.
struct Beads {
    std::vector<V3> x;
    std::vector<int> comp;  // component of each bead
    std::vector<int> idx;   // index within its component
    std::vector<int> off, size;
    std::vector<int> nxt, prv;

    void rebuild_index() {
        const int n = static_cast<int>(x.size());
        comp.assign(n, 0);
        idx.assign(n, 0);
        nxt.assign(n, 0);
        prv.assign(n, 0);
        for (size_t c = 0; c < off.size(); ++c) {
            for (int k = 0; k < size[c]; ++k) {
                const int i = off[c] + k;
                comp[i] = static_cast<int>(c);
                idx[i] = k;
                nxt[i] = off[c] + (k + 1) % size[c];
                prv[i] = off[c] + (k + size[c] - 1) % size[c];
            }
        }
    }
    double comp_length(int c) const {
        double L = 0.0;
        for (int k = 0; k < size[c]; ++k) {
            const int i = off[c] + k;
            L += norm(x[nxt[i]] - x[i]);
        }
        return L;
    }
    double length() const {
        double L = 0.0;
        for (size_t c = 0; c < off.size(); ++c) L += comp_length(static_cast<int>(c));
        return L;
    }
};

// Uniform cell grid over the beads; neighbour pairs (i < j) closer than r.
struct Grid {
    double h = 1.0;
    double ox = 0, oy = 0, oz = 0;
    int nx = 1, ny = 1, nz = 1;
    std::vector<int> start, items, cell_of;

    void build(const std::vector<V3>& x, double cell) {
        h = cell;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (const V3& p : x) {
            lo[0] = std::min(lo[0], p.x);
            hi[0] = std::max(hi[0], p.x);
            lo[1] = std::min(lo[1], p.y);
            hi[1] = std::max(hi[1], p.y);
            lo[2] = std::min(lo[2], p.z);
            hi[2] = std::max(hi[2], p.z);
        }
        ox = lo[0];
        oy = lo[1];
        oz = lo[2];
        nx = std::max(1, static_cast<int>((hi[0] - lo[0]) / h) + 1);
        ny = std::max(1, static_cast<int>((hi[1] - lo[1]) / h) + 1);
        nz = std::max(1, static_cast<int>((hi[2] - lo[2]) / h) + 1);
        const size_t ncell = static_cast<size_t>(nx) * ny * nz;
        start.assign(ncell + 1, 0);
        cell_of.resize(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const int cx = std::min(nx - 1, static_cast<int>((x[i].x - ox) / h));
            const int cy = std::min(ny - 1, static_cast<int>((x[i].y - oy) / h));
            const int cz = std::min(nz - 1, static_cast<int>((x[i].z - oz) / h));
            cell_of[i] = (cz * ny + cy) * nx + cx;
            ++start[cell_of[i] + 1];
        }
        for (size_t c = 0; c < ncell; ++c) start[c + 1] += start[c];
        items.assign(x.size(), 0);
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < x.size(); ++i) items[fill[cell_of[i]]++] = static_cast<int>(i);
    }

    // All pairs i < j with |x_i - x_j| < r (r <= h).
    void pairs(const std::vector<V3>& x, double r, std::vector<std::pair<int, int>>& out) const {
        out.clear();
        const double r2 = r * r;
        for (int cz = 0; cz < nz; ++cz)
            for (int cy = 0; cy < ny; ++cy)
                for (int cx = 0; cx < nx; ++cx) {
                    const int c = (cz * ny + cy) * nx + cx;
                    for (int a = start[c]; a < start[c + 1]; ++a) {
                        const int i = items[a];
                        for (int dz = -1; dz <= 1; ++dz) {
                            const int z2 = cz + dz;
                            if (z2 < 0 || z2 >= nz) continue;
                            for (int dy = -1; dy <= 1; ++dy) {
                                const int y2 = cy + dy;
                                if (y2 < 0 || y2 >= ny) continue;
                                for (int dx = -1; dx <= 1; ++dx) {
                                    const int x2 = cx + dx;
                                    if (x2 < 0 || x2 >= nx) continue;
                                    const int c2 = (z2 * ny + y2) * nx + x2;
                                    for (int b = start[c2]; b < start[c2 + 1]; ++b) {
                                        const int j = items[b];
                                        if (j <= i) continue;
                                        const V3 d = x[j] - x[i];
                                        if (dot(d, d) < r2) out.emplace_back(i, j);
                                    }
                                }
                            }
                        }
                    }
                }
    }
};

// Least distance between segments [p0,p1] and [q0,q1].
double segment_distance(V3 p0, V3 p1, V3 q0, V3 q1) {
    const V3 d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    const double eps = 1e-300;
    double s = 0.0, t = 0.0;
    if (a <= eps && e <= eps) return norm(r);
    if (a <= eps) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else {
        const double c = dot(d1, r);
        if (e <= eps) {
            s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            const double b = dot(d1, d2);
            const double den = a * e - b * b;
            s = den > 0.0 ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
            t = (b * s + f) / e;
            if (t < 0.0) {
                t = 0.0;
                s = std::clamp(-c / a, 0.0, 1.0);
            } else if (t > 1.0) {
                t = 1.0;
                s = std::clamp((b - c) / a, 0.0, 1.0);
            }
        }
    }
    const V3 c1 = p0 + s * d1, c2 = q0 + t * d2;
    return norm(c1 - c2);
}

// Points at equal arc-length spacing along the closed polygon P.
std::vector<V3> resample_closed(const std::vector<V3>& P, int n) {
    const int m = static_cast<int>(P.size());
    std::vector<double> s(m + 1, 0.0);
    for (int k = 0; k < m; ++k) s[k + 1] = s[k] + norm(P[(k + 1) % m] - P[k]);
    const double L = s[m];
    std::vector<V3> out;
    out.reserve(n);
    int seg = 0;
    for (int k = 0; k < n; ++k) {
        const double t = L * k / n;
        while (seg < m - 1 && s[seg + 1] <= t) ++seg;
        const double len = s[seg + 1] - s[seg];
        const double u = len > 0.0 ? (t - s[seg]) / len : 0.0;
        out.push_back(P[seg] + u * (P[(seg + 1) % m] - P[seg]));
    }
    return out;
}

struct Tightener {
    Options o;
    Beads B;
    Grid G;
    std::vector<std::pair<int, int>> all, nb;  // all close pairs; distant ones among them
    struct Local {
        int i, j;
        double chord;  // least distance allowed by curvature radius D/2
    };
    std::vector<Local> local;
    std::vector<double> comp_ds;  // mean bead spacing per component

    // Beads k apart along a component at spacing ds lie on an arc of length k*ds; a curve
    // of curvature radius at least D/2 keeps them at least D*sin(k*ds/D) apart.
    double required_chord(int i, int k) const {
        const double s = k * comp_ds[B.comp[i]] / o.D;
        return s >= 0.5 * M_PI ? o.D : o.D * std::sin(s);
    }
    std::vector<V3> x0, mv;
    std::vector<double> cnt;
    std::vector<int> push_sep_c;  // least index separation of pushed pairs, per component
    double last_gap = 0.0;        // least distance of non-adjacent segments in the last step
    double last_dfar = 0.0;       // least distance of distant bead pairs in the last step

    void set_beads(const std::vector<std::vector<V3>>& comps) {
        B.x.clear();
        B.off.clear();
        B.size.clear();
        for (const auto& c : comps) {
            B.off.push_back(static_cast<int>(B.x.size()));
            B.size.push_back(static_cast<int>(c.size()));
            B.x.insert(B.x.end(), c.begin(), c.end());
        }
        B.rebuild_index();
        update_separations();
    }

    // Pairs on one component count as distant when their arc separation exceeds pi*D/2.
    void update_separations() {
        push_sep_c.assign(B.off.size(), 0);
        comp_ds.assign(B.off.size(), 0.0);
        for (size_t c = 0; c < B.off.size(); ++c) {
            const double ds = B.comp_length(static_cast<int>(c)) / B.size[c];
            comp_ds[c] = ds;
            push_sep_c[c] = static_cast<int>(std::ceil(0.5 * M_PI * o.D / ds));
        }
    }

    int index_sep(int i, int j) const {
        const int n = B.size[B.comp[i]];
        int d = std::abs(B.idx[i] - B.idx[j]);
        return std::min(d, n - d);
    }
    bool distant(int i, int j) const {
        return B.comp[i] != B.comp[j] || index_sep(i, j) > push_sep_c[B.comp[i]];
    }
    bool segments_adjacent(int i, int j) const {
        return B.comp[i] == B.comp[j] && index_sep(i, j) <= 1;
    }

    double max_segment() const {
        double m = 0.0;
        for (size_t i = 0; i < B.x.size(); ++i) m = std::max(m, norm(B.x[B.nxt[i]] - B.x[i]));
        return m;
    }

    // One step; returns false when no motion was possible.
    bool step(double shrink) {
        const int n = static_cast<int>(B.x.size());
        update_separations();
        const double lmax = max_segment();
        // Segment distances are needed only while they could limit the step: pairs of
        // segments whose start beads are farther apart than rg are at least rg - 2*lmax apart,
        // which allows the largest step anyway.
        const double rg = 2.0 * lmax + 0.125 * o.D;
        const double rp = 1.05 * o.D;
        const double rc = std::max(rg, rp);
        G.build(B.x, rc);
        G.pairs(B.x, rc, all);
        nb.clear();
        local.clear();
        double gap = rg - 2.0 * lmax;
        double dfar = o.D;
        const double rg2 = rg * rg, rp2 = rp * rp;
        for (const auto& pr : all) {
            const int i = pr.first, j = pr.second;
            const V3 d = B.x[j] - B.x[i];
            const double d2 = dot(d, d);
            if (d2 < rg2 && !segments_adjacent(i, j))
                gap = std::min(gap, segment_distance(B.x[i], B.x[B.nxt[i]], B.x[j], B.x[B.nxt[j]]));
            if (d2 < rp2) {
                if (distant(i, j)) {
                    nb.push_back(pr);
                    dfar = std::min(dfar, std::sqrt(d2));
                } else if (o.curvature && d2 < o.D * o.D) {
                    const int k = index_sep(i, j);
                    if (k >= 2) local.push_back({i, j, required_chord(i, k)});
                }
            }
        }
        last_gap = gap;
        last_dfar = dfar;
        // Every point of every segment moves by at most `limit`; two segments at distance
        // `gap` stay apart as long as 2*limit < gap.
        const double limit = std::min(0.4 * gap, 0.05 * o.D);
        if (!(limit > 0.0)) return false;

        x0 = B.x;
        V3 c{0, 0, 0};
        for (const V3& p : B.x) c = c + p;
        c = (1.0 / n) * c;
        const double f = 1.0 - shrink;
        for (V3& p : B.x) p = c + f * (p - c);

        mv.resize(n);
        cnt.resize(n);
        const double D2 = o.D * o.D;
        for (int sw = 0; sw < o.sweeps; ++sw) {
            std::fill(mv.begin(), mv.end(), V3{0, 0, 0});
            std::fill(cnt.begin(), cnt.end(), 0.0);
            bool any = false;
            for (const auto& pr : nb) {
                const int i = pr.first, j = pr.second;
                const V3 d = B.x[j] - B.x[i];
                const double d2 = dot(d, d);
                if (d2 >= D2) continue;
                const double dist = std::max(std::sqrt(d2), 1e-12);
                const V3 corr = ((o.D - dist) / (2.0 * dist)) * d;
                mv[i] = mv[i] - corr;
                mv[j] = mv[j] + corr;
                cnt[i] += 1.0;
                cnt[j] += 1.0;
                any = true;
            }
            for (const Local& q : local) {
                const V3 d = B.x[q.j] - B.x[q.i];
                const double dist = std::max(norm(d), 1e-12);
                if (dist >= q.chord) continue;
                const V3 corr = ((q.chord - dist) / (2.0 * dist)) * d;
                mv[q.i] = mv[q.i] - corr;
                mv[q.j] = mv[q.j] + corr;
                cnt[q.i] += 1.0;
                cnt[q.j] += 1.0;
                any = true;
            }
            if (!any) break;
            for (int i = 0; i < n; ++i)
                if (cnt[i] > 0.0) B.x[i] = B.x[i] + (1.0 / cnt[i]) * mv[i];
        }
        // curvature smoothing (Laplacian of the polygon)
        mv.resize(n);
        for (int i = 0; i < n; ++i) mv[i] = B.x[B.prv[i]] + B.x[B.nxt[i]] - 2.0 * B.x[i];
        for (int i = 0; i < n; ++i) B.x[i] = B.x[i] + o.smooth * mv[i];
        // clip the total displacement of the step
        for (int i = 0; i < n; ++i) {
            V3 dx = B.x[i] - x0[i];
            const double nd = norm(dx);
            if (nd > limit) dx = (limit / nd) * dx;
            B.x[i] = x0[i] + dx;
        }
        return true;
    }

    // Resample to beads at spacing D*spacing when it is safe (see the file comment).
    bool maybe_resample() {
        const double lmax = max_segment();
        const double ds = o.spacing * o.D;
        if (last_dfar < 4.0 * std::max(lmax, ds)) return false;
        std::vector<std::vector<V3>> comps;
        for (size_t c = 0; c < B.off.size(); ++c) {
            std::vector<V3> P(B.x.begin() + B.off[c], B.x.begin() + B.off[c] + B.size[c]);
            const double L = B.comp_length(static_cast<int>(c));
            const int m = std::max(8, static_cast<int>(std::ceil(L / ds)));
            comps.push_back(resample_closed(P, m));
        }
        set_beads(comps);
        return true;
    }

    double ratio() const { return B.length() / std::min(o.D, last_dfar); }
};

bool read_input(std::istream& in, std::vector<std::vector<V3>>& comps) {
    std::string line;
    std::vector<double> nums;
    while (std::getline(in, line)) {
        const size_t h = line.find('#');
        if (h != std::string::npos) line.resize(h);
        std::istringstream ss(line);
        double v;
        while (ss >> v) nums.push_back(v);
    }
    size_t k = 0;
    auto next = [&](double& v) {
        if (k >= nums.size()) return false;
        v = nums[k++];
        return true;
    };
    double nc;
    if (!next(nc) || nc < 1 || nc > 1000 || nc != std::floor(nc)) return false;
    for (int c = 0; c < static_cast<int>(nc); ++c) {
        double np;
        if (!next(np) || np < 4 || np > 1e7 || np != std::floor(np)) return false;
        std::vector<V3> P(static_cast<size_t>(np));
        for (V3& p : P)
            if (!next(p.x) || !next(p.y) || !next(p.z)) return false;
        comps.push_back(std::move(P));
    }
    return k == nums.size();
}

void usage() {
    std::fprintf(stderr,
                 "usage: tighten [options] < input > output\n"
                 "  --D d             tube diameter (1)\n"
                 "  --spacing s       bead spacing in units of D (1/6)\n"
                 "  --shrink f        initial shrink per step (2e-3)\n"
                 "  --shrink-min f    smallest shrink before stopping (1.25e-4)\n"
                 "  --sweeps k        overlap sweeps per step (3)\n"
                 "  --smooth a        curvature smoothing weight (0.1)\n"
                 "  --check k         steps between stall checks (1000)\n"
                 "  --resample k      steps between resamplings (1000)\n"
                 "  --patience k      checks without a new best that make a stall (3)\n"
                 "  --tol t           relative L/D change counted as a stall (2e-4)\n"
                 "  --max-steps k     hard limit on steps (300000)\n"
                 "  --final-spacing s bead spacing of the fine stage, 0 for none (1/12)\n"
                 "  --final-steps k   steps of the fine stage at most (20000)\n"
                 "  --polish-sweeps k overlap sweeps per polish step (20)\n"
                 "  --polish-smooth a polish smoothing relative to --smooth (0.3)\n"
                 "  --polish k        final steps without shrinking (2000)\n"
                 "  --in file --out file (default stdin/stdout)\n"
                 "  --no-curvature    do not hold the curvature radius at D/2 or more\n"
                 "  -v                progress on stderr\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string inpath, outpath;
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        auto val = [&]() -> const char* {
            if (a + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++a];
        };
        if (s == "--D")
            o.D = std::atof(val());
        else if (s == "--spacing")
            o.spacing = std::atof(val());
        else if (s == "--shrink")
            o.shrink = std::atof(val());
        else if (s == "--shrink-min")
            o.shrink_min = std::atof(val());
        else if (s == "--sweeps")
            o.sweeps = std::atoi(val());
        else if (s == "--smooth")
            o.smooth = std::atof(val());
        else if (s == "--check")
            o.check = std::atoi(val());
        else if (s == "--patience")
            o.patience = std::atoi(val());
        else if (s == "--resample")
            o.resample = std::atoi(val());
        else if (s == "--tol")
            o.tol = std::atof(val());
        else if (s == "--max-steps")
            o.max_steps = std::atol(val());
        else if (s == "--final-spacing")
            o.final_spacing = std::atof(val());
        else if (s == "--final-steps")
            o.final_steps = std::atol(val());
        else if (s == "--polish-sweeps")
            o.polish_sweeps = std::atoi(val());
        else if (s == "--polish-smooth")
            o.polish_smooth = std::atof(val());
        else if (s == "--polish")
            o.polish = std::atoi(val());
        else if (s == "--in")
            inpath = val();
        else if (s == "--out")
            outpath = val();
        else if (s == "-v")
            o.verbose = true;
        else if (s == "--no-curvature")
            o.curvature = false;
        else {
            usage();
            return 2;
        }
    }
    if (!(o.D > 0) || !(o.spacing > 0) || o.shrink < 0 || o.sweeps < 0 || o.check < 1 ||
        o.resample < 0) {
        usage();
        return 2;
    }
    std::vector<std::vector<V3>> comps;
    bool ok;
    if (inpath.empty()) {
        ok = read_input(std::cin, comps);
    } else {
        std::ifstream f(inpath);
        ok = f && read_input(f, comps);
    }
    if (!ok) {
        std::fprintf(stderr, "tighten: unreadable input\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    Tightener T;
    T.o = o;
    // start from beads at the requested spacing
    {
        std::vector<std::vector<V3>> start;
        for (const auto& P : comps) {
            double L = 0.0;
            for (size_t k = 0; k < P.size(); ++k) L += norm(P[(k + 1) % P.size()] - P[k]);
            // never coarser than the input: resampling a coarse polygon could cut corners
            const int m = std::max<int>(static_cast<int>(P.size()),
                                        static_cast<int>(std::ceil(L / (o.spacing * o.D))));
            start.push_back(resample_closed(P, m));
        }
        T.set_beads(start);
    }
    double shrink = o.shrink;
    long steps = 0;
    double best = -1.0;
    int since = 0;
    int resamples = 0;
    bool stuck = false;
    while (steps < o.max_steps) {
        if (!T.step(shrink)) {
            stuck = true;
            break;
        }
        ++steps;
        if (o.resample > 0 && steps % o.resample == 0 && T.maybe_resample()) ++resamples;
        if (steps % o.check == 0) {
            const double r = T.ratio();
            if (o.verbose)
                std::fprintf(stderr,
                             "step %ld beads %zu shrink %.3g L %.5f Dfar %.5f L/D %.5f gap %.4f\n",
                             steps, T.B.x.size(), shrink, T.B.length(), T.last_dfar, r, T.last_gap);
            // a stall: no new best L/D for `patience` checks at this shrink factor
            if (best < 0 || r < best * (1.0 - o.tol)) {
                best = r;
                since = 0;
            } else if (++since >= o.patience) {
                if (shrink * 0.5 < o.shrink_min) break;
                shrink *= 0.5;
                best = -1.0;
                since = 0;
            }
        }
    }
    // The best shape seen (by L over the least distant-pair distance) is what is written:
    // the later stages can only improve on it, never spoil it.
    Beads bestB = T.B;
    double bestR = T.ratio(), bestDfar = T.last_dfar;
    auto snapshot = [&]() {
        const double r = T.ratio();
        if (r < bestR) {
            bestR = r;
            bestB = T.B;
            bestDfar = T.last_dfar;
        }
        return r;
    };
    // Fine stage: beads at a finer spacing bring the polygon's chords closer to the smooth
    // curve a Fourier fit draws through them (contacts sag by about ds^2/(4D) otherwise).
    if (o.final_spacing > 0.0 && o.final_spacing < o.spacing && !stuck) {
        T.o.spacing = o.final_spacing;
        T.o.resample = 0;
        if (T.maybe_resample()) {
            ++resamples;
            double sh = std::max(shrink, o.shrink_min);
            best = -1.0;
            since = 0;
            for (long k = 0; k < o.final_steps; ++k) {
                if (!T.step(sh)) {
                    stuck = true;
                    break;
                }
                ++steps;
                if ((k + 1) % o.check == 0) {
                    const double r = snapshot();
                    if (o.verbose)
                        std::fprintf(stderr,
                                     "fine %ld beads %zu L %.5f Dfar %.5f L/D %.5f gap %.4f\n",
                                     k + 1, T.B.x.size(), T.B.length(), T.last_dfar, r, T.last_gap);
                    if (best < 0 || r < best * (1.0 - o.tol)) {
                        best = r;
                        since = 0;
                    } else if (++since >= o.patience) {
                        break;
                    }
                }
            }
        }
    }
    // Polish: no shrinking, little smoothing and many sweeps, so that the remaining
    // overlaps (kept open by the smoothing's pull while shrinking) are removed.
    T.o.sweeps = std::max(o.sweeps, o.polish_sweeps);
    T.o.smooth = o.polish_smooth * o.smooth;
    for (int k = 0; k < o.polish && !stuck; ++k) {
        if (!T.step(0.0)) break;
        ++steps;
        if ((k + 1) % 100 == 0) {
            const double r = snapshot();
            if (o.verbose)
                std::fprintf(stderr, "polish %d L %.5f Dfar %.5f L/D %.5f gap %.4f\n", k + 1,
                             T.B.length(), T.last_dfar, r, T.last_gap);
            // many sweeps on fine beads can crumple a strand: stop once the shape gets worse
            if (r > 1.002 * bestR) break;
        }
    }
    T.B = bestB;
    T.update_separations();
    T.last_dfar = bestDfar;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::ostringstream out;
    out.precision(17);
    out << "# tightened: steps " << steps << " resamples " << resamples << " L " << T.B.length()
        << " Dfar " << T.last_dfar << " L/D " << T.ratio() << " seconds " << secs << "\n";
    out << T.B.off.size() << "\n";
    for (size_t c = 0; c < T.B.off.size(); ++c) {
        out << T.B.size[c] << "\n";
        for (int k = 0; k < T.B.size[c]; ++k) {
            const V3& p = T.B.x[T.B.off[c] + k];
            out << p.x << " " << p.y << " " << p.z << "\n";
        }
    }
    if (outpath.empty()) {
        std::cout << out.str();
    } else {
        std::ofstream f(outpath);
        f << out.str();
        if (!f) {
            std::fprintf(stderr, "tighten: cannot write %s\n", outpath.c_str());
            return 1;
        }
    }
    std::fprintf(
        stderr, "tighten: steps %ld resamples %d L %.6f Dfar %.6f L/D %.6f seconds %.2f%s\n", steps,
        resamples, T.B.length(), T.last_dfar, T.ratio(), secs, stuck ? " (stuck)" : "");
    return 0;
}
