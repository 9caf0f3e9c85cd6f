// Knot files on disk (fixed search order) and the cached embedded ideal-database texts.
#include "knots/knot_files.hpp"

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "knots/knot_embedded.hpp"
#include "knots/orv_file_io.hpp"

namespace orv {

namespace {

const char* const kSearchDirs[] = {
    "src/knot_fseries",
    "src/Knots_FourierSeries",
    "../src/knot_fseries",
    "../src/Knots_FourierSeries",
    "../../src/knot_fseries",
    "../../src/Knots_FourierSeries",
    "knot_fseries",
    "../knot_fseries",
    "share/velmora_core/knot_fseries",
    "../../share/velmora_core/knot_fseries",
    "/usr/local/share/velmora_core/knot_fseries",
    "/usr/share/velmora_core/knot_fseries",
};

// An identifier is joined into a path only when it names a file inside the directory:
// no separators, no NUL, not "..", not empty.
bool is_safe_identifier(const std::string& id) {
    if (id.empty() || id == "..") return false;
    return id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string base_name(const std::string& key) {
    const std::size_t sep = key.find_last_of("/\\");
    return sep == std::string::npos ? key : key.substr(sep + 1);
}

// The concatenation of parts, built in one allocation.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t total = 0;
    for (const std::string_view p : parts) total += p.size();
    std::string out;
    out.reserve(total);
    for (const std::string_view p : parts) out.append(p.data(), p.size());
    return out;
}

const EmbeddedFileMap& embedded_ideal_cache() {
    // Built on first use, once; a failed build (out of memory) is retried on the next call.
    static const EmbeddedFileMap cache = get_embedded_ideal_files();
    return cache;
}

}  // namespace

// True when the path names a regular file that opens for reading; nothing is read. A fifo,
// device or directory of that name is passed over: opening a fifo would wait for a writer.
static bool path_exists(const std::string& path) { return fileio::is_readable_regular_file(path); }

std::string find_knot_file_path(const std::string& id, const std::string& base_dir) {
    if (!is_safe_identifier(id)) return {};
    const std::string f = concat({"knot.", id, ".fseries"});
    if (!base_dir.empty()) {
        for (const std::string& c :
             {concat({base_dir, "/", f}), concat({base_dir, "/knot_fseries/", f})}) {
            if (path_exists(c)) return c;
        }
    }
    if (const char* d = std::getenv("ORV_KNOT_DATA_DIR")) {
        const std::string c = concat({d, "/", f});
        if (path_exists(c)) return c;
    }
    if (const char* r = std::getenv("ORV_RESOURCE_DIR")) {
        for (const std::string& c :
             {concat({r, "/resources/knot_fseries/", f}), concat({r, "/knot_fseries/", f})}) {
            if (path_exists(c)) return c;
        }
    }
    for (const char* dir : kSearchDirs) {
        const std::string c = concat({dir, "/", f});
        if (path_exists(c)) return c;
    }
    return {};
}

std::string load_embedded_ideal_text(const std::string& name) {
    const EmbeddedFileMap& files = embedded_ideal_cache();
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    for (const auto& [key, text] : files) {
        if (base_name(key) == name) return text;
    }
    throw std::runtime_error("Embedded ideal text not found: " + name);
}

}  // namespace orv
