// The built tool, started on the command line, when the link to a
// destination stalls mid-batch (a TCP proxy of the tests' own stands between
// the tool and the destination database).
#include "transfer_fixture.h"

#include "db/watchdog.h"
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
    // Command-line start with the server reached through the proxy: the
    // general and the source databases go through it. With nothing pending
    // the first run visits no company and the source connection stays open.
    void IngresarPorProxy() {
        vcl::SetCommandLine({QStringLiteral("envioyux"), proxy.ServerText(site.root()), testsupport::ServerUser(),
                             testsupport::ServerPassword(), QStringLiteral("ORI")});
        w = new Tfprincipalyux(nullptr);
        fprincipalyux = w;
        vcl::App().Guard([&] { w->FormActivate(); });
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

TEST_F(ToolNetwork, AfterALostLinkTheNextRunReconnectsAndSends) {
    using namespace std::chrono_literals;
    db::SetCallTimeLimitForTests(1000ms);
    struct Restore {
        ~Restore() { db::SetCallTimeLimitForTests(db::kCallTimeLimit); }
    } restore;
    struct Caso {
        const char* what;
        bool stall;
    } casos[] = {{"link cut", false}, {"link stalled", true}};
    int id = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.what);
        delete w;
        w = nullptr;
        presenter.shown.clear();
        proxy.Forward();
        IngresarPorProxy();
        ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        ASSERT_TRUE(w->DbCia->Connected());

        Eventos({{.id = ++id, .tipo = 100}});
        if (c.stall)
            proxy.Stall();
        else
            proxy.Cut();
        QElapsedTimer t;
        t.start();
        Correr();
        // Cancelled after the limit, cut after the cancel's grace.
        EXPECT_LE(t.elapsed(), 1000 + 1000 * db::kCancelGrace.count() + 2000);
        EXPECT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(Pendientes(), QStringList{QString::number(id)});

        proxy.Forward();
        presenter.shown.clear();
        Correr();
        EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        EXPECT_TRUE(Pendientes().isEmpty());
    }
}
