#pragma once
// A TCP proxy between the tool and the test server, to break the link on
// purpose: it forwards, cuts (closes every link it holds) or stalls (keeps
// every socket open and forwards nothing, as a dead route does). Links
// accepted after a cut are forwarded again; a stall holds until Forward().
// It can also play a server that never answers, or one that stalls
// mid-connect: links accepted then get nothing, or the server's first answer
// as it was recorded on an earlier link and nothing more (the shared server
// never sees them); and it can slow every link down, as a distant server's
// does.
// Connect through it with ConnectPath(): "127.0.0.1/<port>:<path>".
#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace testsupport {

class TcpProxy {
public:
    // Listens on a free port of 127.0.0.1 and forwards to the server.
    TcpProxy();
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int Port() const;
    // The path to reach the local file through the proxy.
    QString ConnectPath(const QString& localPath) const;
    // The server text of a site reached through the proxy.
    QString ServerText(const QString& root) const { return ConnectPath(root); }

    void Forward();
    void Stall();
    void Cut();
    // From now on each link accepted gets, after its first packet, the first
    // bytes that the server sent on a forwarded link, then silence, until
    // Forward(). Needs a link forwarded before (FirstAnswer() not empty).
    void AnswerFirstPacketThenStaySilent();
    // From now on each link accepted gets nothing, until Forward().
    void NeverAnswer();
    // The first bytes that the server sent on any link (empty before).
    QByteArray FirstAnswer() const;
    // Each forwarded chunk waits this long first (0: none).
    void SetLatency(std::chrono::milliseconds latency);
    // Links accepted so far (a reconnect adds one).
    int LinksAccepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testsupport
