// What keeps an unattended tool sending: the timer after a run ended by an
// error, one run at a time (a tick during a run waits for it; runs go on
// beneath the box of an error),
// one sender per destination across instances, a handler that fails, the
// status texts painted before the work blocks, and destinations opened
// through a server.
#include "transfer_fixture.h"

#include "db/connection.h"
#include "support/timebounds.h"
#include "vcl/registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScreen>

#include <chrono>
#include <thread>

using namespace transfer;

using testsupport::SpinUntil;

namespace {

class Unattended : public TransferFixture {};

void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

const QString kCreaConfiguracion = QStringLiteral(
    "CREATE TABLE CONFIGURACION (CONF_MODULO VARCHAR(30), CONF_CATEGORIA VARCHAR(30), CONF_PROPIEDAD VARCHAR(80), "
    "CONF_VALOR VARCHAR(100));");

const QString kReclamoDST = QStringLiteral("select RPCO_COD from REPLICA_COMPANIA where RPCO_COD = 'DST' with lock");

// What the window shows on the screen now, within the area.
QImage Pintado(QWidget* ventana, const QRect& zona) {
    return ventana->screen()->grabWindow(ventana->winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(zona);
}
// The same area rendered afresh from the widgets' state.
QImage Dibujado(QWidget* ventana, const QRect& zona) {
    return ventana->grab(zona).toImage().convertToFormat(QImage::Format_RGB32);
}
QRect Zona(QWidget* ventana, QWidget* control) { return QRect(control->mapTo(ventana, QPoint(0, 0)), control->size()); }

} // namespace

// A run ended by an error leaves the timer on: once the destination is put
// right, the timer alone sends, without anyone pressing "Enviar".
TEST_F(Unattended, AfterAnErrorTheTimerAloneSendsAgain) {
    Destino("DROP TABLE CONFIGURACION;");
    Eventos({{.id = 1, .tipo = 100}});
    Preparar();
    Correr();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_TRUE(w->Timer1->Counting());
    EXPECT_EQ(w->Timer1->Interval(), 60000u);

    Destino(kCreaConfiguracion);
    // The minute passes sooner here; the interval alone switches nothing on.
    w->Timer1->SetInterval(50);
    EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 20000));
    EXPECT_EQ(presenter.shown.size(), 1u) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(w->Timer1->Interval(), 60000u);
}

// A box that the run itself opens (its company message) holds the run: a
// tick meanwhile starts no run inside it and is taken up once the box is
// closed. The box of a run's error comes after that run is over: ticks
// meanwhile start runs beneath it, one at a time, and their errors go into
// the open box instead of a second one (each still logged).
TEST_F(Unattended, NoRunStartsInsideARunAndRunsGoOnBeneathTheBoxOfItsError) {
    struct Caso {
        const char* que;
        bool conCompania;
        QString caja;
        size_t cajas;       // boxes shown in all
        int erroresMinimos; // ERRORES.TXT lines
    };
    const std::vector<Caso> casos = {
        {"the run's own message", false, QStringLiteral("Debe indicar la compañía de origen."), 2, 0},
        {"the box of the run's error", true, QStringLiteral("Se presento el siguiente error: "), 1, 3},
    };
    Destino("DROP TABLE CONFIGURACION;");
    Eventos({{.id = 1, .tipo = 100}});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        delete w;
        w = nullptr;
        presenter.shown.clear();
        if (c.conCompania)
            Preparar();
        else
            Ingresar("---");
        presenter.shown.clear();
        int abiertas = 0, maxAbiertas = 0, cajas = 0, ticsDurante = 0;
        presenter.whileOpen = [&](const testsupport::Shown&) {
            ++abiertas;
            maxAbiertas = std::max(maxAbiertas, abiertas);
            if (++cajas == 1) {
                // The person leaves the box open while the timer ticks; the
                // minute, which each failed run sets again, passes sooner.
                w->Timer1->SetEnabled(true);
                QElapsedTimer reloj;
                reloj.start();
                while (reloj.elapsed() < 400) {
                    if (w->Timer1->Interval() != 20u)
                        w->Timer1->SetInterval(20);
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                }
                w->Timer1->SetInterval(60000);
                ticsDurante = 1;
            }
            --abiertas;
        };
        Correr();
        presenter.whileOpen = nullptr;
        EXPECT_EQ(ticsDurante, 1);
        EXPECT_EQ(maxAbiertas, 1) << "a box was opened inside the box";
        ASSERT_EQ(presenter.shown.size(), c.cajas) << presenter.texts().join("\n").toStdString();
        for (const testsupport::Shown& s : presenter.shown)
            EXPECT_TRUE(s.text.startsWith(c.caja)) << s.text.toStdString();
        if (c.conCompania)
            EXPECT_GE(Log("ERRORES.TXT").size(), c.erroresMinimos);
        else
            EXPECT_EQ(Log("ERRORES.TXT").size(), 0);
        QFile::remove(site.installDir() + "/ERRORES.TXT");
    }
}

