#include "core/KxLogCallbackQueue.h"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/KxLogger.h"

namespace {

// Set while this thread runs the application's callback. A line the callback logs (directly or
// through an interface function) still reaches the console and the file, but is not handed to the
// callback again: that would recurse.
thread_local bool insideCallback = false;

// Set while this thread has the turn at handing lines on.
thread_local bool holdsTurn = false;

// How many of the library's own locks this thread holds (see KxLibraryLockScope).
thread_local int libraryLocksHeld = 0;

// How deep this thread is in code run on behalf of GStreamer (see KxStreamingThreadScope).
thread_local int streamingDepth = 0;

// The last line this thread queued under a lock of the library, handed on once it lets go of its
// last lock; and whether lines of it were dropped meanwhile.
thread_local std::uint64_t lastQueuedUnderLock = 0;
thread_local bool droppedUnderLock = false;

// The line as the console shows it, without colour codes and without its line end.
std::string FormatLine(spdlog::formatter& formatter, const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;  // 250 bytes on the stack, grows only for longer lines
    formatter.format(message, formatted);
    std::size_t length = formatted.size();
    while (length > 0 && (formatted[length - 1] == '\n' || formatted[length - 1] == '\r')) {
        --length;
    }
    return std::string(formatted.data(), length);
}

}  // namespace

// This thread's turn at handing lines on, for the object's lifetime; taken and let go with the
// queue's lock held.
class KxLogCallbackQueue::Turn {
public:
    explicit Turn(KxLogCallbackQueue& queue) : queue_(queue) {
        queue_.turnTaken_ = true;
        holdsTurn = true;
    }
    ~Turn() {
        queue_.turnTaken_ = false;
        holdsTurn = false;
        queue_.progress_->notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    KxLogCallbackQueue& queue_;
};

KxLogCallbackQueue& KxLogCallbackQueue::Instance() {
    // Never destroyed: threads may still log while the program ends.
    static KxLogCallbackQueue* queue = [] {
        auto* created = new KxLogCallbackQueue;
        ::pthread_atfork([] { Instance().LockForFork(); }, [] { Instance().UnlockInParent(); },
                         [] { Instance().ResetInChild(); });
        return created;
    }();
    return *queue;
}

KxLogCallbackQueue::KxLogCallbackQueue()
    : progress_(new std::condition_variable),
      formatter_(std::make_unique<spdlog::pattern_formatter>()) {}

void KxLogCallbackQueue::SetFormatter(std::unique_ptr<spdlog::formatter> formatter) {
    std::lock_guard<std::mutex> lock(mutex_);
    formatter_ = std::move(formatter);
}

std::uint64_t KxLogCallbackQueue::Push(Entry entry) {
    entry.sequence = ++lastQueued_;
    entries_.push_back(std::move(entry));
    return lastQueued_;
}

void KxLogCallbackQueue::PushNoticeOfDroppedLines() {
    if (dropped_ == 0) {
        return;
    }
    Push({.kind = Kind::notice, .dropped = std::exchange(dropped_, 0), .unattended = true});
}

void KxLogCallbackQueue::Submit(const spdlog::details::log_msg& message) {
    if (insideCallback) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (requested_ == nullptr) {
        return;
    }
    const bool underLock = libraryLocksHeld > 0;
    const bool unattended = !underLock && streamingDepth > 0 && turnTaken_;
    if ((underLock || streamingDepth > 0) &&
        lastQueued_ - handedOnThrough_ >= kMaxUnattendedLines) {
        ++dropped_;
        droppedUnderLock = droppedUnderLock || underLock;
        return;
    }
    PushNoticeOfDroppedLines();
    const std::uint64_t sequence =
        Push({.kind = Kind::line,
              .level = static_cast<KX_LOG_LEVEL>(
                  KxLogger::EffectiveLevel(static_cast<KX_LOG_LEVEL>(message.level))),
              .text = FormatLine(*formatter_, message),
              .unattended = unattended});
    if (underLock) {
        lastQueuedUnderLock = sequence;
        return;
    }
    if (unattended) {
        // GStreamer's thread must not wait for the callback: a thread inside the callback may be
        // stopping this very stream. The thread with the turn hands the line on after its own.
        return;
    }
    HandOnThrough(lock, sequence);
}

void KxLogCallbackQueue::Replace(KxLogCallback callback, void* userData) {
    std::unique_lock<std::mutex> lock(mutex_);
    requested_ = callback;
    requestedUserData_ = userData;
    if (insideCallback || libraryLocksHeld > 0) {
        // This thread cannot wait for the turn: the thread that has it may be waiting for this
        // one (it is this one, from inside the callback). Waiting lines go to the new callback,
        // and replacements queued before this one no longer apply.
        current_ = callback;
        currentUserData_ = userData;
        for (Entry& entry : entries_) {
            if (entry.kind == Kind::replacement) {
                entry.kind = Kind::skip;
            }
        }
        return;
    }
    PushNoticeOfDroppedLines();
    const std::uint64_t sequence =
        Push({.kind = Kind::replacement, .callback = callback, .userData = userData});
    HandOnThrough(lock, sequence);
}

void KxLogCallbackQueue::AwaitLinesLoggedBefore() {
    if (insideCallback || libraryLocksHeld > 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    HandOnThrough(lock, lastQueued_);
}

std::size_t KxLogCallbackQueue::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(lastQueued_ - handedOnThrough_);
}

void KxLogCallbackQueue::HandOnThrough(std::unique_lock<std::mutex>& lock, std::uint64_t last) {
    while (handedOnThrough_ < last) {
        if (turnTaken_) {
            progress_->wait(lock);
            continue;
        }
        const Turn turn(*this);
        while (handedOnThrough_ < last && !entries_.empty()) {
            HandOnFirst(lock);
        }
        HandOnUnattended(lock);
    }
}

void KxLogCallbackQueue::HandOnUnattended(std::unique_lock<std::mutex>& lock) {
    // No thread waits to hand these on, so the thread with the turn takes those that follow its
    // own, but no more than may wait at a time: it does not wait for a stream's lines without end.
    for (std::size_t taken = 0;
         taken < kMaxUnattendedLines && !entries_.empty() && entries_.front().unattended; ++taken) {
        HandOnFirst(lock);
    }
}

void KxLogCallbackQueue::HandOnFirst(std::unique_lock<std::mutex>& lock) {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    struct Done {
        KxLogCallbackQueue& queue;
        std::uint64_t sequence;
        ~Done() {
            // After a fork inside the callback the count may have moved past this line already.
            queue.handedOnThrough_ = std::max(queue.handedOnThrough_, sequence);
            queue.progress_->notify_all();
        }
    } done{*this, entry.sequence};
    switch (entry.kind) {
        case Kind::line:
            Call(lock, entry.level, entry.text);
            break;
        case Kind::notice:
            Call(lock, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN, DroppedLinesNotice(entry.dropped));
            break;
        case Kind::replacement:
            current_ = entry.callback;
            currentUserData_ = entry.userData;
            break;
        case Kind::skip:
            break;
    }
}

std::string KxLogCallbackQueue::DroppedLinesNotice(std::uint64_t dropped) {
    const std::string text = fmt::format(
        "[{}][{}] {} log lines were not handed to the log callback: {} lines were already waiting "
        "for it",
        __func__, __LINE__, dropped, kMaxUnattendedLines);
    const spdlog::details::log_msg notice(spdlog::source_loc{}, "Kestro", spdlog::level::warn,
                                          text);
    return FormatLine(*formatter_, notice);
}

// Calls the current callback with no lock of the library held; `lock` holds the queue's lock on
// entry and again on return. A std::exception the callback throws ends that call only: the failure
// is the application's, and neither the lines behind it nor the library call (or callback
// replacement) that hands them on may be cut short by it.
void KxLogCallbackQueue::Call(std::unique_lock<std::mutex>& lock, KX_LOG_LEVEL level,
                              const std::string& text) {
    const KxLogCallback callback = current_;
    void* const userData = currentUserData_;
    if (callback == nullptr) {
        return;
    }
    lock.unlock();
    struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() {
            insideCallback = false;
            lock.lock();
        }
    } relock{lock};
    insideCallback = true;
    try {
        callback(level, text.c_str(), userData);
    } catch (const std::exception&) {
    }
}

