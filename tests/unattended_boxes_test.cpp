// The real message boxes of a tool that sends on its timer with nobody at
// the screen: a box that nobody closes stops no run, boxes of the same kind
// never stack, and the tool sends as before once the box is closed.
#include "transfer_fixture.h"

#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "support/tcpproxy.h"
#include "support/timebounds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace transfer;
using testsupport::SpinUntil;
using testsupport::TcpProxy;

namespace {

std::vector<QMessageBox*> CajasAbiertas() {
    std::vector<QMessageBox*> cajas;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* caja = qobject_cast<QMessageBox*>(w); caja && caja->isVisible())
            cajas.push_back(caja);
    return cajas;
}

// A press and release of the left button in the middle of the widget.
void Pulsar(QWidget* boton) {
    const QPointF centro = QRectF(boton->rect()).center();
    QMouseEvent pulsa(QEvent::MouseButtonPress, centro, boton->mapToGlobal(centro), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(boton, &pulsa);
    QMouseEvent suelta(QEvent::MouseButtonRelease, centro, boton->mapToGlobal(centro), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(boton, &suelta);
}

QString Numero(int i) { return QString::number(i).rightJustified(6, '0'); }

class UnattendedBoxes : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        // The real boxes, not the recording ones.
        vcl::SetMessagePresenter(nullptr);
        // The minute passes sooner here: whenever a run sets the minute
        // ("Minut" 1), the timer gets a short interval instead.
        minutoCorto.setInterval(5);
        QObject::connect(&minutoCorto, &QTimer::timeout, [this] {
            if (w && w->Timer1->Interval() > 50u)
                w->Timer1->SetInterval(50);
        });
        // A box that waits for the person would hold the test for ever:
        // it is closed after a while, and counted.
        cierreForzoso.setInterval(testsupport::TimeBoundMs(20000));
        QObject::connect(&cierreForzoso, &QTimer::timeout, [this] {
            for (QMessageBox* caja : CajasAbiertas())
                if (caja->windowModality() != Qt::NonModal) {
                    caja->done(0);
                    ++cajasQueEsperaban;
                }
        });
        cierreForzoso.start();
    }
    void TearDown() override {
        EXPECT_EQ(cajasQueEsperaban, 0) << "a box waited for the person";
        cierreForzoso.stop();
        minutoCorto.stop();
        for (QMessageBox* caja : CajasAbiertas())
            delete caja;
        TransferFixture::TearDown();
    }

    // Invoices from..to of the source, each with the event that sends it.
    void FacturasConSusEventos(int desde, int hasta) {
        QString sql;
        for (int i = desde; i <= hasta; ++i) {
            sql += FacturaSql(QStringLiteral("FV"), Numero(i), "Cliente " + Numero(i));
            sql += EventoSql({.id = i, .numero = Numero(i)});
        }
        Origen(sql);
    }
    int LineasEnvio() const { return int(site.log("ENVIO.TXT").count("\r\n")); }

    QTimer minutoCorto;
    QTimer cierreForzoso;
    int cajasQueEsperaban = 0;
    TcpProxy proxy;
};

} // namespace