// While another attachment holds the destination's settings row, a run
// passes over that company, says so in one "errorenvio.txt" line (a holder
// whose link died keeps the row until its server notices: every run that
// passes over writes its line), and sends the others; the run holds nothing
// once it is over, nor while the box of its error is open.
TEST_F(Unattended, DestinationHeldByAnotherRunIsPassedOverWithOneLineEachRun) {
    site.createDestination("DS2");
    Origen(ReplicaCompaniaSql("DS2", site.serverText()) + EventoSql({.id = 1, .tipo = 100}) +
           EventoSql({.id = 2, .tipo = 100, .compania = "DS2"}));
    Preparar();
    db::SQLConnection otro;
    ConComoUsuarioDelServidor(otro, ori());
    ASSERT_TRUE(otro.TryLock(kReclamoDST));

    const QString pasada =
        QStringLiteral("No se pudo enviar a la compañía DST porque otra conexión tiene su envío en curso");
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"2,100,FV000001C"});
    EXPECT_EQ(LogResto("errorenvio.txt"), QStringList{pasada});
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_FALSE(Mostrado(w->Panel3));
    Correr();
    EXPECT_EQ(LogResto("errorenvio.txt"), (QStringList{pasada, pasada}));
    EXPECT_EQ(Pendientes(), QStringList{"1"});

    otro.ReleaseLock();
    Correr();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(Log("errorenvio.txt").size(), 2);
    EXPECT_TRUE(otro.TryLock(kReclamoDST)) << "the run still holds the company";
    otro.ReleaseLock();

    // A run ended by an error inside the batch has let go before its box.
    Destino("DROP TABLE FACTURAS_YUX;");
    Origen(FacturaSql("FV", "000001", "Cliente") + EventoSql({.id = 3}));
    bool libreDuranteLaCaja = false;
    presenter.whileOpen = [&](const testsupport::Shown&) {
        libreDuranteLaCaja = otro.TryLock(kReclamoDST);
        otro.ReleaseLock();
    };
    Correr();
    presenter.whileOpen = nullptr;
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(libreDuranteLaCaja);
    EXPECT_EQ(Pendientes(), QStringList{"3"});
}

// Two instances of the tool (two processes, as two workstations) start on
// the same source company at once: every event is sent, no invoice lands
// twice at the destination, and neither instance meets an error.
TEST_F(Unattended, TwoInstancesOnOneCompanyNeverSendAnInvoiceTwice) {
    constexpr int kEventos = 80; // within one batch ("NroOp" 100)
    QString sql;
    for (int i = 1; i <= kEventos; ++i) {
        const QString numero = QString::number(i).rightJustified(6, '0');
        sql += FacturaSql("FV", numero, "Cliente " + numero);
        sql += EventoSql({.id = i, .numero = numero});
    }
    Origen(sql);

    const QStringList argumentos = {site.serverText(), testsupport::ServerUser(), testsupport::ServerPassword(), "ORI"};
    QProcess instancias[2];
    for (QProcess& p : instancias) {
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(ENVIOYUX_BINARY), argumentos);
    }
    for (QProcess& p : instancias)
        ASSERT_TRUE(p.waitForStarted(10000));
    const bool enviados = SpinUntil([&] { return Pendientes().isEmpty(); }, 60000);
    spinFor(500); // any second attempt would come now
    for (QProcess& p : instancias) {
        p.terminate();
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
        }
    }
    EXPECT_TRUE(enviados) << Pendientes().size() << " events still pending";
    EXPECT_EQ(EnDestino("select count(*) from FACTURAS_YUX"), (std::vector<QStringList>{{QString::number(kEventos)}}));
    EXPECT_EQ(EnDestino("select PREF_PRE, FACT_NUMERO, count(*) from FACTURAS_YUX group by 1, 2 having count(*) > 1"),
              std::vector<QStringList>{});
    // The processes write the workstation's own date format: count lines.
    EXPECT_EQ(site.log("ENVIO.TXT").count("\r\n"), kEventos) << "an event was handled twice";
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty()) << site.log("ERRORES.TXT").toStdString();
}

