#include "db/watchdog.h"

#include <firebird/Interface.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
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

// The client ends a connect to a server that never answers at the connect
// timeout, with its own message; the watch ends the others a moment later.
constexpr milliseconds kConnectOverrun{1000};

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

// A connect in progress and the sockets that were open before it began.
struct WatchedConnect {
    int id;
    int port;
    Clock::time_point start;
    milliseconds timeout;
    std::set<unsigned long> before; // socket inodes
};

// The sockets of the process: descriptor and inode.
std::vector<std::pair<int, unsigned long>> openSockets() {
    std::vector<std::pair<int, unsigned long>> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return sockets;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        char path[64];
        char target[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%ld", fd);
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            sockets.emplace_back(int(fd), inode);
    }
    ::closedir(dir);
    return sockets;
}

std::set<unsigned long> socketInodes() {
    std::set<unsigned long> inodes;
    for (const auto& [fd, inode] : openSockets())
        inodes.insert(inode);
    return inodes;
}

bool connectedToPort(int fd, int port) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return false;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) == port;
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port) == port;
    return false;
}

// Ends the connect's wait: its sockets are shut down (not closed, so that no
// descriptor is reused under the client), the client's read fails and the
// connect ends with a network error.
void cutConnect(const WatchedConnect& c) {
    for (const auto& [fd, inode] : openSockets())
        if (!c.before.count(inode) && connectedToPort(fd, c.port))
            ::shutdown(fd, SHUT_RDWR);
}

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

    int enterConnect(int port, std::set<unsigned long> before) {
        std::lock_guard lock(m_);
        const int id = ++lastConnectId_;
        connects_.push_back({id, port, Clock::now(),
                             std::chrono::seconds(g_connectTimeoutSeconds.load()) + kConnectOverrun,
                             std::move(before)});
        lastCall_ = connects_.back().start;
        if (sleeping_)
            cv_.notify_one();
        return id;
    }

    void leaveConnect(int id) {
        std::lock_guard lock(m_);
        std::erase_if(connects_, [id](const WatchedConnect& c) { return c.id == id; });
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

    Clock::time_point deadline(const WatchedConnect& c) const {
        Clock::time_point d = c.start + c.timeout;
        if (termination_)
            d = std::min(d, std::max(c.start, *termination_) + kTerminationGrace);
        return d;
    }

    // Under the lock, so that a connect that has ended is never cut (a
    // later connect's sockets are not its own); shutting a socket down
    // waits for nothing.
    void cutOverdueConnects(Clock::time_point now) {
        for (const WatchedConnect& c : connects_)
            if (now >= deadline(c))
                cutConnect(c);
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
            if (calls_.empty() && connects_.empty() && Clock::now() - lastCall_ >= kIdleAfter) {
                sleeping_ = true;
                cv_.wait(lock);
                sleeping_ = false;
                continue;
            }
            cutOverdueConnects(Clock::now());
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
    std::vector<WatchedConnect> connects_;
    int lastConnectId_ = 0;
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

ConnectWatch::ConnectWatch(int serverPort) : id_(Watchdog::instance().enterConnect(serverPort, socketInodes())) {}

ConnectWatch::~ConnectWatch() { Watchdog::instance().leaveConnect(id_); }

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

bool TerminationRequested() { return g_terminating.load(); }

void SetCallTimeLimitForTests(milliseconds limit) { g_callLimitMs = limit.count(); }

void SetConnectTimeoutForTests(std::chrono::seconds timeout) { g_connectTimeoutSeconds = int(timeout.count()); }

} // namespace db
