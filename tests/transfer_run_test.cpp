// The frame of a transfer run: the company check, the purge, the destination
// list, the connection of each destination, the batch statement, and what a
// run leaves behind on the timer and the status controls.
#include "transfer_fixture.h"

#include <QFile>

using namespace transfer;
using testsupport::Site;

namespace {

class TransferRun : public TransferFixture {};

const QString kSinCompania = QStringLiteral("Debe indicar la compañía de origen.");
const QString kSinEnvios = QStringLiteral("Sin envios hasta ahora.");

QString Fecha(const QString& iso) { return QDate::fromString(iso, "yyyy-MM-dd").toString("dd/MM/yyyy"); }

} // namespace

TEST_F(TransferRun, WithoutACompanyOnlyTheMessageIsShown) {
    Eventos({{.id = 1, .tipo = 100}, {.id = 2, .tipo = 100, .fecrep = Dias(-30), .horarep = "10:00:00"}});
    Ingresar("---"); // a code that names no company: its first run stops at once
    EXPECT_EQ(presenter.texts(), QStringList{kSinCompania});

    w->Timer1->SetInterval(12345);
    w->Timer1->SetEnabled(false);
    Correr();
    EXPECT_EQ(presenter.texts(), (QStringList{kSinCompania, kSinCompania}));
    EXPECT_EQ(w->Timer1->Interval(), 12345u);
    EXPECT_FALSE(w->Timer1->Enabled());
    EXPECT_EQ(w->EUltenvio->text(), "");
    EXPECT_FALSE(Mostrado(w->Panel3));
    EXPECT_FALSE(w->DbCia->Connected());
    // Neither sent nor purged, and nothing logged.
    EXPECT_EQ(EnOrigen("select RPEV_ID, RPEV_FECREP from replica_eventos order by RPEV_ID"),
              (std::vector<QStringList>{{"1", "<null>"}, {"2", Fecha(Dias(-30))}}));
    EXPECT_TRUE(site.log("ENVIO.TXT").isEmpty());
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
}

TEST_F(TransferRun, CommandLineStartSendsAtOnceAndRearmsTheTimer) {
    Eventos({{.id = 1, .tipo = 100}});
    Ingresar("ORI");
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"1,100,FV000001C"});
    // Minut "1" from the design.
    EXPECT_EQ(w->Timer1->Interval(), 60000u);
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_FALSE(Mostrado(w->Panel3));
    EXPECT_FALSE(Mostrado(w->Edit1));
    EXPECT_FALSE(w->DBEnvio->Connected());
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
}

TEST_F(TransferRun, PurgeKeepsSevenDaysAndEveryEventWithAnErrorText) {
    struct Caso {
        int id;
        QString compania;
        int tipo;
        std::optional<QString> fecrep;
        std::optional<QString> error;
        bool queda;
    };
    const std::vector<Caso> casos = {
        {1, "DST", 236, Dias(-7), std::nullopt, true},     {2, "DST", 236, Dias(-8), std::nullopt, false},
        {3, "DST", 236, Dias(-8), QString(""), true},      {4, "DST", 236, Dias(-30), QString("rechazado"), true},
        {5, "OTR", 100, Dias(-8), std::nullopt, false},    {6, "OTR", 100, Dias(-400), std::nullopt, false},
        {7, "OTR", 100, std::nullopt, std::nullopt, true}, // pending, for a company passed over
    };
    std::vector<Evento> eventos;
    for (const Caso& c : casos)
        eventos.push_back({.id = c.id,
                           .tipo = c.tipo,
                           .compania = c.compania,
                           .fecreg = "2020-01-01",
                           .fecrep = c.fecrep,
                           .horarep = c.fecrep ? std::optional<QString>("12:00:00") : std::nullopt,
                           .error = c.error});
    Eventos(eventos);
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();

    QStringList quedan;
    for (const QStringList& row : EnOrigen("select RPEV_ID from replica_eventos order by RPEV_ID"))
        quedan << row[0];
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(quedan.contains(QString::number(c.id)), c.queda);
    }
    EXPECT_EQ(ErrorDe(3), ""); // an empty text, not turned into a null
    EXPECT_FALSE(Mostrado(w->Panel3));
}