// "Directorio" stored as a number makes the handler's own log line fail:
// the person still gets the original message, in a plain box, and the timer
// goes on.
TEST_F(Unattended, FailingHandlerStillShowsTheOriginalMessageAndTheTimerGoesOn) {
    Eventos({{.id = 1, .tipo = 100}});
    Preparar();
    {
        QFile f(site.root() + "/registry.reg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n\"Directorio\"=dword:00000001\r\n\r\n");
    }
    QString original;
    try {
        w->diraplicacion();
    } catch (const vcl::Exception& e) {
        original = e.Message();
    }
    ASSERT_FALSE(original.isEmpty());
    w->Timer1->SetInterval(4321);

    Correr();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].kind, vcl::MessageKind::Plain);
    EXPECT_EQ(presenter.shown[0].text, original);
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_EQ(w->Timer1->Interval(), 60000u);
}

// The status panel and the event line are on the screen while the work
// goes on: what the screen shows when the box of an error inside the batch
// opens (nothing was painted since) is their new state.
TEST_F(Unattended, StatusPanelAndEventLineArePaintedBeforeTheWorkGoesOn) {
    Destino("DROP TABLE FACTURAS_YUX;");
    Origen(FacturaSql("FV", "000001", "Cliente") + EventoSql({.id = 1, .codigo = "K9"}));
    Preparar();
    w->show();
    spinFor(200);
    const QRect panel = Zona(w, w->Panel3);
    const QRect linea = Zona(w, w->Edit1);
    const QImage panelAntes = Pintado(w, panel);
    const QImage lineaAntes = Pintado(w, linea);

    QImage panelPintado, panelDibujado, lineaPintada, lineaDibujada;
    presenter.whileOpen = [&](const testsupport::Shown&) {
        panelPintado = Pintado(w, panel);
        panelDibujado = Dibujado(w, panel);
        lineaPintada = Pintado(w, linea);
        lineaDibujada = Dibujado(w, linea);
    };
    Correr();
    presenter.whileOpen = nullptr;
    ASSERT_EQ(presenter.shown.size(), 1u);
    ASSERT_TRUE(Mostrado(w->Panel3) && Mostrado(w->Edit1));
    EXPECT_TRUE(panelDibujado != panelAntes);
    EXPECT_TRUE(lineaDibujada != lineaAntes);
    EXPECT_TRUE(panelPintado == panelDibujado) << "the status panel is not on the screen";
    EXPECT_TRUE(lineaPintada == lineaDibujada) << "the event line is not on the screen";
}

// A destination named by the settings opens through a server, which checks
// its password; a plain path of this computer included. Only a tool that
// itself works on local files opens destinations with the embedded engine.
TEST_F(Unattended, DestinationsFromTheSettingsOpenThroughAServer) {
    struct Caso {
        const char* que;
        QString servidor;
        QString clave;
        bool enviado;
    };
    const std::vector<Caso> casos = {
        {"server path, right password", site.serverText(), testsupport::ServerPassword(), true},
        {"server path, wrong password", site.serverText(), "mala", false},
        {"local path, right password", site.root(), testsupport::ServerPassword(), true},
        {"local path, wrong password", site.root(), "mala", false},
    };
    Preparar();
    int id = 1;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        Origen(QStringLiteral("UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = %1 WHERE RPCO_COD = 'DST'; "
                              "UPDATE configuracion SET conf_valor = %2 WHERE conf_propiedad = "
                              "'CLAVE DE USUARIO PARA REPLICACION DE ARTICULOS';")
                   .arg(Lit(c.servidor), Lit(c.clave)));
        Origen(FacturaSql("FV", QString::number(id), "Cliente") + EventoSql({.id = id, .numero = QString::number(id)}));
        QFile::remove(site.installDir() + "/errorenvio.txt");
        Correr();
        EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        EXPECT_EQ(Pendientes().isEmpty(), c.enviado);
        EXPECT_EQ(EnDestino(QStringLiteral("select count(*) from FACTURAS_YUX where FACT_NUMERO = '%1'").arg(id)),
                  (std::vector<QStringList>{{c.enviado ? "1" : "0"}}));
        EXPECT_EQ(Log("errorenvio.txt").size(), c.enviado ? 0 : 1);
        Origen("DELETE FROM replica_eventos;");
        ++id;
    }
}

