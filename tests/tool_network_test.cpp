// The built tool, started on the command line, when the link to a
// destination stalls mid-batch (a TCP proxy of the tests' own stands between
// the tool and the destination database).
#include "transfer_fixture.h"

#include "db/connection.h"
#include "db/watchdog.h"
#include "support/tcpproxy.h"
#include "support/timebounds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace transfer;
using testsupport::TcpProxy;

using testsupport::SpinUntil;

namespace {

enum class Enlace { Origen, Destino };

class ToolNetwork : public ToolProcessFixture {
protected:
    // The destination reached through the proxy; the source and the general
    // database directly.
    void DestinoPorProxy() {
        Origen(QStringLiteral("UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = %1;\n")
                   .arg(Lit(proxy.ServerText(site.root()))));
    }
    // Deletions of invoices the destination does not hold: each one reads
    // the destination, then stamps the event.
    void EventosDeBorrado(int count) {
        std::vector<Evento> eventos;
        for (int id = 1; id <= count; ++id)
            eventos.push_back(
                {.id = id, .oper = QStringLiteral("D"), .numero = QStringLiteral("%1").arg(id, 6, 10, QChar('0'))});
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

    // Signed in from the command line with the link to one database (the
    // source company's, with the general one; or the destination's) through
    // the proxy and the other direct. Nothing is pending: the first run
    // sends nothing.
    void IngresarConEnlacePorProxy(Enlace enlace) {
        if (enlace == Enlace::Destino) {
            DestinoPorProxy();
            Ingresar(QStringLiteral("ORI"));
        } else {
            Origen(QStringLiteral("UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = %1;\n").arg(Lit(site.serverText())));
            IngresarPorProxy();
        }
    }
    // No event, no invoice and no log of an earlier case.
    void Vaciar() {
        Origen(QStringLiteral("DELETE FROM replica_eventos;\nDELETE FROM FACTURAS_YUX;\n"));
        Destino(QStringLiteral("DELETE FROM FACTURAS_YUX;\n"));
        for (const char* log : {"ENVIO.TXT", "ERRORES.TXT", "errorenvio.txt"})
            QFile::remove(site.installDir() + "/" + log);
    }
    static QString Numero(int i) { return QString::number(i).rightJustified(6, '0'); }
    // Invoices 000001.. of the source, each with the event that sends it.
    void FacturasConSusEventos(int count) {
        QString sql;
        for (int i = 1; i <= count; ++i) {
            sql += FacturaSql(QStringLiteral("FV"), Numero(i), "Cliente " + Numero(i));
            sql += EventoSql({.id = i, .numero = Numero(i)});
        }
        Origen(sql);
    }
    static std::vector<QStringList> FacturasEnviadas(int count) {
        std::vector<QStringList> rows;
        for (int i = 1; i <= count; ++i)
            rows.push_back({Numero(i), "Cliente " + Numero(i)});
        return rows;
    }
    QStringList Sellados() const {
        QStringList ids;
        for (const QStringList& row : EnOrigen("select RPEV_ID from replica_eventos where RPEV_FECREP is not null"))
            ids << row[0];
        return ids;
    }

    void Arrancar() {
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(ENVIOYUX_BINARY), {site.serverText(), testsupport::ServerUser(),
                                                     testsupport::ServerPassword(), QStringLiteral("ORI")});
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

    TcpProxy proxy;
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

// A lost link (to the source company's database or to the destination's),
// before the run or mid-batch: the run ends with its error handled (one box,
// one ERRORES.TXT line), and then the timer alone, with nobody pressing
// anything, starts the run that reconnects and sends the rest. In the end
// every invoice is at the destination once, and no event is sent again once
// stamped.
TEST_F(ToolNetwork, AfterALostLinkTheTimerAloneReconnectsAndSendsTheRest) {
    using namespace std::chrono_literals;
    db::SetCallTimeLimitForTests(1000ms);
    struct Restore {
        ~Restore() { db::SetCallTimeLimitForTests(db::kCallTimeLimit); }
    } restore;
    constexpr int kFacturas = 40; // within one batch ("NroOp" 100)
    struct Caso {
        const char* what;
        Enlace enlace;
        bool stall;
        bool midBatch;
        // The destination's invoice 000003 held uncommitted by another
        // attachment: the run's insert of it waits, and the link breaks
        // while the invoice is being written.
        bool whileWriting = false;
    } casos[] = {
        {"source link cut before the run", Enlace::Origen, false, false},
        {"source link stalled before the run", Enlace::Origen, true, false},
        {"source link cut mid-batch", Enlace::Origen, false, true},
        {"source link stalled mid-batch", Enlace::Origen, true, true},
        {"destination link cut mid-batch", Enlace::Destino, false, true},
        {"destination link stalled mid-batch", Enlace::Destino, true, true},
        {"destination link cut while an invoice is written", Enlace::Destino, false, true, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.what);
        delete w;
        w = nullptr;
        presenter.shown.clear();
        Vaciar();
        proxy.Forward();
        IngresarConEnlacePorProxy(c.enlace);
        ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        ASSERT_TRUE(w->DbCia->Connected());
        FacturasConSusEventos(kFacturas);
        std::unique_ptr<db::SQLConnection> retiene;
        if (c.whileWriting) {
            Destino("CREATE UNIQUE INDEX FACTURAS_YUX_NUMERO ON FACTURAS_YUX (PREF_PRE, FACT_NUMERO);");
            retiene = std::make_unique<db::SQLConnection>();
            ConComoUsuarioDelServidor(*retiene, dst());
            retiene->Open();
            retiene->StartTransaction();
            retiene->Execute(QStringLiteral("INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO) VALUES ('FV', '000003')"),
                             {}, false);
        }

        const auto fallar = [&] { c.stall ? proxy.Stall() : proxy.Cut(); };
        std::optional<FallasAMitadDelLote> aMitad;
        if (c.midBatch)
            aMitad.emplace([&] { return LineasEnvio(); }, std::vector<int>{c.whileWriting ? 3 : 2},
                           c.whileWriting ? 300ms : 0ms, fallar);
        else
            fallar();
        auto desdeLaFalla = std::chrono::steady_clock::now();
        Correr();
        const auto fin = std::chrono::steady_clock::now();
        if (aMitad) {
            ASSERT_TRUE(aMitad->Termina()) << "the run ended before the link was broken";
            desdeLaFalla = aMitad->Cuando();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(fin - desdeLaFalla).count();
        if (retiene)
            retiene->Rollback();
        // A stalled call is cancelled after the limit, its link cut after
        // the cancel's grace.
        EXPECT_LE(took, 1000 + 1000 * db::kCancelGrace.count() + 2000);
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(Log("ERRORES.TXT").size(), 1);
        const QStringList sellados = Sellados();
        if (c.midBatch) {
            EXPECT_GT(sellados.size(), 0);
            EXPECT_LT(sellados.size(), kFacturas);
        } else {
            EXPECT_TRUE(sellados.isEmpty());
        }
        EXPECT_TRUE(w->Timer1->Enabled());

        // The link is back; the minute passes sooner here.
        proxy.Forward();
        w->Timer1->SetInterval(50);
        EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 30000)) << Pendientes().size() << " pending";
        SpinUntil([&] { return w->Timer1->Interval() != 50u; }, 5000);
        EXPECT_EQ(w->Timer1->Interval(), 60000u);
        EXPECT_EQ(presenter.shown.size(), 1u) << presenter.texts().join("\n").toStdString();
        EXPECT_EQ(Log("ERRORES.TXT").size(), 1);

        EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX order by FACT_NUMERO"),
                  FacturasEnviadas(kFacturas));
        EXPECT_EQ(EnOrigen("select count(*) from replica_eventos where RPEV_ERROR is not null"),
                  std::vector<QStringList>{{"0"}});
        // Each event was taken up once, but the one the fault broke off,
        // which the next run takes up again; a stamped one never again.
        QMap<QString, int> veces;
        for (const QString& linea : LogResto("ENVIO.TXT"))
            ++veces[linea.section(',', 0, 0)];
        int repetidos = 0;
        for (int id = 1; id <= kFacturas; ++id) {
            const QString clave = QString::number(id);
            const int n = veces.value(clave);
            EXPECT_TRUE(n == 1 || (n == 2 && !sellados.contains(clave))) << "event " << id << " taken up " << n;
            repetidos += n == 2;
        }
        EXPECT_LE(repetidos, 1);
    }
}

namespace {

// The connect timeout shortened for one test; the program's own after it.
struct ConnectTimeoutCorto {
    explicit ConnectTimeoutCorto(std::chrono::seconds timeout) { db::SetConnectTimeoutForTests(timeout); }
    ~ConnectTimeoutCorto() { db::SetConnectTimeoutForTests(db::kConnectTimeout); }
};

// A connect through the proxy and back, so that it has the server's first
// answer to play later.
void GrabarPrimeraRespuesta(TcpProxy& proxy, const QString& localPath) {
    db::SQLConnection c;
    ConComoUsuarioDelServidor(c, proxy.ConnectPath(localPath));
    c.Open();
    c.Close();
}

} // namespace

// A destination whose server answers the connect's first packet and then
// goes silent: the connect gives up at about the connect timeout, the run
// logs it as any failed connection and sends the other company; once the
// server is back, a tick sends the rest by itself.
TEST_F(ToolNetwork, ADestinationThatStallsInsideTheConnectIsPassedOverAtTheConnectTimeout) {
    using namespace std::chrono_literals;
    ConnectTimeoutCorto corto(2s);
    site.createDestination("DS2");
    DestinoPorProxy();
    QString sql = ReplicaCompaniaSql("DS2", site.serverText());
    for (int i = 1; i <= 5; ++i) {
        sql += FacturaSql("FV", Numero(i), "Cliente " + Numero(i)) + EventoSql({.id = i, .numero = Numero(i)});
        sql += FacturaSql("FV", Numero(10 + i), "Otro " + Numero(10 + i)) +
               EventoSql({.id = 10 + i, .numero = Numero(10 + i), .compania = "DS2"});
    }
    Origen(sql);
    GrabarPrimeraRespuesta(proxy, site.root() + "/datos/DST/korvel.fdb");
    proxy.AnswerFirstPacketThenStaySilent();

    QElapsedTimer reloj;
    reloj.start();
    Ingresar(QStringLiteral("ORI")); // signs in and runs at once
    const qint64 tardo = reloj.elapsed();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_GE(tardo, 1900);
    EXPECT_LE(tardo, testsupport::TimeBoundMs(6000));
    const QString destino = proxy.ServerText(site.root()) + "\\datos\\DST\\korvel.fdb";
    EXPECT_EQ(LogResto("errorenvio.txt"), QStringList{"No se pudo conectar con el servidor " + destino});
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(testsupport::Rows(site.companyPath("DS2"), "select count(*) from FACTURAS_YUX"),
              std::vector<QStringList>{{"5"}});

    proxy.Forward();
    w->Timer1->SetInterval(50);
    EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 30000)) << Pendientes().size() << " pending";
    EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX order by FACT_NUMERO"),
              FacturasEnviadas(5));
    EXPECT_EQ(testsupport::Rows(site.companyPath("DS2"), "select count(*) from FACTURAS_YUX"),
              std::vector<QStringList>{{"5"}});
    EXPECT_EQ(Log("errorenvio.txt").size(), 1);
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// A command-line start before the network is up: the sign-in fails within
// about the connect timeout (the server never answers, or answers the first
// packet and goes silent), and each tick tries the sign-in and the company
// again until the link is back; then the tool runs as always and sends every
// invoice once.
TEST_F(ToolNetwork, ACommandLineStartBeforeTheNetworkSignsInAtALaterTickAndSends) {
    using namespace std::chrono_literals;
    ConnectTimeoutCorto corto(2s);
    constexpr int kFacturas = 10;
    struct Caso {
        const char* what;
        bool answersFirst;
    } casos[] = {
        {"the server never answers", false},
        {"the server goes silent after its first answer", true},
    };
    Origen(QStringLiteral("UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = %1;\n").arg(Lit(site.serverText())));
    GrabarPrimeraRespuesta(proxy, site.root() + "/datos/general.fdb");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.what);
        delete w;
        w = nullptr;
        presenter.shown.clear();
        proxy.Forward();
        Vaciar();
        FacturasConSusEventos(kFacturas);
        c.answersFirst ? proxy.AnswerFirstPacketThenStaySilent() : proxy.NeverAnswer();

        QElapsedTimer reloj;
        reloj.start();
        IngresarPorProxy();
        const qint64 tardo = reloj.elapsed();
        EXPECT_GE(tardo, 1900);
        EXPECT_LE(tardo, testsupport::TimeBoundMs(4500));
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(Log("ERRORES.TXT").size(), 1);
        EXPECT_FALSE(w->DbGeneral->Connected());
        EXPECT_EQ(Pendientes().size(), kFacturas);
        EXPECT_TRUE(w->Timer1->Enabled());
        EXPECT_EQ(w->Timer1->Interval(), 60000u);

        // The minute passes sooner here: a tick while the link is still down
        // fails the same way.
        w->Timer1->SetInterval(50);
        EXPECT_TRUE(SpinUntil([&] { return presenter.shown.size() == 2; }, 10000));
        EXPECT_EQ(Log("ERRORES.TXT").size(), 2);
        EXPECT_EQ(Pendientes().size(), kFacturas);

        proxy.Forward();
        w->Timer1->SetInterval(50);
        EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 30000)) << Pendientes().size() << " pending";
        EXPECT_TRUE(w->DbGeneral->Connected());
        EXPECT_EQ(w->FUsuario, testsupport::ServerUser().toUpper());
        EXPECT_EQ(w->LCiaOri->KeyValue(), "ORI");
        EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX order by FACT_NUMERO"),
                  FacturasEnviadas(kFacturas));
        SpinUntil([&] { return w->Timer1->Interval() != 50u; }, 5000);
        EXPECT_EQ(w->Timer1->Interval(), 60000u);
        EXPECT_EQ(presenter.shown.size(), 2u) << presenter.texts().join("\n").toStdString();
    }
}

