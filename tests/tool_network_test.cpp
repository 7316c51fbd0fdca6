// The built tool, started on the command line, when the link to a
// destination stalls mid-batch (a TCP proxy of the tests' own stands between
// the tool and the destination database).
#include "transfer_fixture.h"

#include "support/tcpproxy.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <csignal>

using namespace transfer;
using testsupport::TcpProxy;

namespace {

class ToolNetwork : public TransferFixture {
protected:
    // The destination reached through the proxy; the source and the general
    // database directly.
    void DestinoPorProxy() {
        Origen(QStringLiteral("UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = %1;\n").arg(Lit(proxy.ServerText(site.root()))));
    }
    // Deletions of invoices the destination does not hold: each one reads
    // the destination, then stamps the event.
    void EventosDeBorrado(int count) {
        std::vector<Evento> eventos;
        for (int id = 1; id <= count; ++id)
            eventos.push_back({.id = id, .oper = QStringLiteral("D"), .numero = QStringLiteral("%1").arg(id, 6, 10, QChar('0'))});
        Eventos(eventos);
    }
    int LineasEnvio() const { return int(site.log("ENVIO.TXT").count("\r\n")); }

    void Arrancar() {
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(ENVIOYUX_BINARY),
                   {site.serverText(), testsupport::ServerUser(), testsupport::ServerPassword(), QStringLiteral("ORI")});
        ASSERT_TRUE(tool.waitForStarted(10000));
    }
    // Waits until the run has sent at least one event.
    void EsperarPrimerEnvio() {
        QElapsedTimer t;
        t.start();
        while (LineasEnvio() == 0 && t.elapsed() < 30000)
            QThread::msleep(2);
        ASSERT_GT(LineasEnvio(), 0);
    }

    void TearDown() override {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(5000);
        }
        TransferFixture::TearDown();
    }

    TcpProxy proxy;
    QProcess tool;
};

} // namespace

TEST_F(ToolNetwork, SigtermDuringAStalledSendEndsTheToolWithinSeconds) {
    // One batch is 100 events (the design's "Operaciones a enviar").
    const int batch = 100;
    DestinoPorProxy();
    EventosDeBorrado(batch);
    Arrancar();
    EsperarPrimerEnvio();
    proxy.Stall();
    QThread::msleep(1500);
    ASSERT_EQ(tool.state(), QProcess::Running);

    QElapsedTimer t;
    t.start();
    ::kill(pid_t(tool.processId()), SIGTERM);
    const bool ended = tool.waitForFinished(20000);
    const double took = double(t.elapsed()) / 1000.0;
    EXPECT_TRUE(ended) << "took " << took;
    EXPECT_LE(took, 10.0) << "events sent before the signal: " << LineasEnvio();
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    // The stall held the run inside its batch.
    EXPECT_LT(LineasEnvio(), batch);
}
