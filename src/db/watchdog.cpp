#include "db/watchdog.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Firebird;

namespace db {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the watchdog looks at the calls in progress.
constexpr milliseconds kTick{100};
// With no call for this long the watchdog sleeps until the next one wakes
// it; until then it keeps ticking, so that calls in quick succession (a
// transfer makes a dozen per event) do not each wake its thread.
constexpr milliseconds kIdleAfter{2000};

std::atomic<int64_t> g_callLimitMs{std::chrono::duration_cast<milliseconds>(kCallTimeLimit).count()};
std::atomic<int> g_connectTimeoutSeconds{int(kConnectTimeout.count())};
std::atomic<bool> g_terminating{false};

// One attachment with a client call in progress. Nested watches of the same
// attachment count on the outermost call's start.
struct WatchedCall {
    IAttachment* att; // referenced while watched: a detach may free it
    int depth;
    Clock::time_point start;
    std::optional<Clock::time_point> cancelledAt;
    bool aborted = false;
};

struct Cancel {
    IAttachment* att; // referenced until the cancel is sent
    int kind;
};

void sendCancel(const Cancel& c) {
    IStatus* st = fb_get_master_interface()->getStatus();
    CheckStatusWrapper status(st);
    // It fails when the call has ended meanwhile, or the link is gone
    // already; either way there is nothing left to cancel.
    c.att->cancelOperation(&status, c.kind);
    st->dispose();
    c.att->release();
}

class Watchdog {
public:
    // Never destroyed: connections that close during the program's exit
    // still find it.
    static Watchdog& instance() {
        static Watchdog* w = new Watchdog;
        return *w;
    }

    void enter(IAttachment* att) {
        std::lock_guard lock(m_);
        auto it = find(att);
        if (it != calls_.end()) {
            ++it->depth;
            return;
        }
        att->addRef();
        const Clock::time_point now = Clock::now();
        calls_.push_back({att, 1, now, std::nullopt});
        lastCall_ = now;
        if (sleeping_)
            cv_.notify_one();
    }

    void leave(IAttachment* att) {
        std::lock_guard lock(m_);
        auto it = find(att);
        if (it == calls_.end() || --it->depth > 0)
            return;
        it->att->release();
        calls_.erase(it);
    }

    void requestTermination() {
        std::lock_guard lock(m_);
        if (!termination_)
            termination_ = Clock::now();
        cv_.notify_one();
    }

private:
    Watchdog() {
        std::thread([this] { run(); }).detach();
    }

    std::vector<WatchedCall>::iterator find(IAttachment* att) {
        return std::find_if(calls_.begin(), calls_.end(), [att](const WatchedCall& c) { return c.att == att; });
    }

    Clock::time_point deadline(const WatchedCall& c) const {
        Clock::time_point d = c.start + milliseconds(g_callLimitMs.load());
        if (termination_)
            d = std::min(d, std::max(c.start, *termination_) + kTerminationGrace);
        return d;
    }

    // The cancels due now; the client's own cancel first, its abort form
    // once the cancel has had its grace.
    std::vector<Cancel> dueCancels(Clock::time_point now) {
        std::vector<Cancel> due;
        for (WatchedCall& c : calls_) {
            if (c.aborted)
                continue;
            if (!c.cancelledAt && now >= deadline(c)) {
                c.cancelledAt = now;
                c.att->addRef();
                due.push_back({c.att, fb_cancel_raise});
            } else if (c.cancelledAt && now >= *c.cancelledAt + kCancelGrace) {
                c.aborted = true;
                c.att->addRef();
                due.push_back({c.att, fb_cancel_abort});
            }
        }
        return due;
    }

    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            if (calls_.empty() && Clock::now() - lastCall_ >= kIdleAfter) {
                sleeping_ = true;
                cv_.wait(lock);
                sleeping_ = false;
                continue;
            }
            std::vector<Cancel> due = dueCancels(Clock::now());
            if (!due.empty()) {
                // Outside the lock: the watched thread must be able to end
                // its call while the cancel is on its way.
                lock.unlock();
                for (const Cancel& c : due)
                    sendCancel(c);
                lock.lock();
            }
            cv_.wait_for(lock, kTick);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<WatchedCall> calls_;
    std::optional<Clock::time_point> termination_;
    Clock::time_point lastCall_{};
    bool sleeping_ = false; // in the wait that only a new call ends
};

} // namespace

CallWatch::CallWatch(IAttachment* att) : att_(att) {
    if (att_)
        Watchdog::instance().enter(att_);
}

CallWatch::~CallWatch() {
    if (att_)
        Watchdog::instance().leave(att_);
}

int ConnectTimeoutSeconds() {
    const int timeout = g_connectTimeoutSeconds.load();
    if (g_terminating.load())
        return std::min(timeout, int(kTerminationGrace.count()));
    return timeout;
}

void RequestTermination() {
    g_terminating = true;
    Watchdog::instance().requestTermination();
}

void SetCallTimeLimitForTests(milliseconds limit) { g_callLimitMs = limit.count(); }

void SetConnectTimeoutForTests(std::chrono::seconds timeout) { g_connectTimeoutSeconds = int(timeout.count()); }

} // namespace db
