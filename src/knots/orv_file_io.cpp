// File access of the knot readers and the .fseries tools.
#include "knots/orv_file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/interrupt.hpp"

namespace orv {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

// mode matters only where flags create a file (O_TMPFILE).
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = 0;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

namespace fileio {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool UniqueFd::close_now() {
    const int old = fd_;
    fd_ = -1;
    return old >= 0 && ::close(old) == 0;
}

bool is_whole_path(const std::string& path) { return path.find('\0') == std::string::npos; }

UniqueFd open_regular_for_reading(const std::string& path) {
    if (!is_whole_path(path)) {
        return UniqueFd();
    }
    // Looking first keeps devices and fifos from being opened at all (opening some devices
    // has side effects); O_NONBLOCK keeps a fifo swapped in after the look from blocking the
    // open, and the descriptor's own type is what finally decides.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return UniqueFd();
    }
    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return UniqueFd();
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return UniqueFd();
    }
    return fd;
}

bool is_readable_regular_file(const std::string& path) {
    return open_regular_for_reading(path).valid();
}

bool read_all(int fd, std::string& out, InterruptPacer* pacer) {
    // Room for the whole file (and the last chunk's slack) at once: growing by doubling would
    // copy everything read so far in single steps of up to half the file, which no poll can
    // break and which cost as much again.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<unsigned long long>(st.st_size);
        if (size < out.max_size() - out.size() - kChunk) {
            out.reserve(out.size() + static_cast<std::size_t>(size) + kChunk);
        }
    }
    for (;;) {
        if (pacer != nullptr) {
            pacer->add(kChunk);
        }
        const std::size_t old = out.size();
        out.resize(old + kChunk);
        ssize_t n = 0;
        do {
            n = ::read(fd, &out[old], kChunk);
        } while (n < 0 && errno == EINTR);
        out.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n <= 0) {
            return n == 0;
        }
    }
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        // Only bytes not yet searched are searched, so a long line costs linear time.
        const std::size_t nl = buf_.find('\n', scan_);
        if (nl != std::string::npos) {
            line = std::string_view(buf_).substr(pos_, nl - pos_);
            pos_ = nl + 1;
            scan_ = pos_;
            return true;
        }
        scan_ = buf_.size();
        if (eof_ || !fill()) {
            if (pos_ < buf_.size()) {
                line = std::string_view(buf_).substr(pos_);
                pos_ = scan_ = buf_.size();
                return true;
            }
            return false;
        }
    }
}

bool LineReader::fill() {
    // Charged before the buffer changes, so an interrupt leaves the reader as it was.
    pacer_.add(kChunk);
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        scan_ -= pos_;
        pos_ = 0;
    }
    const std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    ssize_t n = 0;
    do {
        n = ::read(fd_, &buf_[old], kChunk);
    } while (n < 0 && errno == EINTR);
    buf_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        return false;
    }
    return true;
}

}  // namespace fileio

