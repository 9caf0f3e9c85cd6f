// The ideal-knot database: AB blocks of Fourier coefficients, their parser, lookup by
// identifier, evaluation of the component curves and the one-line header.
//
// The database format is defined by eight patterns (ECMAScript syntax, case-insensitive):
//   id_re        Id="([^"]+)"            searched in a block's opening tag
//   conway_re    Conway="([^"]*)"        ditto
//   L_re         L="([^"]+)"             ditto
//   D_re         D="([^"]+)"             ditto, only where D begins an attribute name
//   n_re         n="([^"]+)"             ditto
//   comp_full_re <Component\b([^>]*)>([\s\S]*?)</Component>    iterated over a block body
//   comp_I_re    I="\s*([0-9]+)"         searched in a component's opening tag
//   coeff_re     <Coeff\s+I="\s*([0-9]+)"\s+A="([^"]+)"\s+B="([^"]+)"\s*/?>
//                                         iterated over a component body
// Each is matched here by a small hand-written scanner with exactly the leftmost-match
// semantics of that pattern. A backtracking regex engine recurses once per character on
// the repetitions above, so a malformed body of some hundred kilobytes (a missing closing
// tag in a multi-megabyte file is enough) exhausts the stack; these scanners run in
// constant stack and linear time, need no compilation and keep no state. Work is charged to
// the caller's interrupt pacer at one unit a byte: the loops charge the bytes they advance
// over, and a search that runs on past a window of kScanWindow bytes charges each window, so
// a parse of any size, well-formed or not, answers Ctrl-C within about a millisecond.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/interrupt.hpp"
#include "common/text_scan.hpp"
#include "knots/fourier_knot.hpp"
#include "knots/knot_files.hpp"
#include "knots/orv_file_io.hpp"

