#pragma once
// No wait on the server is unbounded. A connect gives up after
// kConnectTimeout, as a whole: the client bounds only its wait for the
// server's first answer, so a server (or a device on the way) that answers
// it and then goes silent would hold the connect for ever. A ConnectWatch
// shuts down the sockets that a connect still in progress at the timeout
// has opened, which ends it with a network error. Every client call on an
// attachment runs under a CallWatch; a watchdog thread cancels a call that
// runs longer than kCallTimeLimit (the client's cancel, which the server
// answers), and when that cancel has not ended it after kCancelGrace, the
// link is dead or stalled and the call is aborted (the client closes its
// socket). The cancelled call raises a network-class error, which drops the
// attachment.
//
// A termination request (SIGTERM) shortens every bound: calls and connects
// that still run kTerminationGrace after it are cancelled the same way, and
// connects made after it give up after kTerminationGrace, so that the
// program gets its message loop back and ends.
#include <chrono>

namespace Firebird {
class IAttachment;
}

namespace db {

// A connect over a slow line to a distant server can take several seconds.
constexpr std::chrono::seconds kConnectTimeout{30};
// Long enough for the slowest statement of a run on a busy server.
constexpr std::chrono::minutes kCallTimeLimit{5};
constexpr std::chrono::seconds kCancelGrace{3};
constexpr std::chrono::seconds kTerminationGrace{1};

// Watches the client calls made on att while it lives (nothing when att is
// null). Watches nest.
class CallWatch {
public:
    explicit CallWatch(Firebird::IAttachment* att);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

private:
    Firebird::IAttachment* att_;
};

// Watches a connect to a server's TCP port while it lives. The sockets to
// that port that appear meanwhile are the connect's own (connects run in
// one thread, one at a time); those open before it are other attachments'.
class ConnectWatch {
public:
    explicit ConnectWatch(int serverPort);
    ~ConnectWatch();
    ConnectWatch(const ConnectWatch&) = delete;
    ConnectWatch& operator=(const ConnectWatch&) = delete;

private:
    int id_;
};

// The connect timeout to send with an attach, in whole seconds.
int ConnectTimeoutSeconds();

// The program is asked to end: bound what runs and what starts. Safe to
// call from any thread.
void RequestTermination();
// Whether the program was asked to end: work in hand is finished, nothing
// more is started.
bool TerminationRequested();

// Tests shorten the bounds to see them work in seconds.
void SetCallTimeLimitForTests(std::chrono::milliseconds limit);
void SetConnectTimeoutForTests(std::chrono::seconds timeout);

} // namespace db
