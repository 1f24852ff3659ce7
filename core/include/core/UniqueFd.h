// UniqueFd: the one owner of a POSIX file descriptor in the core and the
// programs. Move-only; closes what it holds when destroyed or reset, so an
// early return or an exception never leaks a descriptor.
//
// close() errors are ignored here on purpose: where they matter (a file
// whose last write only shows its error at close), call
// ::close(fd.release()) and check the result yourself.
#pragma once

namespace zentrav {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes ownership of fd; a negative value means "holds nothing".
    explicit UniqueFd(int fd) : m_fd(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, still owned (-1 when none).
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing; returns the descriptor (-1 when none).
    [[nodiscard]] int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and takes fd instead.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

}  // namespace zentrav