namespace orv {

namespace {

using textscan::is_digit;
using textscan::is_space;

// Harmonic indices above this are refused: the coefficient lists are sized by the largest
// index, so a single corrupted row could otherwise demand gigabytes. The database files
// carry at most a few dozen harmonics.
constexpr long long kMaxHarmonicIndex = 100000;

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// Bytes scanned between two charges by the searches below.
constexpr std::size_t kScanWindow = std::size_t{1} << 16;

// text.find(needle, from), scanned a window at a time with each window passed over charged
// to pacer: the same position as the single search, with Ctrl-C answered between windows.
std::size_t find_paced(std::string_view text, std::string_view needle, std::size_t from,
                       InterruptPacer& pacer) {
    if (needle.empty()) return text.find(needle, from);
    while (from < text.size() && text.size() - from >= needle.size()) {
        const std::size_t end = text.size() - from > kScanWindow ? from + kScanWindow : text.size();
        // A match starting before end lies within the first end + |needle| - 1 bytes.
        const std::size_t lim = std::min(text.size(), end + (needle.size() - 1));
        const std::size_t p = text.substr(0, lim).find(needle, from);
        if (p != std::string_view::npos) return p;
        pacer.add(end - from);
        from = end;
    }
    return std::string_view::npos;
}

std::size_t find_paced(std::string_view text, char c, std::size_t from, InterruptPacer& pacer) {
    while (from < text.size()) {
        const std::size_t n = std::min(text.size() - from, kScanWindow);
        const void* hit = std::memchr(text.data() + from, c, n);
        if (hit != nullptr) {
            return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        }
        pacer.add(n);
        from += n;
    }
    return std::string_view::npos;
}

// Case-insensitive match of the lower-case literal `lit` at position pos.
bool match_ci(std::string_view text, std::size_t pos, std::string_view lit) {
    if (pos > text.size() || text.size() - pos < lit.size()) return false;
    for (std::size_t i = 0; i < lit.size(); ++i) {
        if (lower(text[pos + i]) != lit[i]) return false;
    }
    return true;
}

// First position >= from where the lower-case literal matches case-insensitively.
std::size_t find_ci(std::string_view text, std::string_view lit, std::size_t from,
                    InterruptPacer& pacer) {
    if (lit.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first_lo = lit[0];
    if (!(first_lo >= 'a' && first_lo <= 'z')) {
        // The tags start with '<': jump between its occurrences.
        std::size_t p = from;
        while ((p = find_paced(text, first_lo, p, pacer)) != std::string_view::npos) {
            if (match_ci(text, p, lit)) return p;
            ++p;
        }
        return std::string_view::npos;
    }
    const char first_up = static_cast<char>(first_lo - 'a' + 'A');
    std::size_t p = from;
    while (p < text.size()) {
        const std::size_t start = p;
        const std::size_t end = text.size() - p > kScanWindow ? p + kScanWindow : text.size();
        for (; p < end; ++p) {
            const char c = text[p];
            if ((c == first_lo || c == first_up) && match_ci(text, p, lit)) return p;
        }
        pacer.add(end - start);
    }
    return std::string_view::npos;
}

// Leftmost match of  name="([^"]+)"  (or [^"]* when allow_empty). `name_eq_quote` is the
// lower-case literal name="; with need_space_before only a match preceded by white space
// counts (the attribute name must begin there).
bool search_attr(std::string_view tag, std::string_view name_eq_quote, bool allow_empty,
                 bool need_space_before, std::string& value, InterruptPacer& pacer) {
    std::size_t p = 0;
    std::size_t charged = 0;
    while ((p = find_ci(tag, name_eq_quote, p, pacer)) != std::string_view::npos) {
        pacer.add(p + 1 - charged);
        charged = p + 1;
        const std::size_t vbeg = p + name_eq_quote.size();
        const std::size_t vend = find_paced(tag, '"', vbeg, pacer);
        if (vend == std::string_view::npos) return false;  // no closing quote anywhere later
        const bool ok_space = !need_space_before || (p > 0 && is_space(tag[p - 1]));
        if (ok_space && (allow_empty || vend > vbeg)) {
            value.assign(tag.data() + vbeg, vend - vbeg);
            return true;
        }
        ++p;
    }
    return false;
}

// Skips \s* starting at pos.
std::size_t skip_space(std::string_view t, std::size_t pos) {
    while (pos < t.size() && is_space(t[pos])) ++pos;
    return pos;
}

// Matches  i="\s*([0-9]+)"  at pos; on success sets the digit range and returns the
// position after the closing quote, npos otherwise.
std::size_t match_index_attr(std::string_view t, std::size_t pos, std::string_view& digits) {
    if (!match_ci(t, pos, "i=\"")) return std::string_view::npos;
    std::size_t q = skip_space(t, pos + 3);
    const std::size_t dbeg = q;
    while (q < t.size() && is_digit(t[q])) ++q;
    if (q == dbeg || q >= t.size() || t[q] != '"') return std::string_view::npos;
    digits = t.substr(dbeg, q - dbeg);
    return q + 1;
}

// Matches  name="([^"]+)"  exactly at pos (name given lower case with =").
std::size_t match_value_attr(std::string_view t, std::size_t pos, std::string_view name_eq_quote,
                             std::string_view& value) {
    if (!match_ci(t, pos, name_eq_quote)) return std::string_view::npos;
    const std::size_t vbeg = pos + name_eq_quote.size();
    const std::size_t vend = t.find('"', vbeg);
    if (vend == std::string_view::npos || vend == vbeg) return std::string_view::npos;
    value = t.substr(vbeg, vend - vbeg);
    return vend + 1;
}

// std::stoi's overflow behaviour for a run of decimal digits.
int digits_to_int(std::string_view digits) {
    long long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) throw std::out_of_range("stoi");
    }
    return static_cast<int>(v);
}

std::string trim4(const std::string& s) {
    auto is_trim = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t b = 0, e = s.size();
    while (b < e && is_trim(s[b])) ++b;
    while (e > b && is_trim(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Three numbers of an A or B attribute: commas act as blanks.
bool read_triple(std::string_view text, Vec3& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (double& v : out) {
        if (!textscan::read_stream_double(p, end, v, true)) return false;
    }
    return true;
}

FourierKnot::IdealABComponent _orv_parse_component_block(const std::string& open_tag,
                                                         std::string_view body,
                                                         InterruptPacer& pacer) {
    FourierKnot::IdealABComponent comp;
    {
        // comp_I_re: leftmost  I="\s*([0-9]+)"  in the tag.
        std::string_view tag(open_tag);
        std::size_t p = 0;
        std::size_t charged = 0;
        std::string_view digits;
        while ((p = find_ci(tag, "i=\"", p, pacer)) != std::string_view::npos) {
            pacer.add(p + 1 - charged);
            charged = p + 1;
            if (match_index_attr(tag, p, digits) != std::string_view::npos) {
                comp.component_index = digits_to_int(digits);
                break;
            }
            ++p;
        }
    }

    // coeff_re, iterated over the body.
    // Rows in text order; applying them in that order lets a later row with the same
    // index replace an earlier one.
    struct Row {
        int j;
        Vec3 A, B;
    };
    std::vector<Row> rows;
    int M = 0;
    std::size_t pos = 0;
    std::size_t charged = 0;
    while ((pos = find_ci(body, "<coeff", pos, pacer)) != std::string_view::npos) {
        pacer.add(pos + 1 - charged);
        charged = pos + 1;
        const std::size_t start = pos;
        std::size_t q = start + 6;
        std::string_view digits, a_text, b_text;
        bool ok = false;
        do {
            std::size_t s = skip_space(body, q);
            if (s == q) break;  // \s+
            q = match_index_attr(body, s, digits);
            if (q == std::string_view::npos) break;
            s = skip_space(body, q);
            if (s == q) break;
            q = match_value_attr(body, s, "a=\"", a_text);
            if (q == std::string_view::npos) break;
            s = skip_space(body, q);
            if (s == q) break;
            q = match_value_attr(body, s, "b=\"", b_text);
            if (q == std::string_view::npos) break;
            q = skip_space(body, q);
            if (q < body.size() && body[q] == '/' && q + 1 < body.size() && body[q + 1] == '>') {
                q += 2;
            } else if (q < body.size() && body[q] == '>') {
                q += 1;
            } else {
                break;
            }
            ok = true;
        } while (false);
        if (!ok) {
            pos = start + 1;
            continue;
        }
        pos = q;

        const int j = digits_to_int(digits);
        Vec3 A{0.0, 0.0, 0.0}, B{0.0, 0.0, 0.0};
        if (!read_triple(a_text, A) || !read_triple(b_text, B)) continue;
        if (j > kMaxHarmonicIndex) {
            throw std::out_of_range("ideal database: harmonic index " + std::to_string(j) +
                                    " exceeds " + std::to_string(kMaxHarmonicIndex));
        }
        rows.push_back(Row{j, A, B});
        M = std::max(M, j);
    }

    FourierBlock& f = comp.fourier;
    f.header = "% ideal component";
    const std::size_t m = static_cast<std::size_t>(M);
    f.a_x.assign(m, 0.0);
    f.b_x.assign(m, 0.0);
    f.a_y.assign(m, 0.0);
    f.b_y.assign(m, 0.0);
    f.a_z.assign(m, 0.0);
    f.b_z.assign(m, 0.0);
    for (const Row& r : rows) {
        const Vec3& A = r.A;
        const Vec3& B = r.B;
        if (r.j == 0) {
            comp.A0 = A;
            comp.B0 = B;
            continue;
        }
        const std::size_t k = static_cast<std::size_t>(r.j - 1);
        f.a_x[k] = A[0];
        f.b_x[k] = B[0];
        f.a_y[k] = A[1];
        f.b_y[k] = B[1];
        f.a_z[k] = A[2];
        f.b_z[k] = B[2];
    }
    return comp;
}

std::vector<FourierKnot::IdealABComponent> _orv_parse_ab_components_from_body(
    std::string_view body, InterruptPacer& pacer) {
    std::vector<FourierKnot::IdealABComponent> comps;
    // comp_full_re, iterated: "<Component" at a word boundary, attributes up to the first
    // ">", body up to the first "</Component>" after it.
    constexpr std::string_view kOpen = "<component";
    constexpr std::string_view kClose = "</component>";
    std::size_t pos = 0;
    std::size_t charged = 0;
    while ((pos = find_ci(body, kOpen, pos, pacer)) != std::string_view::npos) {
        pacer.add(pos + 1 - charged);
        charged = pos + 1;
        const std::size_t after = pos + kOpen.size();
        if (after < body.size() && is_word(body[after])) {
            ++pos;
            continue;
        }
        const std::size_t gt = find_paced(body, '>', after, pacer);
        if (gt == std::string_view::npos) break;  // no later match can close either
        const std::size_t close = find_ci(body, kClose, gt + 1, pacer);
        if (close == std::string_view::npos) break;
        std::string tag = "<Component";
        tag.append(body.data() + after, gt - after);
        tag.push_back('>');
        comps.push_back(
            _orv_parse_component_block(tag, body.substr(gt + 1, close - gt - 1), pacer));
        pos = close + kClose.size();
    }
    if (comps.empty()) {
        comps.push_back(_orv_parse_component_block("<Component I=\"1\">", body, pacer));
    }
    return comps;
}

FourierKnot::IdealABBlock parse_block(std::string_view tag, std::string_view body,
                                      InterruptPacer& pacer) {
    FourierKnot::IdealABBlock ab;
    std::string v;
    if (search_attr(tag, "id=\"", false, false, v, pacer)) ab.id = v;
    if (search_attr(tag, "conway=\"", true, false, v, pacer)) ab.conway = v;
    if (search_attr(tag, "l=\"", false, false, v, pacer)) ab.L = std::stod(trim4(v));
    if (search_attr(tag, "d=\"", false, true, v, pacer)) ab.D = std::stod(trim4(v));
    if (search_attr(tag, "n=\"", false, false, v, pacer)) {
        try {
            ab.n = std::max(1, std::stoi(trim4(v)));
        } catch (const std::exception&) {
            ab.n = 1;
        }
    }
    ab.components = _orv_parse_ab_components_from_body(body, pacer);
    ab.fourier = ab.components.front().fourier;
    return ab;
}

}  // namespace

std::vector<FourierKnot::IdealABBlock> FourierKnot::parse_ideal_txt_from_string(
    const std::string& content) {
    std::vector<IdealABBlock> out;
    const std::string_view text(content);
    InterruptPacer pacer;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t ab = find_paced(text, "<AB", pos, pacer);
        if (ab == std::string_view::npos) break;
        const std::size_t gt = find_paced(text, '>', ab, pacer);
        if (gt == std::string_view::npos) break;
        const std::size_t close = find_paced(text, "</AB>", gt, pacer);
        if (close == std::string_view::npos) break;
        pacer.add(close + 5 - pos);
        out.push_back(
            parse_block(text.substr(ab, gt - ab + 1), text.substr(gt + 1, close - gt - 1), pacer));
        pos = close + 5;
    }
    return out;
}

std::vector<FourierKnot::IdealABBlock> FourierKnot::parse_ideal_txt_multi(const std::string& path) {
    // Only a regular file is read: a fifo would block the open, a device never end.
    const fileio::UniqueFd fd = fileio::open_regular_for_reading(path);
    if (!fd.valid()) {
        throw std::runtime_error("parse_ideal_txt_multi: cannot open file: " + path);
    }
    std::string content;
    InterruptPacer pacer;
    // A read error ends the text where it occurred, as a stream would.
    (void)fileio::read_all(fd.get(), content, &pacer);
    return parse_ideal_txt_from_string(content);
}

FourierKnot::IdealABBlock FourierKnot::parse_ideal_ab_by_id_from_string(const std::string& content,
                                                                        const std::string& ab_id) {
    const std::string not_found = "parse_ideal_ab_by_id_from_string: AB Id not found: " + ab_id;
    const std::string needle = "Id=\"" + ab_id + "\"";
    const std::string_view text(content);
    InterruptPacer pacer;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t ab = find_paced(text, "<AB", pos, pacer);
        if (ab == std::string_view::npos) throw std::runtime_error(not_found);
        const std::size_t gt = find_paced(text, '>', ab, pacer);
        if (gt == std::string_view::npos) throw std::runtime_error(not_found);
        pacer.add(gt + 1 - pos);
        const std::string_view tag = text.substr(ab, gt - ab + 1);
        if (find_paced(tag, needle, 0, pacer) != std::string_view::npos) {
            const std::size_t close = find_paced(text, "</AB>", gt + 1, pacer);
            if (close == std::string_view::npos) throw std::runtime_error(not_found);
            const std::vector<IdealABBlock> one =
                parse_ideal_txt_from_string(std::string(text.substr(ab, close + 5 - ab)));
            if (one.empty()) throw std::runtime_error(not_found);
            return one.front();
        }
        pos = gt + 1;
    }
}

FourierKnot::IdealABBlock FourierKnot::parse_ideal_ab_by_id_from_embedded(const std::string& ab_id,
                                                                          const std::string& name) {
    return parse_ideal_ab_by_id_from_string(load_embedded_ideal_text(name), ab_id);
}

int FourierKnot::index_of_ideal_id(const std::vector<IdealABBlock>& blocks, const std::string& id) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

namespace {

// Adds the component's constant term (A0 + B0) to every point.
void offset_by_constant_term(const FourierKnot::IdealABComponent& component, Polyline& pts) {
    const double ox = component.A0[0] + component.B0[0];
    const double oy = component.A0[1] + component.B0[1];
    const double oz = component.A0[2] + component.B0[2];
    for (Vec3& p : pts) {
        p[0] = p[0] + ox;
        p[1] = p[1] + oy;
        p[2] = p[2] + oz;
    }
}

}  // namespace

Polyline FourierKnot::evaluate_ideal_component(const IdealABComponent& component,
                                               const std::vector<double>& s) {
    Polyline pts = evaluate(component.fourier, s);
    offset_by_constant_term(component, pts);
    return pts;
}

FilamentSet FourierKnot::evaluate_ideal_ab_components(const IdealABBlock& ab,
                                                      const std::vector<double>& s) {
    FilamentSet out;
    out.reserve(ab.components.size());
    // One pacer for all components, so that many small ones answer Ctrl-C as one large one.
    InterruptPacer pacer;
    for (const IdealABComponent& c : ab.components) {
        Polyline pts = evaluate(c.fourier, s, pacer);
        offset_by_constant_term(c, pts);
        out.push_back(std::move(pts));
    }
    return out;
}

std::string FourierKnot::format_ideal_ab_header(const IdealABBlock& ab) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << "AB Id=\"" << ab.id << "\" Conway=\"" << ab.conway << "\" L=\"" << std::fixed
       << std::setprecision(6) << ab.L << "\" D=\"" << ab.D << "\" n=\"" << ab.n << "\"";
    return os.str();
}

}  // namespace orv
