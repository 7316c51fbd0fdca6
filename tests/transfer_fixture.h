#pragma once
// Shared set-up of the transfer tests: a site on the Firebird server with the
// general database, the source company "ORI" and the destination company
// "DST", the registry naming the installation directory, pinned date and time
// formats, and the main window signed in from the command line.
#include "grid/lookupcombo.h"
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/sysutils.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTime>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

// Events and cases name only the columns that a test is about; the rest
// keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace transfer {

inline QString Lit(const std::optional<QString>& text) {
    if (!text)
        return QStringLiteral("NULL");
    QString quoted = *text;
    quoted.replace("'", "''");
    return "'" + quoted + "'";
}

// 'YYYY-MM-DD' of today plus the given days, for events sent lately.
inline QString Dias(int days) { return QDate::currentDate().addDays(days).toString("yyyy-MM-dd"); }

// A replication event of the source company.
struct Evento {
    int id;
    int tipo = 236;
    std::optional<QString> oper = QStringLiteral("I");
    QString pref = QStringLiteral("FV");
    QString numero = QStringLiteral("000001");
    QString codigo = QStringLiteral("C");
    QString compania = QStringLiteral("DST");
    QString fecreg = QStringLiteral("2024-03-01");
    QString horareg = QStringLiteral("08:00:00");
    std::optional<QString> fecrep;
    std::optional<QString> horarep;
    std::optional<QString> error;
};

inline QString EventoSql(const Evento& e) {
    return QStringLiteral("INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, "
                          "RPEV_CODIGO, RPEV_FECREG, RPEV_HORAREG, RPEV_FECREP, RPEV_HORAREP, RPEV_OPER, RPEV_ERROR) "
                          "VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12);\n")
        .arg(e.id)
        .arg(Lit(e.compania))
        .arg(e.tipo)
        .arg(Lit(e.pref), Lit(e.numero), Lit(e.codigo), Lit(e.fecreg), Lit(e.horareg), Lit(e.fecrep), Lit(e.horarep),
             Lit(e.oper), Lit(e.error));
}

// An invoice row with the columns that tell rows apart.
inline QString FacturaSql(const QString& pref, const QString& numero, const std::optional<QString>& cliente,
                          int items = 1) {
    return QStringLiteral("INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE, FACT_ITEMS) "
                          "VALUES (%1, %2, %3, %4);\n")
        .arg(Lit(pref), Lit(numero), Lit(cliente))
        .arg(items);
}

inline QString ReplicaCompaniaSql(const QString& code, const std::optional<QString>& server,
                                  const QString& active = QStringLiteral("S")) {
    return QStringLiteral("INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_SERVIDOR, RPCO_ACTIVA) VALUES (%1, %2, %3);\n")
        .arg(Lit(code), Lit(server), Lit(active));
}

