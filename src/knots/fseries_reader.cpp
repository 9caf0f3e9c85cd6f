// The .fseries readers of FourierKnot, all built on one row reader.
#include "knots/fseries_reader.hpp"

#include <stdexcept>
#include <string>

#include "common/interrupt.hpp"
#include "knots/orv_file_io.hpp"

namespace orv {
namespace fseries {

void BlockReader::line(std::string_view s) {
    if (rules_ == RowRules::lenient) {
        while (!s.empty()) {
            const char c = s.back();
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                break;
            }
            s.remove_suffix(1);
        }
    }
    if (s.empty()) {
        flush();
        return;
    }
    if (s.front() == '%') {
        flush();
        if (rules_ == RowRules::lenient) {
            s.remove_prefix(1);
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
                s.remove_prefix(1);
            }
            current_.header.assign(s.data(), s.size());
        }
        return;
    }
    double v[7];
    std::size_t k = 0;
    // Strict rows read one number past the sixth: a seventh disqualifies the row.
    const std::size_t want = rules_ == RowRules::strict ? 7 : 6;
    if (scan_leading_numbers(s, want, [&](double x) { v[k++] = x; }) != 6) {
        return;  // not a row: ignored, the block stays open
    }
    current_.a_x.push_back(v[0]);
    current_.b_x.push_back(v[1]);
    current_.a_y.push_back(v[2]);
    current_.b_y.push_back(v[3]);
    current_.a_z.push_back(v[4]);
    current_.b_z.push_back(v[5]);
}

void BlockReader::flush() {
    if (current_.a_x.empty()) {
        return;  // keeps a header seen so far
    }
    result_.push_back(std::move(current_));
    current_ = FourierBlock{};
}

std::vector<FourierBlock> BlockReader::finish() {
    flush();
    return std::move(result_);
}

}  // namespace fseries

std::vector<FourierBlock> FourierKnot::parse_fseries_multi(const std::string& path) {
    // Only a regular file is read: a fifo would block the open, a device never end.
    const fileio::UniqueFd fd = fileio::open_regular_for_reading(path);
    if (!fd.valid()) {
        return {};
    }
    fseries::BlockReader reader(fseries::RowRules::lenient);
    fileio::LineReader lines(fd.get());
    std::string_view l;
    while (lines.next(l)) {
        reader.line(l);
    }
    return reader.finish();
}

std::vector<FourierBlock> FourierKnot::parse_fseries_from_string(const std::string& text) {
    fseries::BlockReader reader(fseries::RowRules::lenient);
    // One unit a byte, as the file readers charge (the line itself and its terminator).
    InterruptPacer pacer;
    fileio::for_each_line(text, [&](std::string_view l) {
        pacer.add(l.size() + 1);
        reader.line(l);
    });
    return reader.finish();
}

void FourierKnot::loadBlocks(const std::string& path) {
    blocks.clear();
    const fileio::UniqueFd fd = fileio::open_regular_for_reading(path);
    if (!fd.valid()) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    fseries::BlockReader reader(fseries::RowRules::strict);
    fileio::LineReader lines(fd.get());
    std::string_view l;
    while (lines.next(l)) {
        reader.line(l);
    }
    blocks = reader.finish();
}

}  // namespace orv
