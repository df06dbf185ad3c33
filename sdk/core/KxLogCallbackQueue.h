#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "KestroSDK.h"

// Hands the library's log lines to the application's callback: one call at a time, in the order
// the lines were logged, never with a lock of the library held.
//
// A thread that logs outside the library's locks waits, outside them, until its own line has been
// handed on, taking the turn at handing lines on when no other thread has it; a thread with the
// turn hands on the lines logged before its own and no later ones, so no call waits for lines
// logged after it, and no more lines wait than there are threads logging. A thread that logs
// while it holds a lock of the library cannot wait there (the callback may need that lock): its
// lines wait until it lets go of its last lock, and beyond kMaxUnattendedLines waiting lines they
// are only counted, and the callback is told how many it missed.
class KxLogCallbackQueue {
public:
    // Lines that may wait for threads that do not hand them on at once: lines logged under a lock
    // of the library, or on a thread the library may wait for.
    static constexpr std::size_t kMaxUnattendedLines = 4096;

    static KxLogCallbackQueue& Instance();

    // The callback sink's formatter: lines are formatted under the queue's lock.
    void SetFormatter(std::unique_ptr<spdlog::formatter> formatter);
    // Queues a line for the callback set now (none: it is dropped) and hands lines on as above.
    void Submit(const spdlog::details::log_msg& message);
    // Lines logged before the call go to the callback set until now; returns once they have been
    // handed on and no thread is inside that callback any more. Inside the callback, or under a
    // lock of the library, the new callback applies at once.
    void Replace(KxLogCallback callback, void* userData);
    // Returns once every line logged before the call has been handed on (at once inside the
    // callback or under a lock of the library).
    void AwaitLinesLoggedBefore();
    // Lines waiting for the callback now, the one in a call included (for tests).
    std::size_t Waiting();

    // This thread took or let go of a lock of the library (see KxLibraryLockScope).
    static void LibraryLockTaken();
    void LibraryLockReleased();
    // This thread runs on behalf of GStreamer (see KxStreamingThreadScope).
    static void StreamingThreadEntered();
    static void StreamingThreadLeft();

private:
    enum class Kind { line, replacement, notice, skip };
    struct Entry {
        Kind kind = Kind::line;
        std::uint64_t sequence = 0;
        KX_LOG_LEVEL level = KX_LOG_LEVEL::KX_LOG_LEVEL_INFO;
        std::string text = {};
        KxLogCallback callback = nullptr;  // replacement
        void* userData = nullptr;          // replacement
        std::uint64_t dropped = 0;         // notice
        bool unattended = false;           // no thread waits to hand it on
    };
    class Turn;

    KxLogCallbackQueue();
    // fork(): the lock is held across it, so the child finds the queue whole; the child then
    // drops the parent's lines and the turn of threads it does not have.
    void LockForFork();
    void UnlockInParent();
    void ResetInChild();
    std::uint64_t Push(Entry entry);
    void PushNoticeOfDroppedLines();
    void HandOnThrough(std::unique_lock<std::mutex>& lock, std::uint64_t last);
    void HandOnFirst(std::unique_lock<std::mutex>& lock);
    void HandOnUnattended(std::unique_lock<std::mutex>& lock);
    void Call(std::unique_lock<std::mutex>& lock, KX_LOG_LEVEL level, const std::string& text);
    std::string DroppedLinesNotice(std::uint64_t dropped);

    std::mutex mutex_;
    // Replaced, never destroyed, in a forked child: the parent's waiters are not there to leave it.
    std::condition_variable* progress_;  // a line was handed on, or the turn was let go
    std::unique_ptr<spdlog::formatter> formatter_;
    KxLogCallback requested_ = nullptr;  // the callback as last set: decides which lines queue
    void* requestedUserData_ = nullptr;
    KxLogCallback current_ = nullptr;  // the callback the queued lines are handed to
    void* currentUserData_ = nullptr;
    std::deque<Entry> entries_;
    std::uint64_t lastQueued_ = 0;       // sequence numbers since the start
    std::uint64_t handedOnThrough_ = 0;  // every entry up to this one was handed on
    std::uint64_t dropped_ = 0;          // lines not queued since the last notice
    bool turnTaken_ = false;
};
