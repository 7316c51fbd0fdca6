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

constexpr const char* kServerPort = "3050";

struct Link {
    int client;
    int server;
};

void closeSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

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

// Moves what one side has sent to the other; false when the link ended.
bool pass(int from, int to) {
    char buf[65536];
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    return n > 0 && sendAll(to, buf, n);
}

} // namespace

struct TcpProxy::Impl {
    int listenFd = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    std::atomic<int> accepted{0};

    // Requests to the forwarding thread, each acknowledged before the
    // caller goes on, so that a test's next step sees the link as it asked.
    std::mutex m;
    std::condition_variable acked;
    bool stalled = false;
    bool cutPending = false;
    bool stop = false;
    unsigned requested = 0;
    unsigned handled = 0;

    std::vector<Link> links; // the thread's own
    std::thread thread;

    void request(const std::function<void()>& change) {
        std::unique_lock lock(m);
        change();
        const unsigned mine = ++requested;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
        acked.wait(lock, [&] { return handled >= mine || stop; });
    }

    void closeAll() {
        for (const Link& l : links) {
            closeSocket(l.client);
            closeSocket(l.server);
        }
        links.clear();
    }

    // Takes up the requests; false when the proxy is to end.
    bool takeRequests(bool& stalledNow) {
        std::lock_guard lock(m);
        if (stop)
            return false;
        if (cutPending) {
            closeAll();
            cutPending = false;
        }
        stalledNow = stalled;
        handled = requested;
        acked.notify_all();
        return true;
    }

    void acceptLink() {
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = connectToServer();
        if (server < 0) {
            closeSocket(client);
            return;
        }
        links.push_back({client, server});
        ++accepted;
    }

    void run() {
        bool stalledNow = false;
        while (takeRequests(stalledNow)) {
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
            if (!stalledNow) {
                for (const Link& l : links) {
                    fds.push_back({l.client, POLLIN, 0});
                    fds.push_back({l.server, POLLIN, 0});
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents) {
                char drain[64];
                [[maybe_unused]] ssize_t n = ::read(wake[0], drain, sizeof drain);
                continue; // the request may be a stall: forward nothing more
            }
            if (fds[1].revents & POLLIN)
                acceptLink();
            // Links of the poll set are links[0..] in order, two entries each.
            std::vector<Link> kept;
            const size_t polled = stalledNow ? 0 : (fds.size() - 2) / 2;
            for (size_t i = 0; i < links.size(); ++i) {
                const Link& l = links[i];
                bool alive = true;
                if (i < polled) {
                    if (fds[2 + 2 * i].revents)
                        alive = pass(l.client, l.server);
                    if (alive && fds[3 + 2 * i].revents)
                        alive = pass(l.server, l.client);
                }
                if (alive) {
                    kept.push_back(l);
                } else {
                    closeSocket(l.client);
                    closeSocket(l.server);
                }
            }
            links = std::move(kept);
        }
        closeAll();
    }
};

TcpProxy::TcpProxy() : d(std::make_unique<Impl>()) {
    if (::pipe2(d->wake, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy: no pipe");
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d->listenFd, 16) != 0 || ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("proxy: cannot listen");
    d->port = ntohs(addr.sin_port);
    d->thread = std::thread([this] { d->run(); });
}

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

void TcpProxy::Forward() {
    d->request([this] { d->stalled = false; });
}

void TcpProxy::Stall() {
    d->request([this] { d->stalled = true; });
}

void TcpProxy::Cut() {
    d->request([this] { d->cutPending = true; });
}

int TcpProxy::LinksAccepted() const { return d->accepted.load(); }

} // namespace testsupport