// Companies without an active row or without a server are passed over
// without a word; an inactive row that names a server is not used.
TEST_F(TransferRun, CompaniesWithoutAnActiveServerArePassedOverSilently) {
    struct Caso {
        const char* que;
        QString compania;
        QString replica;
    };
    const std::vector<Caso> casos = {
        {"no row", "NA1", ""},
        {"inactive row", "NA2", ReplicaCompaniaSql("NA2", site.serverText(), "N")},
        {"lower-case flag", "NA3", ReplicaCompaniaSql("NA3", site.serverText(), "s")},
        {"empty server", "NA4", ReplicaCompaniaSql("NA4", QString(""))},
        {"null server", "NA5", ReplicaCompaniaSql("NA5", std::nullopt)},
    };
    QString sql;
    int id = 1;
    for (const Caso& c : casos) {
        sql += c.replica;
        sql += EventoSql({.id = id++, .tipo = 100, .compania = c.compania});
    }
    sql += EventoSql({.id = 99, .tipo = 100});
    Origen(sql);
    Preparar();
    const QString label8 = w->Label8->text();
    ASSERT_EQ(label8, "Ultimo error:");

    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    // Their events stay pending; the company after them is still sent.
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"99,100,FV000001C"});
    EXPECT_TRUE(site.log("errorenvio.txt").isEmpty());
    EXPECT_EQ(w->Label8->text(), label8);
    EXPECT_FALSE(w->DBEnvio->Connected());
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_FALSE(Mostrado(w->Panel3));
}

// With two active rows the server of the first one that the database
// returns is used, whether or not it can be reached.
TEST_F(TransferRun, TwoActiveRowsUseTheFirstReturned) {
    const QString malo = "127.0.0.1/3999:" + site.root();
    site.createDestination("DS2");
    Origen(ReplicaCompaniaSql("DST", malo) + ReplicaCompaniaSql("DS2", malo) +
           ReplicaCompaniaSql("DS2", site.serverText()) + EventoSql({.id = 1, .tipo = 100}) +
           EventoSql({.id = 2, .tipo = 100, .compania = "DS2"}));
    Preparar();
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(Pendientes(), QStringList{"2"});
    EXPECT_EQ(LogResto("errorenvio.txt"),
              QStringList{"No se pudo conectar con el servidor " + malo + "\\datos\\DS2\\korvel.fdb"});
}

// A destination that cannot be reached costs one line and the caption per
// run; the companies after it are still sent and its events wait.
TEST_F(TransferRun, UnreachableDestinationIsLoggedAndTheNextCompanySent) {
    const QString puertoCerrado = "127.0.0.1/3999:" + site.root();
    const QString hostDesconocido = "nohost.invalid:" + site.root();
    Origen(ReplicaCompaniaSql("BAD", puertoCerrado) + ReplicaCompaniaSql("BAE", hostDesconocido) +
           EventoSql({.id = 1, .tipo = 100, .compania = "BAD"}) + EventoSql({.id = 2, .tipo = 100, .compania = "BAE"}) +
           EventoSql({.id = 3, .tipo = 100}));
    Preparar();
    const QStringList lineas = {"No se pudo conectar con el servidor " + puertoCerrado + "\\datos\\BAD\\korvel.fdb",
                                "No se pudo conectar con el servidor " + hostDesconocido + "\\datos\\BAE\\korvel.fdb"};
    static const QRegularExpression caption(
        "^Ult\\. error:(\\d\\d/\\d\\d/\\d{4}):(\\d\\d:\\d\\d:\\d\\d) No se pudo conectar con el servidor (.*)$");

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        w->Label8->setText("antes");
        const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
        Correr();
        const QDateTime despues = QDateTime::currentDateTime().addSecs(1);
        EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());

        const QList<LineaLog> log = Log("errorenvio.txt");
        ASSERT_EQ(log.size(), 2 * run);
        QStringList resto;
        for (const LineaLog& l : log.mid(2 * (run - 1))) {
            resto << l.resto;
            const QDateTime cuando = QDateTime::fromString(l.fecha + " " + l.hora, "dd/MM/yyyy HH:mm:ss");
            EXPECT_TRUE(cuando >= antes && cuando <= despues) << l.fecha.toStdString() << " " << l.hora.toStdString();
        }
        EXPECT_EQ(resto, lineas);

        // The caption names the last failure of the run.
        const auto m = caption.match(w->Label8->text());
        ASSERT_TRUE(m.hasMatch()) << w->Label8->text().toStdString();
        EXPECT_EQ(m.captured(3), hostDesconocido + "\\datos\\BAE\\korvel.fdb");
        const QDateTime cuando = QDateTime::fromString(m.captured(1) + " " + m.captured(2), "dd/MM/yyyy HH:mm:ss");
        EXPECT_TRUE(cuando >= antes && cuando <= despues);

        EXPECT_EQ(Pendientes(), (QStringList{"1", "2"}));
        EXPECT_TRUE(w->Timer1->Enabled());
    }
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"3,100,FV000001C"});
}

