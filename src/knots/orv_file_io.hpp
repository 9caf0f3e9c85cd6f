#pragma once
// File access of the knot readers and the .fseries tools: opening only regular files for
// reading, reading them whole or line by line, replacing a file's contents so that neither a
// failure nor a killed process leaves a partial file or a stray copy, and the .fseries
// directory walk.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/interrupt.hpp"

namespace orv {
namespace fileio {

// Owns one POSIX descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, reporting whether the close succeeded.
    bool close_now();

private:
    int fd_ = -1;
};

// False when path holds a NUL byte. The system calls read a path only up to its first NUL,
// so such a string would reach the file named by its first part; here it names no file.
bool is_whole_path(const std::string& path);

// Opens path for reading when it names a regular file (symbolic links followed); an invalid
// descriptor otherwise. Fifos, devices, sockets and directories are refused without ever
// blocking: the path is looked at before it is opened, the open cannot wait for a writer,
// and the opened descriptor is checked again in case the path changed in between.
UniqueFd open_regular_for_reading(const std::string& path);

// True when path names a regular file that can be opened for reading; nothing is read.
bool is_readable_regular_file(const std::string& path);

// Appends the rest of the file to out. False on a read error (what was read stays in out).
// With a pacer, each byte read is charged to it (one unit a byte), so the read may end in
// the pacer's exception, out then holding part of the file.
bool read_all(int fd, std::string& out, InterruptPacer* pacer = nullptr);

// The lines of an open file, read in chunks: '\n' separates lines, a last line without a
// terminator is a line, a final terminator adds no empty line, '\r' stays in its line.
// Every byte read is charged to a pacer of its own (one unit a byte, about the cost of
// reading rows from it), so next() may throw on Ctrl-C, even within one enormous line.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line (valid until the following call); false once the file is exhausted.
    bool next(std::string_view& line);
    // True when reading stopped at an error rather than at the end of the file.
    bool failed() const { return failed_; }

private:
    bool fill();

    int fd_;
    std::string buf_;
    std::size_t pos_ = 0;   // start of the unread part of buf_
    std::size_t scan_ = 0;  // buf_ holds no '\n' in [pos_, scan_)
    bool eof_ = false;
    bool failed_ = false;
    InterruptPacer pacer_;
};

// Calls f(line) for each line of text with the same splitting rules as LineReader.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            f(text.substr(pos));
            return;
        }
        f(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

}  // namespace fileio

namespace orvext {
namespace detail {

// The whole text of the file at path, its bytes charged to pacer as it is read (one unit a
// byte); "cannot open file: " + path when it is not a readable regular file or cannot be
// read to the end.
std::string read_file_text(const std::string& path, InterruptPacer& pacer);

// Replaces the contents of the regular file at path (symbolic links followed, so the file a
// link names is replaced and the link stays) by text, keeping its permission bits and, where
// allowed, its owner. The original stays whole on every failure, which throws
// "cannot write file: " + path. The new text is written into a file without a name, so a
// process killed while writing or syncing leaves no copy behind; the file is named only for
// the instant between link and rename (and throughout, on file systems without unnamed files).
void replace_file_contents(const std::string& path, const std::string& text);

std::string join_path(const std::string& dir, const std::string& name);
bool ends_with_fseries(const std::string& s);
// Every regular .fseries file below dir, depth first in listing order; directories reached
// twice are walked once, symbolic links to directories are not followed.
void collect_fseries_recursive_posix(const std::string& dir, std::vector<std::string>& out);
// The regular .fseries files directly in dir (symbolic links followed).
void collect_fseries_flat(const std::string& dir, std::vector<std::string>& out);

}  // namespace detail
}  // namespace orvext
}  // namespace orv
