#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

#include "core/KxClock.h"

namespace {

// Runs after every function-local static constructed after its registration is destroyed, as
// code run from the library's unload does (the camera manager's destructor closes cameras that
// are still open, and closing may wait).
void UseTheClockAtExit() {
    KxClock& clock = KxClock::Current();
    // The dynamic type is read from the object itself: a destroyed clock no longer has its own.
    const bool alive = typeid(clock) != typeid(KxClock);
    clock.SleepFor(std::chrono::nanoseconds(0));
    clock.Now();
    ::_exit(alive ? 0 : 7);
}

}  // namespace

// The real clock is created once and never destroyed, like the logger's state.
TEST(Clock, RealClockOutlivesTheStaticsAtExit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atexit(UseTheClockAtExit);
        // The clock's first use comes after the handler's registration, so a static clock would
        // be destroyed before the handler runs.
        KxClock::Current().Now();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
