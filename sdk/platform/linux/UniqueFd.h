/*
 * Owns at most one file descriptor and moves it but never copies it. The descriptor is closed
 * through SystemCalls when it is replaced by Reset, replaced by a move, or destroyed.
 */
#pragma once

#include <utility>

#include "platform/linux/SystemCalls.h"

// Owns one descriptor opened through SystemCalls and closes it there. Descriptor 0 is a valid
// descriptor; -1 means none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }
    explicit operator bool() const { return IsValid(); }

    // Hands the descriptor over without closing it; the caller takes over responsibility for it.
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        // The member takes the new value before the old descriptor is closed.
        int old = std::exchange(fd_, fd);
        if (old >= 0) {
            SystemCalls::Current().Close(old);
        }
    }

private:
    int fd_ = -1;
};