// Instances that start together purge the same old events: this run's purge
// meets the rows that another instance's purge, not yet committed, deletes.
// It waits for it and takes the rows as that one's: no error, the run goes
// on and sends.
TEST_F(Unattended, APurgeThatMeetsAnotherInstancesPurgeIsNoError) {
    Eventos({{.id = 1, .tipo = 100, .fecrep = Dias(-30), .horarep = "10:00:00"},
             {.id = 2, .tipo = 100, .fecrep = Dias(-9), .horarep = "10:00:00"},
             {.id = 3, .tipo = 100}});
    Preparar();
    db::SQLConnection otra;
    ConComoUsuarioDelServidor(otra, ori());
    otra.StartTransaction();
    otra.Execute(QStringLiteral("delete from replica_eventos r WHERE (R.rpev_fecrep IS NOT NULL) AND (R.rpev_fecrep < "
                                "%1) AND (RPEV_ERROR IS NULL)")
                     .arg(Lit(Dias(-7))),
                 {}, false);
    QElapsedTimer reloj;
    reloj.start();
    std::thread confirma([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        otra.Commit();
    });
    Correr();
    const qint64 tardo = reloj.elapsed();
    confirma.join();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
    EXPECT_GE(tardo, 450);
    EXPECT_LE(tardo, testsupport::TimeBoundMs(3000));
    EXPECT_EQ(EnOrigen("select RPEV_ID from replica_eventos order by RPEV_ID"), std::vector<QStringList>{{"3"}});
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"3,100,FV000001C"});
}

// Someone at the destination holds invoice rows (an ERP user saving them,
// not committed yet): each write that meets one waits the destination's
// short lock timeout, then its change is refused like any other (the message
// in the event, which stays pending) and the run goes on. Once the rows are
// free, the next run sends them: every invoice at the destination once.
TEST_F(Unattended, AnInvoiceHeldAtTheDestinationIsRefusedAfterAShortWaitAndSentByTheNextRun) {
    Origen(FacturaSql("FV", "000001", "Nuevo 1") + FacturaSql("FV", "000003", "Nuevo 3") +
           EventoSql({.id = 1, .numero = "000001"}) +              // a replacement: deletion, then copy
           EventoSql({.id = 2, .oper = "D", .numero = "000002"}) + // a deletion
           EventoSql({.id = 3, .numero = "000003"}));              // nothing held: sent
    Destino(FacturaSql("FV", "000001", "Viejo 1") + FacturaSql("FV", "000002", "Viejo 2"));
    Preparar();
    db::SQLConnection erp;
    ConComoUsuarioDelServidor(erp, dst());
    erp.StartTransaction();
    erp.Execute("update FACTURAS_YUX set FACT_CLIENTE = FACT_CLIENTE where FACT_NUMERO in ('000001', '000002')", {},
                false);

    const qint64 espera = std::chrono::milliseconds(w->DBEnvio->LockTimeout).count();
    ASSERT_GT(espera, 0);
    ASSERT_LE(espera, 10000) << "a wait of seconds, not minutes";
    QElapsedTimer reloj;
    reloj.start();
    Correr();
    const qint64 tardo = reloj.elapsed();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
    // The server counts the wait in whole seconds: each is at least one less.
    EXPECT_GE(tardo, 2 * (espera - 1000));
    EXPECT_LE(tardo, testsupport::TimeBoundMs(2 * espera + 3000));
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2"}));
    for (int id : {1, 2})
        EXPECT_TRUE(ErrorDe(id).contains("update conflicts with concurrent update")) << ErrorDe(id).toStdString();
    EXPECT_TRUE(w->Timer1->Enabled());

    erp.Rollback();
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX order by FACT_NUMERO"),
              (std::vector<QStringList>{{"000001", "Nuevo 1"}, {"000003", "Nuevo 3"}}));
}