// NroOp caps the batch, ckreciente orders it, CkError leaves out every event
// that carries an error text, an empty one included. The order of the
// "ENVIO.TXT" lines is the order of the batch.
TEST_F(TransferRun, BatchSizeOrderAndErrorFilter) {
    const std::vector<Evento> eventos = {
        {.id = 11, .tipo = 100, .fecreg = "2024-03-02", .horareg = "08:00:00"},
        {.id = 12, .tipo = 100, .fecreg = "2024-03-01", .horareg = "09:00:00"},
        {.id = 13, .tipo = 100, .fecreg = "2024-03-01", .horareg = "08:00:00", .error = "x"},
        {.id = 14, .tipo = 100, .fecreg = "2024-03-03", .horareg = "07:00:00", .error = ""},
        {.id = 15, .tipo = 100, .fecreg = "2024-03-02", .horareg = "07:30:00"},
        {.id = 16, .tipo = 100, .compania = "OTR", .fecreg = "2024-02-01"}, // another company
    };
    struct Caso {
        QString nroOp;
        bool reciente, sinErrores;
        QStringList ids;
    };
    const std::vector<Caso> casos = {
        {"2", false, false, {"13", "12"}},
        {"2", true, false, {"14", "11"}},
        {"100", false, false, {"13", "12", "15", "11", "14"}},
        {"100", false, true, {"12", "15", "11"}},
        {"2", true, true, {"11", "15"}},
        {" 3", false, false, {"13", "12", "15"}},
        {"0", false, false, {}},
    };
    Preparar();
    for (const Caso& c : casos) {
        SCOPED_TRACE(QString("NroOp '%1' reciente %2 sin errores %3")
                         .arg(c.nroOp)
                         .arg(c.reciente)
                         .arg(c.sinErrores)
                         .toStdString());
        Origen("DELETE FROM replica_eventos;");
        Eventos(eventos);
        QFile::remove(site.installDir() + "/ENVIO.TXT");
        w->NroOp->setText(c.nroOp);
        w->ckreciente->setChecked(c.reciente);
        w->CkError->setChecked(c.sinErrores);
        Correr();
        ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        QStringList ids;
        for (const QString& resto : LogResto("ENVIO.TXT"))
            ids << resto.section(',', 0, 0);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(w->ProgressBar1->Max(), c.ids.size());
        EXPECT_EQ(w->ProgressBar1->Position(), c.ids.size());
        EXPECT_EQ(w->NroOp->text(), c.nroOp);
        QStringList enviados;
        for (const QStringList& row :
             EnOrigen("select RPEV_ID from replica_eventos where RPEV_FECREP is not null order by RPEV_ID"))
            enviados << row[0];
        QStringList esperados = c.ids;
        esperados.sort();
        EXPECT_EQ(enviados, esperados);
    }
}

