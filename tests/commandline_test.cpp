// The built program started from the command line: its five parameters are
// its own, also when one reads like an option of the window toolkit.
#include "support/support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Two pending events for DST; "ENVIO.TXT" gets one line per event in the
// order of the batch: event 1 (the older) first unless newest goes first.
QString EventosSql() {
    return "INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, RPEV_CODIGO, "
           "RPEV_FECREG, RPEV_HORAREG, RPEV_OPER) VALUES (1, 'DST', 100, 'FV', '000001', 'C', '2024-03-01', "
           "'08:00:00', 'I');\n"
           "INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, RPEV_CODIGO, "
           "RPEV_FECREG, RPEV_HORAREG, RPEV_OPER) VALUES (2, 'DST', 100, 'FV', '000002', 'C', '2024-03-02', "
           "'08:00:00', 'I');\n";
}

// The event keys of the "ENVIO.TXT" lines, in their order.
QStringList EventosEnviados(const QByteArray& log) {
    QStringList ids;
    for (const QByteArray& line : log.split('\n'))
        if (!line.trimmed().isEmpty())
            ids << QString::fromLatin1(line.split(',').value(2));
    return ids;
}

// Starts the program, waits until it has logged `lines` events (or ended, or
// a minute passed), then asks it to end as a service manager would.
QByteArray Correr(const Site& site, const QStringList& params, int lines, QString& salida) {
    QProcess programa;
    programa.setProcessChannelMode(QProcess::MergedChannels);
    programa.start(QStringLiteral(ENVIOYUX_BINARY), params);
    if (!programa.waitForStarted(30000))
        return {};
    const QDeadlineTimer plazo(60000);
    while (!plazo.hasExpired() && programa.state() == QProcess::Running && site.log("ENVIO.TXT").count("\r\n") < lines)
        programa.waitForFinished(100);
    if (programa.state() == QProcess::Running) {
        programa.terminate();
        if (!programa.waitForFinished(30000)) {
            programa.kill();
            programa.waitForFinished(10000);
        }
    }
    salida = QString::fromLocal8Bit(programa.readAll());
    return site.log("ENVIO.TXT");
}

} // namespace

TEST(CommandLine, ParametersThatLookLikeToolkitOptionsAreTheToolsOwn) {
    struct Caso {
        const char* what;
        QStringList params; // after the server text and the user
        QString enviados;   // event keys in the order logged
    };
    const Caso casos[] = {
        {"-reverse as the password", {"-reverse", "ORI"}, "1 2"},
        {"-style as the password, the company after it", {"-style", "ORI"}, "1 2"},
        {"-platform as the password, the company after it", {"-platform", "ORI"}, "1 2"},
        {"-reverse as the fifth parameter: newest first", {"clave", "ORI", "-reverse"}, "2 1"},
        {"-style as the fifth parameter", {"clave", "ORI", "-style", "fusion"}, "2 1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.what);
        // The embedded engine takes any password: the parameters alone decide.
        Site site(Engine::Embedded);
        site.createGeneral();
        site.createCompany("ORI", ReplicationUserSql("SYSDBA", "x") +
                                      "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_SERVIDOR, RPCO_ACTIVA) VALUES "
                                      "('DST', '" +
                                      site.serverText() + "', 'S');\n" + EventosSql());
        site.createDestination("DST");
        QString salida;
        const QByteArray log = Correr(site, QStringList{site.serverText(), "SYSDBA"} + c.params, 2, salida);
        EXPECT_EQ(EventosEnviados(log).join(' '), c.enviados) << salida.toStdString();
        EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty()) << site.log("ERRORES.TXT").toStdString();
    }
}