namespace orvext {
namespace detail {

using fileio::UniqueFd;

namespace {

std::runtime_error cannot_open(const std::string& path) {
    return std::runtime_error("cannot open file: " + path);
}

std::runtime_error cannot_write(const std::string& path) {
    return std::runtime_error("cannot write file: " + path);
}

// Writes in pieces of at most kWritePiece bytes, polling between them: an interrupt leaves
// a partly written new file, which the callers discard (the original is untouched).
bool write_all(int fd, const std::string& text) {
    constexpr std::size_t kWritePiece = std::size_t{1} << 20;
    InterruptPacer pacer;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        pacer.add(left < kWritePiece ? left : kWritePiece);
        const ssize_t n = ::write(fd, p, left < kWritePiece ? left : kWritePiece);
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

// Gives the new file the original's owner where the user may (ignored otherwise) and its
// permission bits (always), then makes its data durable.
bool finish_new_file(int fd, const struct stat& st) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only users allowed to give files away keep the owner; the bits below are kept anyway.
    }
    return ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
}

// Removes a named temporary file unless released.
class NamedTempGuard {
public:
    explicit NamedTempGuard(std::string name) : name_(std::move(name)) {}
    NamedTempGuard(const NamedTempGuard&) = delete;
    NamedTempGuard& operator=(const NamedTempGuard&) = delete;
    ~NamedTempGuard() {
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }
    void keep() { name_.clear(); }

private:
    std::string name_;
};

#if defined(O_TMPFILE)
// A fresh name ".canon-tmp-" + 16 hex digits in dir, from the process id, the clock and a
// per-process counter.
std::string temp_name(const std::string& dir) {
    static std::atomic<unsigned long long> counter{0};
    struct timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    using u64 = unsigned long long;
    u64 x = static_cast<u64>(::getpid()) * 0x9E3779B97F4A7C15ULL;
    x ^= static_cast<u64>(ts.tv_nsec) + (static_cast<u64>(ts.tv_sec) << 30);
    x ^= (counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 31;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", x);
    std::string t = dir;
    if (t != "/") {
        t += '/';
    }
    t += ".canon-tmp-";
    t += hex;
    return t;
}
#endif

std::string temp_template(const std::string& dir) {
    std::string t = dir;
    if (t != "/") {
        t += '/';
    }
    t += ".canon-tmp-XXXXXX";
    return t;
}

// The text goes to a file without a name in the directory of target, so a process killed
// while writing leaves nothing behind (the kernel frees an unnamed file with its last
// descriptor). Only once the data is durable does the file get a name, for the moment it
// takes to rename it over the target. Returns false, with nothing created, where the file
// system offers no unnamed files; throws on any other failure.
bool replace_via_unnamed_file(const std::string& path, const std::string& target,
                              const std::string& dir, const struct stat& st,
                              const std::string& text) {
#if defined(O_TMPFILE)
    UniqueFd fd(open_retrying(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return false;
        }
        throw cannot_write(path);
    }
    if (!write_all(fd.get(), text) || !finish_new_file(fd.get(), st)) {
        throw cannot_write(path);
    }
    // The file gets a name only for the instant between link and rename. The name is made
    // up rather than reserved with a file of its own, which a kill could leave behind; link
    // refuses a name that exists, and another name is tried.
    std::string name;
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        name = temp_name(dir);
        // Linking a descriptor by itself needs a privilege; the /proc name of the descriptor
        // works for everyone where /proc is mounted.
        if (::linkat(fd.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            linked = true;
            break;
        }
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            linked = true;
        } else if (errno != EEXIST) {
            return false;  // no way to name the file here: the named scheme takes over
        }
    }
    if (!linked) {
        throw cannot_write(path);
    }
    NamedTempGuard guard(name);
    // Rename straight after the link, with no other system call between them: a call that
    // blocks (close may wait on the file system's journal) would widen the moment in which a
    // killed process leaves the name behind. The data is already durable, so closing after
    // the rename loses nothing.
    if (::rename(name.c_str(), target.c_str()) != 0) {
        throw cannot_write(path);
    }
    guard.keep();
    (void)fd.close_now();
    return true;
#else
    (void)path;
    (void)target;
    (void)dir;
    (void)st;
    (void)text;
    return false;
#endif
}

// Where unnamed files are not available: a named temporary file beside the target, removed
// on every failure that leaves the process alive.
void replace_via_named_file(const std::string& path, const std::string& target,
                            const std::string& dir, const struct stat& st,
                            const std::string& text) {
    std::string tmpl = temp_template(dir);
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkstemp(name.data()));
    if (!fd.valid()) {
        throw cannot_write(path);
    }
    NamedTempGuard guard(std::string(name.data()));
    if (!write_all(fd.get(), text) || !finish_new_file(fd.get(), st) || !fd.close_now()) {
        throw cannot_write(path);
    }
    if (::rename(name.data(), target.c_str()) != 0) {
        throw cannot_write(path);
    }
    guard.keep();
}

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

bool is_dot_or_dotdot(const char* name) {
    return (name[0] == '.' && name[1] == '\0') ||
           (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

bool stat_is_regular(const std::string& full) {
    struct stat st{};
    return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using DirId = std::pair<dev_t, ino_t>;

void collect_walk(const std::string& dir, std::vector<std::string>& out, std::set<DirId>& visited) {
    // A tree of many directories can take a while to walk.
    poll_interrupt();
    if (!fileio::is_whole_path(dir)) {
        return;
    }
    DirCloser d(::opendir(dir.c_str()));
    if (d.get() == nullptr) {
        return;
    }
    // A directory seen before (reached again through an entry of unknown type that
    // resolves to an ancestor, or through a bind mount) is not walked again, so the walk
    // ends on any tree. A directory that cannot be identified is not walked either.
    struct stat self{};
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
            struct stat st{};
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

}  // namespace

std::string read_file_text(const std::string& path, InterruptPacer& pacer) {
    const fileio::UniqueFd fd = fileio::open_regular_for_reading(path);
    if (!fd.valid()) {
        throw cannot_open(path);
    }
    std::string text;
    // A file that opened but could not be read to the end must not pass for a shorter one.
    if (!fileio::read_all(fd.get(), text, &pacer)) {
        throw cannot_open(path);
    }
    return text;
}

void replace_file_contents(const std::string& path, const std::string& text) {
    if (!fileio::is_whole_path(path)) {
        throw cannot_write(path);
    }
    char* resolved_c = ::realpath(path.c_str(), nullptr);
    if (resolved_c == nullptr) {
        throw cannot_write(path);
    }
    const std::string target(resolved_c);
    std::free(resolved_c);

    struct stat st{};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw cannot_write(path);
    }
    // A file that could not be opened for writing in place (read-only for this user)
    // is refused as such, although the rename would only need the directory's consent.
    // O_NONBLOCK: a fifo swapped in meanwhile must not make this open wait for a reader.
    {
        const UniqueFd probe(
            open_retrying(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe.valid()) {
            throw cannot_write(path);
        }
    }

    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == 0 ? std::string("/") : target.substr(0, slash);
    if (!replace_via_unnamed_file(path, target, dir, st, text)) {
        replace_via_named_file(path, target, dir, st, text);
    }

    // Make the rename itself durable; the new file is in place whether or not this works.
    const UniqueFd dfd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.valid() && ::fsync(dfd.get()) != 0) {
        // Nothing to undo: the replacement has already happened.
    }
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (dir.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

bool ends_with_fseries(const std::string& s) {
    static const std::string suffix = ".fseries";
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void collect_fseries_recursive_posix(const std::string& dir, std::vector<std::string>& out) {
    std::set<DirId> visited;
    collect_walk(dir, out, visited);
}

void collect_fseries_flat(const std::string& dir, std::vector<std::string>& out) {
    if (!fileio::is_whole_path(dir)) {
        return;
    }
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

}  // namespace detail
}  // namespace orvext
}  // namespace orv
