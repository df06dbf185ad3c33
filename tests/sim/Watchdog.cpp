/*
 * Starts a thread that waits up to the limit for the destructor to set finished_, and aborts the
 * process if the wait times out first.
 */
#include "sim/Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Watchdog::Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate absorbs spurious wakeups; the wait returns false only on a timeout with
        // finished_ still false.
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "Watchdog: %s is still blocked; ending the test process\n",
                         what_.c_str());
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock before the notify, so the waiting thread cannot miss it.
        finished_ = true;
    }
    done_.notify_one();
    thread_.join();
}

}  // namespace sim
