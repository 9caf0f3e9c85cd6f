// Particle evaluator construction: filaments sampled from an AB block of the ideal-knot
// database (embedded text first, then files on disk), or taken as given.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"
#include "common/vector_length.hpp"
#include "knots/knot_embedded.hpp"
#include "knots/orv_file_io.hpp"
#include "particles/ab_initio_mass.hpp"

namespace orv {

// ---------------------------------------------------------------------------------------
// Construction from the ideal-knot database
// ---------------------------------------------------------------------------------------

namespace {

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

// False unless path names a readable regular file: a fifo would block the open, a device such
// as /dev/zero never end. A read error ends the text where it occurred, as a stream would.
bool read_whole_file(const char* path, std::string& out) {
    const fileio::UniqueFd fd = fileio::open_regular_for_reading(path);
    if (!fd.valid()) {
        return false;
    }
    out.clear();
    (void)fileio::read_all(fd.get(), out);
    return true;
}

// Reads "%lf,%lf,%lf" after an attribute opener; values not read stay 0.
Vec3 scan_triple(const char* s) {
    double v[3] = {0.0, 0.0, 0.0};
    std::sscanf(s, "%lf,%lf,%lf", &v[0], &v[1], &v[2]);
    return Vec3{v[0], v[1], v[2]};
}

// The whole text of the first database path that is a readable regular file, or an empty
// string.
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
                                                   const std::string& knot_ab_id, int resolution) {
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

    // Built aside and swapped in at the end, so that a failure (or Ctrl-C) leaves no
    // half-built set. One unit per byte of tags scanned, four per harmonic sampled.
    FilamentSet built;
    InterruptPacer budget;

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
            const std::size_t next = group.find("<Coeff", end + 2);
            budget.add((next == std::string::npos ? group.size() : next) - pos);
            pos = next;
        }
        if (resolution < 0) {
            throw_vector_too_long();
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
            budget.add(4 * static_cast<std::size_t>(top) + 1);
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

}  // namespace orv