void KxLogCallbackQueue::LibraryLockTaken() {
    ++libraryLocksHeld;
}

void KxLogCallbackQueue::LibraryLockReleased() {
    if (--libraryLocksHeld > 0 || insideCallback) {
        return;
    }
    if (lastQueuedUnderLock == 0 && !droppedUnderLock) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t last = std::exchange(lastQueuedUnderLock, 0);
    if (std::exchange(droppedUnderLock, false) && dropped_ > 0) {
        PushNoticeOfDroppedLines();
        last = lastQueued_;
    }
    HandOnThrough(lock, last);
}

void KxLogCallbackQueue::StreamingThreadEntered() {
    ++streamingDepth;
}

void KxLogCallbackQueue::StreamingThreadLeft() {
    --streamingDepth;
}

void KxLogCallbackQueue::LockForFork() {
    mutex_.lock();
}

void KxLogCallbackQueue::UnlockInParent() {
    mutex_.unlock();
}

void KxLogCallbackQueue::ResetInChild() {
    // The lines are the parent's to hand on; its threads, waiting or handing on, are not here.
    progress_ = new std::condition_variable;
    entries_.clear();
    handedOnThrough_ = lastQueued_;
    dropped_ = 0;
    current_ = requested_;
    currentUserData_ = requestedUserData_;
    turnTaken_ = holdsTurn;
    mutex_.unlock();
}