// An empty NroOp: newest-first writes "80" and runs; oldest-first fails at
// the batch of the first connected company, through the application's
// handler, leaving the run's state as it stood.
TEST_F(TransferRun, EmptyBatchSize) {
    Eventos({{.id = 1, .tipo = 100}, {.id = 2, .tipo = 100, .fecreg = "2024-03-02"}});
    Preparar();
    w->NroOp->setText("");
    w->ckreciente->setChecked(false);
    Correr();
    const QString mensaje = "'' is not a valid integer value";
    EXPECT_EQ(presenter.texts(), QStringList{"Se presento el siguiente error: " + mensaje});
    const QStringList errores = LogResto("ERRORES.TXT");
    EXPECT_EQ(errores, QStringList{testsupport::ServerUser().toUpper() + "," + mensaje});
    EXPECT_EQ(w->NroOp->text(), "");
    EXPECT_EQ(Pendientes(), (QStringList{"1", "2"}));
    EXPECT_FALSE(w->CAuditor->Active());
    // The timer goes on, with Minut's interval ("1" from the design).
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_EQ(w->Timer1->Interval(), 60000u);
    EXPECT_TRUE(Mostrado(w->Panel3));
    EXPECT_EQ(w->Panel3->Caption(), "Enviando información a DST");
    EXPECT_FALSE(Mostrado(w->Edit1));

    presenter.shown.clear();
    w->ckreciente->setChecked(true);
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(w->NroOp->text(), "80");
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(LogResto("ENVIO.TXT"), (QStringList{"2,100,FV000001C", "1,100,FV000001C"}));
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_FALSE(Mostrado(w->Panel3));
}

// Minut sets the next interval; a text that is not a whole number ends the
// run after every company was sent, and the timer goes on with the interval
// it had.
TEST_F(TransferRun, RepeatIntervalFromMinut) {
    struct Caso {
        QString minut;
        bool conEventos;
        std::optional<uint32_t> intervalo; // none: the conversion error
    };
    const std::vector<Caso> casos = {
        {"5", true, 300000u},        {"0", true, 0u},       {"", true, std::nullopt},
        {"abc", true, std::nullopt}, {"3", false, 180000u}, {"abc", false, std::nullopt},
    };
    Preparar();
    int id = 1;
    for (const Caso& c : casos) {
        SCOPED_TRACE(("Minut '" + c.minut + "'" + (c.conEventos ? " with events" : " without events")).toStdString());
        if (c.conEventos)
            Eventos({{.id = id++, .tipo = 100}});
        presenter.shown.clear();
        w->Timer1->SetInterval(4321);
        w->Timer1->SetEnabled(true);
        w->Minut->setText(c.minut);
        Correr();
        EXPECT_TRUE(Pendientes().isEmpty()); // every company was sent first
        if (c.intervalo) {
            EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
            EXPECT_EQ(w->Timer1->Interval(), *c.intervalo);
            EXPECT_TRUE(w->Timer1->Enabled());
            EXPECT_FALSE(w->Timer1->Counting() && *c.intervalo == 0);
            EXPECT_FALSE(Mostrado(w->Panel3));
        } else {
            EXPECT_EQ(presenter.texts(),
                      QStringList{"Se presento el siguiente error: '" + c.minut + "' is not a valid integer value"});
            EXPECT_EQ(w->Timer1->Interval(), 4321u);
            EXPECT_TRUE(w->Timer1->Enabled());
            EXPECT_TRUE(w->Timer1->Counting());
            EXPECT_EQ(Mostrado(w->Panel3), c.conEventos);
        }
    }
}

// The lock-date read is the first statement on the destination: one
// without CONFIGURACION ends the run there, before any event.
TEST_F(TransferRun, DestinationWithoutConfiguracionEndsTheRun) {
    Destino("DROP TABLE CONFIGURACION;");
    Origen(FacturaSql("FV", "000001", "Cliente") + EventoSql({.id = 1}));
    Preparar();
    Correr();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.contains("CONFIGURACION")) << presenter.shown[0].text.toStdString();
    const QStringList errores = LogResto("ERRORES.TXT");
    ASSERT_EQ(errores.size(), 1);
    EXPECT_TRUE(errores[0].contains("CONFIGURACION")) << errores[0].toStdString();
    EXPECT_EQ(Pendientes(), QStringList{"1"});
    EXPECT_TRUE(site.log("ENVIO.TXT").isEmpty());
    EXPECT_TRUE(EnDestino("select * from FACTURAS_YUX").empty());
    EXPECT_EQ(w->ProgressBar1->Max(), 1);
    EXPECT_EQ(w->ProgressBar1->Position(), 0);
    EXPECT_TRUE(Mostrado(w->Panel3));
    EXPECT_FALSE(Mostrado(w->Edit1));
    EXPECT_TRUE(w->Timer1->Enabled());
}

