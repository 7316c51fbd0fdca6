/*
 * Runs one background thread that owns every link and polls the wake pipe, the listening socket
 * and the links' sockets. Public calls change the shared settings under the mutex, write a byte to
 * the pipe and wait until the thread has taken the change up. Each poll round first takes up
 * requests, where a pending cut closes every link. It then accepts at most one new link in the
 * current mode, moves one chunk for each readable socket and closes links that ended. Forwarded
 * links record the server's first reply, which silent links replay later.
 */
#include "support/tcpproxy.h"

#include "support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// Firebird's default port; every forwarded link opens its own connection to this port on
// ServerHost().
constexpr const char* kServerPort = "3050";

// A forwarded link, or a silent one (no server socket) that answers its
// first packet with the recorded answer and then nothing.
struct Link {
    int client;
    // -1 for a silent link; run() tells silent links from forwarded ones only by this sign.
    int server;
    // Set to true at accept for a NeverAnswer link, so it never gets a reply; otherwise it is set
    // once the one reply has been sent.
    bool answered = false;
};

void closeSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Returns a connected descriptor, or -1 when the lookup, the socket or the connect fails; only the
// first address found is tried.
int connectToServer() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(ServerHost().toUtf8().constData(), kServerPort, &hints, &found) != 0)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a closed peer a false
// return rather than a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Moves what one side has sent to the other, after the latency; false when
// the link ended. The bytes moved are left in `moved`.
bool pass(int from, int to, std::chrono::milliseconds latency, QByteArray& moved) {
    // At most 64 KiB per call, one recv per readable event; a bigger message takes several poll
    // rounds.
    char buf[65536];
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    // The sleep runs on the single proxy thread, so while one chunk waits every other link waits
    // too.
    if (latency.count() > 0)
        std::this_thread::sleep_for(latency);
    moved = QByteArray(buf, n);
    return sendAll(to, buf, n);
}

// Reads what the client sent to a silent link; false when the link ended.
bool drain(int client) {
    // One recv per readable event; the bytes are discarded.
    char buf[65536];
    return ::recv(client, buf, sizeof buf, 0) > 0;
}

} // namespace

struct TcpProxy::Impl {
    int listenFd = -1;
    // Callers write to [1], and the thread polls [0] so that its unbounded poll returns when a
    // request arrives.
    int wake[2] = {-1, -1};
    int port = 0;
    // Atomic because LinksAccepted() reads it from the test thread without the mutex.
    std::atomic<int> accepted{0};

    // Requests to the forwarding thread, each acknowledged before the
    // caller goes on, so that a test's next step sees the link as it asked.
    mutable std::mutex m;
    std::condition_variable acked;
    bool stalled = false;
    bool silent = false;      // links accepted now reach no server
    bool answerFirst = false; // ...and answer the first packet
    bool cutPending = false;
    bool stop = false;
    std::chrono::milliseconds latency{0};
    QByteArray firstAnswer;
    // A caller waits until handled reaches the number of its own request; if two requests arrive
    // before one round, requested is 2 and the round sets handled to 2, releasing both.
    unsigned requested = 0;
    unsigned handled = 0;

    // Touched only by the proxy thread, so it needs no lock.
    std::vector<Link> links; // the thread's own
    std::thread thread;

    // The change is made under the lock, so the thread never reads a half-made mode; the wait
    // releases the lock while the thread takes the request up.
    void request(const std::function<void()>& change) {
        std::unique_lock lock(m);
        change();
        const unsigned mine = ++requested;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
        acked.wait(lock, [&] { return handled >= mine || stop; });
    }

    static void closeLink(const Link& l) {
        closeSocket(l.client);
        if (l.server >= 0)
            closeSocket(l.server);
    }

    void closeAll() {
        for (const Link& l : links)
            closeLink(l);
        links.clear();
    }

    // A copy of the settings for one round, so the thread does not hold the mutex while it polls
    // and moves bytes.
    struct Mode {
        bool stalled = false;
        bool silent = false;
        bool answerFirst = false;
        std::chrono::milliseconds latency{0};
    };

    // Takes up the requests; false when the proxy is to end.
    bool takeRequests(Mode& mode) {
        std::lock_guard lock(m);
        if (stop)
            return false;
        // Links are closed here, before the acknowledgement, so a Cut() caller returns only after
        // every link it saw is closed.
        if (cutPending) {
            closeAll();
            cutPending = false;
        }
        mode = {stalled, silent, answerFirst, latency};
        handled = requested;
        acked.notify_all();
        return true;
    }

    void acceptLink(const Mode& mode) {
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // A forwarded link connects to the server when it is accepted; if that fails, the client
        // is dropped at once and is not counted.
        const int server = mode.silent ? -1 : connectToServer();
        if (server < 0 && !mode.silent) {
            closeSocket(client);
            return;
        }
        links.push_back({client, server, mode.silent && !mode.answerFirst});
        ++accepted;
    }

    // Called for every chunk the server sends, but only the first non-empty chunk is kept for as
    // long as the proxy lives.
    void recordFirstAnswer(const QByteArray& bytes) {
        std::lock_guard lock(m);
        if (firstAnswer.isEmpty())
            firstAnswer = bytes;
    }

