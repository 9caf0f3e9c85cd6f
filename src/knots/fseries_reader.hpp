#pragma once
// The one reader of .fseries rows. Rows are read by the same number scanner everywhere; the
// two block readers differ only where their rules do (RowRules).
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/text_scan.hpp"
#include "knots/fourier_knot.hpp"

namespace orv {
namespace fseries {

// Reads numbers from the start of line the way a text stream extracts doubles (white space
// skipped before each), one after another, until a read fails or max numbers were read;
// calls sink(value) for each and returns how many were read. What follows the last number
// read is not looked at.
template <class Sink>
std::size_t scan_leading_numbers(std::string_view line, std::size_t max, Sink&& sink) {
    const char* p = line.data();
    const char* const end = p + line.size();
    std::size_t count = 0;
    double v = 0.0;
    while (count < max && textscan::read_stream_double(p, end, v)) {
        sink(v);
        ++count;
    }
    return count;
}

enum class RowRules : unsigned char {
    // parse_fseries_multi / parse_fseries_from_string: trailing blanks, tabs, '\r' and '\n'
    // are trimmed first (so a line of them separates blocks), a "%" line's text becomes the
    // header of the next block, and a row is the first six numbers of a line.
    lenient,
    // loadBlocks: no trimming, headers discarded, and a row must hold exactly six numbers.
    strict,
};

// Assembles blocks from lines: an empty line or a "%" line closes the current block, a row
// is appended to it, any other line is ignored.
class BlockReader {
public:
    explicit BlockReader(RowRules rules) : rules_(rules) {}
    void line(std::string_view s);
    std::vector<FourierBlock> finish();

private:
    void flush();

    RowRules rules_;
    FourierBlock current_;
    std::vector<FourierBlock> result_;
};

}  // namespace fseries
}  // namespace orv