// SIGTERM ends the tool after the event in hand, within seconds, whatever
// it waits on: a long run over a slow link, a destination whose server
// never answers (the connect timeout is half a minute), one that goes silent
// inside the connect. What was sent stays sent, and the next start sends the
// rest: every invoice at the destination once.
TEST_F(ToolNetwork, SigtermEndsTheToolWithinSecondsAndTheNextStartSendsTheRest) {
    using namespace std::chrono_literals;
    constexpr int kFacturas = 60; // within one batch ("NroOp" 100)
    enum class Enlace { Lento, Mudo, SilencioEnLaConexion };
    struct Caso {
        const char* what;
        Enlace enlace;
    } casos[] = {
        {"a long run over a slow link", Enlace::Lento},
        {"a destination that never answers", Enlace::Mudo},
        {"a destination silent inside the connect", Enlace::SilencioEnLaConexion},
    };
    DestinoPorProxy();
    GrabarPrimeraRespuesta(proxy, site.root() + "/datos/DST/korvel.fdb");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.what);
        Vaciar();
        proxy.Forward();
        FacturasConSusEventos(kFacturas);
        const int enlacesAntes = proxy.LinksAccepted();
        switch (c.enlace) {
        case Enlace::Lento:
            proxy.SetLatency(25ms);
            break;
        case Enlace::Mudo:
            proxy.NeverAnswer();
            break;
        case Enlace::SilencioEnLaConexion:
            proxy.AnswerFirstPacketThenStaySilent();
            break;
        }
        Arrancar();
        if (c.enlace == Enlace::Lento) {
            EsperarPrimerEnvio();
        } else {
            // The run is inside its connect to the destination.
            EXPECT_TRUE(SpinUntil([&] { return proxy.LinksAccepted() > enlacesAntes; }, 20000));
            QThread::msleep(300);
        }
        ASSERT_EQ(tool.state(), QProcess::Running);

        const int lineasAlSenal = LineasEnvio();
        QElapsedTimer reloj;
        reloj.start();
        ::kill(pid_t(tool.processId()), SIGTERM);
        const bool termino = tool.waitForFinished(40000);
        const qint64 tardo = reloj.elapsed();
        EXPECT_TRUE(termino);
        EXPECT_LE(tardo, testsupport::TimeBoundMs(5000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        // At most the event in hand was taken up after the signal, and it
        // was finished.
        EXPECT_LE(LineasEnvio(), lineasAlSenal + 1);
        EXPECT_GE(Sellados().size(), LineasEnvio() - 1);
        EXPECT_LT(Sellados().size(), kFacturas);

        proxy.SetLatency(0ms);
        proxy.Forward();
        Arrancar();
        EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 30000)) << Pendientes().size() << " pending";
        ::kill(pid_t(tool.processId()), SIGTERM);
        EXPECT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX order by FACT_NUMERO"),
                  FacturasEnviadas(kFacturas));
        EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty()) << site.log("ERRORES.TXT").toStdString();
    }
}