// One line of a text log, split into its date, its time and the rest.
struct LineaLog {
    QString fecha, hora, resto;
};

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetFormatSettings(QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH:mm:ss"));
        site.createGeneral();
        site.createCompany("ORI",
                           testsupport::ReplicationUserSql(testsupport::ServerUser(), testsupport::ServerPassword()) +
                               ReplicaCompaniaSql("DST", site.serverText()));
        site.createDestination("DST");
    }

    void TearDown() override {
        delete w;
        w = nullptr;
    }

    QString ori() const { return site.companyPath("ORI"); }
    QString dst() const { return site.companyPath("DST"); }
    void Origen(const QString& sql) { testsupport::ExecSql(ori(), sql); }
    void Destino(const QString& sql) { testsupport::ExecSql(dst(), sql); }
    void Eventos(const std::vector<Evento>& eventos) {
        QString sql;
        for (const Evento& e : eventos)
            sql += EventoSql(e);
        Origen(sql);
    }
    std::vector<QStringList> EnOrigen(const QString& sql) const { return testsupport::Rows(ori(), sql); }
    std::vector<QStringList> EnDestino(const QString& sql) const { return testsupport::Rows(dst(), sql); }

    // Ids of the events still pending, in id order.
    QStringList Pendientes() const {
        QStringList ids;
        for (const QStringList& row : EnOrigen("select RPEV_ID from replica_eventos where RPEV_FECREP is null "
                                               "order by RPEV_ID"))
            ids << row[0];
        return ids;
    }
    // RPEV_ERROR of one event, "<null>" when null.
    QString ErrorDe(int id) const {
        const auto rows = EnOrigen(QStringLiteral("select RPEV_ERROR from replica_eventos where RPEV_ID = %1").arg(id));
        return rows.empty() ? QStringLiteral("<no row>") : rows[0][0];
    }

    // Command-line start with the given company code; FormActivate signs in,
    // chooses the company and runs once, as the program does on its first
    // activation. Runs through the application's guard, as Qt's dispatch
    // would call it.
    void Ingresar(const QString& codigo) {
        vcl::SetCommandLine({QStringLiteral("envioyux"), site.serverText(), testsupport::ServerUser(),
                             testsupport::ServerPassword(), codigo});
        w = new Tfprincipalyux(nullptr);
        fprincipalyux = w;
        vcl::App().Guard([&] { w->FormActivate(); });
    }

    // Signed in with a code that names no company (its run stops at the
    // company check), then "ORI" chosen in the company box: ready for a run
    // whose controls the test has set first.
    void Preparar() {
        Ingresar(QStringLiteral("---"));
        ASSERT_EQ(presenter.texts(), QStringList{QStringLiteral("Debe indicar la compañía de origen.")});
        presenter.shown.clear();
        vcl::App().Guard([&] { w->LCiaOri->SetKeyValue(QStringLiteral("ORI")); });
        ASSERT_FALSE(w->LCiaOri->Text().isEmpty());
        ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    }

    // One run, as a press of "Enviar" makes it.
    void Correr() {
        vcl::App().Guard([&] { w->SpeedButton1Click(); });
    }

    QList<LineaLog> Log(const QString& file) const {
        QList<LineaLog> lines;
        const QByteArray bytes = site.log(file);
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n")) << bytes.toStdString();
        // Lines end with CR LF; a bare LF inside a value belongs to the line.
        QList<QByteArray> raw;
        for (qsizetype from = 0, end; (end = bytes.indexOf("\r\n", from)) >= 0; from = end + 2)
            raw.append(bytes.mid(from, end - from));
        static const QRegularExpression format(QStringLiteral("^(\\d\\d/\\d\\d/\\d{4}),(\\d\\d:\\d\\d:\\d\\d),(.*)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
        for (const QByteArray& line : raw) {
            const auto m = format.match(vcl::FromAnsi(line));
            EXPECT_TRUE(m.hasMatch()) << line.toStdString();
            if (m.hasMatch())
                lines.append({m.captured(1), m.captured(2), m.captured(3)});
        }
        return lines;
    }
    QStringList LogResto(const QString& file) const {
        QStringList rest;
        for (const LineaLog& l : Log(file))
            rest << l.resto;
        return rest;
    }

    bool Mostrado(QWidget* widget) const { return widget->isVisibleTo(w); }

    testsupport::RecordingPresenter presenter;
    testsupport::Site site;
    Tfprincipalyux* w = nullptr;
};

// A fixture whose tests start the built tool as a process of their own: one
// still running when a test ends is killed with it.
class ToolProcessFixture : public TransferFixture {
protected:
    void TearDown() override {
        KillTool();
        TransferFixture::TearDown();
    }

    void KillTool() {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(5000);
        }
    }

    QProcess tool;
};

// Points a connection of the test's own at a database of the site, with the
// server's user and password.
inline void ConComoUsuarioDelServidor(db::SQLConnection& c, const QString& database) {
    c.GetParams().Set("Database", database);
    c.GetParams().Set("User_Name", testsupport::ServerUser());
    c.GetParams().Set("Password", testsupport::ServerPassword());
}

// Makes a fault (cuts or stalls a link) from a thread of its own each time
// the run has taken up the given number of events in all (its ENVIO.TXT
// lines), after a pause: the window thread is inside the batch then.
class FallasAMitadDelLote {
public:
    FallasAMitadDelLote(std::function<int()> lineasEnvio, std::vector<int> umbrales, std::chrono::milliseconds pausa,
                        std::function<void()> fallar)
        : hilo_([this, lineasEnvio, umbrales, pausa, fallar] {
              for (const int umbral : umbrales) {
                  while (!fin_ && lineasEnvio() < umbral)
                      std::this_thread::sleep_for(std::chrono::microseconds(500));
                  if (fin_)
                      return;
                  std::this_thread::sleep_for(pausa);
                  fallar();
                  cuando_ = std::chrono::steady_clock::now();
                  ++hechas_;
              }
          }) {}
    ~FallasAMitadDelLote() { Termina(); }
    // Ends the watch; how many faults were made.
    int Termina() {
        fin_ = true;
        if (hilo_.joinable())
            hilo_.join();
        return hechas_;
    }
    // When the last fault was made (once Termina() has said there was one).
    std::chrono::steady_clock::time_point Cuando() const { return cuando_; }

private:
    std::atomic<bool> fin_{false};
    std::atomic<int> hechas_{0};
    std::chrono::steady_clock::time_point cuando_;
    std::thread hilo_;
};

} // namespace transfer