    // A silent link's first packet gets the recorded answer (unless it is
    // to get none); the rest is read and dropped.
    bool answerSilently(Link& l) {
        // The client must send before it gets anything; a link already answered only has its input
        // drained.
        if (!drain(l.client))
            return false;
        if (l.answered)
            return true;
        l.answered = true;
        QByteArray answer;
        {
            std::lock_guard lock(m);
            answer = firstAnswer;
        }
        // With an empty recorded answer, nothing is sent and the link stays open.
        return sendAll(l.client, answer.constData(), answer.size());
    }

    void run() {
        Mode mode;
        while (takeRequests(mode)) {
            // Rebuilt every round because links come and go; fds[0] and fds[1] are fixed, and
            // entry 2 + k matches watched[k].
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
            // Which link and side each further entry of fds watches.
            struct Watched {
                size_t link;
                bool fromClient;
            };
            std::vector<Watched> watched;
            for (size_t i = 0; i < links.size(); ++i) {
                const Link& l = links[i];
                // Silent links are watched even while stalled, so a stall only freezes forwarded
                // links.
                if (l.server < 0) {
                    fds.push_back({l.client, POLLIN, 0});
                    watched.push_back({i, true});
                } else if (!mode.stalled) {
                    fds.push_back({l.client, POLLIN, 0});
                    watched.push_back({i, true});
                    fds.push_back({l.server, POLLIN, 0});
                    watched.push_back({i, false});
                }
            }
            // On a poll error, for example an interrupted call, the round starts again.
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            // Poll is level-triggered, so sockets that were also ready are reported again in the
            // next round, after the new mode is taken up.
            if (fds[0].revents) {
                char drain[64];
                [[maybe_unused]] ssize_t n = ::read(wake[0], drain, sizeof drain);
                continue; // the request may be a stall: forward nothing more
            }
            if (fds[1].revents & POLLIN)
                acceptLink(mode);
            // A link that ended on one side skips its other side in the same round.
            std::vector<bool> alive(links.size(), true);
            for (size_t k = 0; k < watched.size(); ++k) {
                const Watched& w = watched[k];
                Link& l = links[w.link];
                if (!fds[2 + k].revents || !alive[w.link])
                    continue;
                QByteArray moved;
                if (l.server < 0) {
                    alive[w.link] = answerSilently(l);
                } else if (w.fromClient) {
                    alive[w.link] = pass(l.client, l.server, mode.latency, moved);
                } else {
                    alive[w.link] = pass(l.server, l.client, mode.latency, moved);
                    if (alive[w.link])
                        recordFirstAnswer(moved);
                }
            }
            // Links that ended are closed here, after the loop, so the indices in watched stay
            // valid during it.
            std::vector<Link> kept;
            for (size_t i = 0; i < links.size(); ++i) {
                if (alive[i])
                    kept.push_back(links[i]);
                else
                    closeLink(links[i]);
            }
            links = std::move(kept);
        }
        // Reached only on stop; every link is closed before the destructor's join returns.
        closeAll();
    }
};

// The pipe and the listening socket are ready before the thread starts, because run() polls both
// from its first round.
TcpProxy::TcpProxy() : d(std::make_unique<Impl>()) {
    if (::pipe2(d->wake, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy: no pipe");
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads it back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d->listenFd, 16) != 0 || ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("proxy: cannot listen");
    d->port = ntohs(addr.sin_port);
    d->thread = std::thread([this] { d->run(); });
}

// The stop flag is set under the lock, and the pipe byte wakes the poll. The thread closes its
// links before it ends, and the listening socket and the pipe close only after the join.
TcpProxy::~TcpProxy() {
    {
        std::lock_guard lock(d->m);
        d->stop = true;
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(d->wake[1], &byte, 1);
    d->thread.join();
    ::close(d->listenFd);
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

int TcpProxy::Port() const { return d->port; }

QString TcpProxy::ConnectPath(const QString& localPath) const {
    return QStringLiteral("127.0.0.1/%1:%2").arg(d->port).arg(localPath);
}

// Clears stall and silence but keeps the latency. Links accepted while silent stay silent, because
// they have no server socket.
void TcpProxy::Forward() {
    d->request([this] {
        d->stalled = false;
        d->silent = false;
    });
}

void TcpProxy::Stall() {
    d->request([this] { d->stalled = true; });
}

// Only the links held now are closed; links accepted afterwards follow the current mode.
void TcpProxy::Cut() {
    d->request([this] { d->cutPending = true; });
}

void TcpProxy::AnswerFirstPacketThenStaySilent() {
    // Checked before the request, so no link is ever made silent with nothing to replay.
    if (FirstAnswer().isEmpty())
        throw std::logic_error("proxy: no answer of the server recorded yet");
    d->request([this] {
        d->silent = true;
        d->answerFirst = true;
    });
}

void TcpProxy::NeverAnswer() {
    d->request([this] {
        d->silent = true;
        d->answerFirst = false;
    });
}

QByteArray TcpProxy::FirstAnswer() const {
    std::lock_guard lock(d->m);
    return d->firstAnswer;
}

void TcpProxy::SetLatency(std::chrono::milliseconds latency) {
    d->request([this, latency] { d->latency = latency; });
}

// Links dropped because the server connect failed are not counted.
int TcpProxy::LinksAccepted() const { return d->accepted.load(); }

} // namespace testsupport