// The link to the destination breaks in the middle of three runs in a row;
// nobody touches the box of the first error. The timer alone starts every
// next run, which sends on from where the last one broke off; the errors of
// the later runs go into the one open box (each with its ERRORES.TXT line).
// Once the box is closed the tool goes on sending, with no box.
TEST_F(UnattendedBoxes, ACutLinkMidBatchStopsNoRunWhileTheBoxStaysOpen) {
    constexpr int kFacturas = 40; // within one batch ("NroOp" 100)
    Origen(QStringLiteral("UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = %1;\n").arg(Lit(proxy.ServerText(site.root()))));
    FacturasConSusEventos(1, kFacturas);

    FallasAMitadDelLote cortes([&] { return LineasEnvio(); }, {2, 12, 22}, std::chrono::milliseconds(0),
                               [&] { proxy.Cut(); });
    Ingresar(QStringLiteral("ORI")); // its first run breaks off at once
    ASSERT_EQ(CajasAbiertas().size(), 1u);
    minutoCorto.start();
    EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 60000)) << Pendientes().size() << " pending";
    EXPECT_EQ(cortes.Termina(), 3);

    const QList<LineaLog> errores = Log("ERRORES.TXT");
    ASSERT_EQ(errores.size(), 3);
    const std::vector<QMessageBox*> cajas = CajasAbiertas();
    ASSERT_EQ(cajas.size(), 1u) << "the boxes stacked";
    const QString ultimo = errores.last().resto.section(',', 1); // after the user name
    EXPECT_EQ(cajas[0]->text(),
              Tfaccesoyux::MensajeParaError(ultimo) + QStringLiteral("\n\nErrores desde que se abrió este mensaje: 3"));
    EXPECT_EQ(cajas[0]->windowTitle(), vcl::App().Title());
    EXPECT_EQ(cajas[0]->windowModality(), Qt::NonModal);
    EXPECT_EQ(EnDestino("select count(*), count(distinct FACT_NUMERO) from FACTURAS_YUX"),
              (std::vector<QStringList>{{QString::number(kFacturas), QString::number(kFacturas)}}));

    // The person comes back and closes the box; later events go out as
    // before, and no box opens.
    Pulsar(cajas[0]->button(QMessageBox::Ok));
    EXPECT_TRUE(SpinUntil([] { return CajasAbiertas().empty(); }, 2000));
    FacturasConSusEventos(kFacturas + 1, kFacturas + 5);
    EXPECT_TRUE(SpinUntil([&] { return Pendientes().isEmpty(); }, 30000)) << Pendientes().size() << " pending";
    EXPECT_TRUE(CajasAbiertas().empty());
    EXPECT_EQ(Log("ERRORES.TXT").size(), 3);
    EXPECT_EQ(EnDestino("select count(*) from FACTURAS_YUX"),
              (std::vector<QStringList>{{QString::number(kFacturas + 5)}}));

    // A later error opens a box of its own again, counted afresh.
    Destino("DROP TABLE CONFIGURACION;");
    FacturasConSusEventos(kFacturas + 6, kFacturas + 6);
    ASSERT_TRUE(SpinUntil([] { return !CajasAbiertas().empty(); }, 30000));
    EXPECT_FALSE(CajasAbiertas()[0]->text().contains(QStringLiteral("Errores desde")));
}

// The other boxes that a timer's run raises, each repeated while nobody
// closes it: one box of each, and the caller never waits for it.
TEST_F(UnattendedBoxes, EveryOtherBoxOfARunOpensOnceAndWaitsForNoOne) {
    struct Caso {
        const char* que;
        std::function<void()> provocar; // raises the box three times or more
        QString texto;
    };
    int tics = 0;
    const std::vector<Caso> casos = {
        {"no company chosen, the timer ticking",
         [&] {
             Ingresar(QStringLiteral("---"));
             const std::function<void()> tic = w->Timer1->OnTimer;
             w->Timer1->OnTimer = [&, tic] {
                 ++tics;
                 tic();
             };
             w->Timer1->SetInterval(20);
             EXPECT_TRUE(SpinUntil([&] { return tics >= 3; }, 5000));
         },
         QStringLiteral("Debe indicar la compañía de origen.")},
        {"no installation key, three lookups",
         [&] {
             Ingresar(QStringLiteral("---"));
             for (QMessageBox* caja : CajasAbiertas())
                 delete caja;
             qputenv("ENVIOYUX_REGISTRY", (site.root() + "/no-registry.reg").toLocal8Bit());
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(w->diraplicacion(), QString());
         },
         QStringLiteral("No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016\\Directorio")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QByteArray registro = qgetenv("ENVIOYUX_REGISTRY");
        c.provocar();
        const std::vector<QMessageBox*> cajas = CajasAbiertas();
        ASSERT_EQ(cajas.size(), 1u);
        EXPECT_EQ(cajas[0]->text(), c.texto);
        EXPECT_EQ(cajas[0]->windowModality(), Qt::NonModal);
        qputenv("ENVIOYUX_REGISTRY", registro);
        delete cajas[0];
        delete w;
        w = nullptr;
    }
}