// A run ended inside a batch leaves the panel and the event line, with the
// timer running on Minut's interval; the next run that gets through puts
// them right.
TEST_F(TransferRun, RunEndedInsideABatchAndTheNextRunPutsItRight) {
    Destino("DROP TABLE FACTURAS_YUX;");
    Origen(FacturaSql("FV", "000001", "Cliente") + EventoSql({.id = 1, .codigo = "K9"}));
    Preparar();
    w->Minut->setText("2");
    Correr();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.contains("FACTURAS_YUX")) << presenter.shown[0].text.toStdString();
    EXPECT_TRUE(Mostrado(w->Panel3));
    EXPECT_EQ(w->Panel3->Caption(), "Enviando información a DST");
    EXPECT_TRUE(Mostrado(w->Edit1));
    EXPECT_EQ(w->Edit1->text(), "236,I,FV000001,K9");
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_EQ(w->Timer1->Interval(), 120000u);
    EXPECT_EQ(Pendientes(), QStringList{"1"});

    Destino("CREATE TABLE FACTURAS_YUX (PREF_PRE VARCHAR(4) NOT NULL, FACT_NUMERO VARCHAR(6) NOT NULL, "
            "FACT_FECHA DATE, FACT_CLIENTE VARCHAR(60), FACT_CODCLI CHAR(10), FACT_SUBTOTAL NUMERIC(15,2), "
            "FACT_IVA NUMERIC(18,4), FACT_TASA DOUBLE PRECISION, FACT_ITEMS INTEGER, FACT_REGISTRO TIMESTAMP, "
            "FACT_HORA TIME, FACT_NOTAS BLOB SUB_TYPE TEXT);");
    presenter.shown.clear();
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(EnDestino("select PREF_PRE, FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX"),
              (std::vector<QStringList>{{"FV", "000001", "Cliente"}}));
    EXPECT_FALSE(Mostrado(w->Panel3));
    EXPECT_FALSE(Mostrado(w->Edit1));
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_EQ(w->Timer1->Interval(), 120000u);
}

TEST_F(TransferRun, TimerAfterARunWithNoPendingEvent) {
    Preparar();
    w->Timer1->SetInterval(777);
    w->Timer1->SetEnabled(false);
    w->Minut->setText("3");
    Correr();
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_EQ(w->Timer1->Interval(), 180000u);
    EXPECT_TRUE(w->Timer1->Enabled());
    EXPECT_TRUE(w->Timer1->Counting());
    EXPECT_FALSE(Mostrado(w->Panel3));
    EXPECT_TRUE(site.log("ENVIO.TXT").isEmpty());
}

// At the start of a run the display shows the latest sending of any type
// and sets "Mensajes error"; after a batch it shows the latest sending of
// an invoice event and leaves the button alone.
TEST_F(TransferRun, LastSendingDisplay) {
    Preparar();
    ASSERT_TRUE(w->PngSpeedButton1->isEnabled());
    Correr();
    EXPECT_EQ(w->EUltenvio->text(), kSinEnvios);
    EXPECT_FALSE(w->PngSpeedButton1->isEnabled());

    // Only a sending of another type so far, and one more event to send.
    Eventos({{.id = 1, .tipo = 100, .fecrep = Dias(-1), .horarep = "10:00:00"}, {.id = 2, .tipo = 100}});
    Correr();
    EXPECT_EQ(w->EUltenvio->text(), kSinEnvios);
    EXPECT_TRUE(w->PngSpeedButton1->isEnabled());

    // An invoice event sent earlier than the other type's.
    Eventos({{.id = 3, .tipo = 236, .fecrep = Dias(-2), .horarep = "09:00:00"}, {.id = 4, .tipo = 100}});
    Correr();
    EXPECT_EQ(w->EUltenvio->text(), Fecha(Dias(-2)) + " - 09:00:00");
    EXPECT_TRUE(w->PngSpeedButton1->isEnabled());

    // Nothing to send: only the start of the run's display, any type.
    Origen("DELETE FROM replica_eventos WHERE RPEV_ID IN (2, 4);");
    Correr();
    EXPECT_EQ(w->EUltenvio->text(), Fecha(Dias(-1)) + " - 10:00:00");
    EXPECT_TRUE(w->PngSpeedButton1->isEnabled());
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}
