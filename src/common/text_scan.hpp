#pragma once
// Locale-independent number reading with the rules of a standard text stream, shared by
// the .fseries and ideal-database readers.
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace orv {
namespace textscan {

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one double the way `stream >> double` does in the classic locale: white space is
// skipped, then an optional sign, digits with at most one decimal point (at least one
// digit) and an optional exponent (e or E, optional sign, at least one digit). The number
// ends at the first character that cannot continue it. On success p moves past the number.
// Failure (no number, an exponent without digits, or a value beyond the range of double)
// leaves p unspecified and returns false. A value too small for a double reads as zero.
// With comma_is_space a comma is skipped like a blank, which reads a text exactly as the
// same text with every comma replaced by a blank (a comma can never continue a number).
inline bool read_stream_double(const char*& p, const char* end, double& out,
                               bool comma_is_space = false) {
    while (p < end && (is_space(*p) || (comma_is_space && *p == ','))) ++p;
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
        negative = (*q == '-');
        ++q;
    }
    const char* mant_begin = q;
    long long int_sig = 0;     // significant integer digits (leading zeros dropped)
    long long frac_zeros = 0;  // zeros after the point before the first non-zero digit
    bool seen_nonzero = false;
    bool any_digit = false;
    while (q < end && is_digit(*q)) {
        any_digit = true;
        if (*q != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_sig;
        ++q;
    }
    if (q < end && *q == '.') {
        ++q;
        while (q < end && is_digit(*q)) {
            any_digit = true;
            if (*q != '0') {
                seen_nonzero = true;
            } else if (!seen_nonzero) {
                ++frac_zeros;
            }
            ++q;
        }
    }
    if (!any_digit) return false;
    long long exp10 = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool eneg = false;
        if (q < end && (*q == '+' || *q == '-')) {
            eneg = (*q == '-');
            ++q;
        }
        if (q >= end || !is_digit(*q)) return false;
        while (q < end && is_digit(*q)) {
            if (exp10 < 1000000000LL) exp10 = exp10 * 10 + (*q - '0');
            ++q;
        }
        if (eneg) exp10 = -exp10;
    }
    double v = 0.0;
    const auto res = std::from_chars(mant_begin, q, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Out of range one way or the other: decide by the decimal order of magnitude.
        const long long order = exp10 + (int_sig > 0 ? int_sig : -frac_zeros);
        if (!seen_nonzero || order <= 0) {
            v = 0.0;  // underflow: the stream accepts the rounded-to-zero value
        } else {
            return false;  // overflow: the stream fails
        }
    } else if (res.ec != std::errc() || res.ptr != q) {
        return false;
    }
    out = negative ? -v : v;
    p = q;
    return true;
}

}  // namespace textscan
}  // namespace orv
