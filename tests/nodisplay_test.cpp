// The built program on a machine with no display (a server, a service): the
// command-line start sends on its own and writes its boxes to standard
// error; the sign-in window, which needs a person at a screen, says so.
#include "transfer_fixture.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

using namespace transfer;

namespace {

class NoDisplay : public ToolProcessFixture {
protected:
    // No X or Wayland display and no platform chosen for the toolkit.
    void Arrancar(const QStringList& parametros) {
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            entorno.remove(QString::fromLatin1(variable));
        tool.setProcessEnvironment(entorno);
        tool.start(QStringLiteral(ENVIOYUX_BINARY), parametros);
        ASSERT_TRUE(tool.waitForStarted(10000));
    }
    QStringList LineaDeComandos() const {
        return {site.serverText(), testsupport::ServerUser(), testsupport::ServerPassword(), QStringLiteral("ORI")};
    }
    // Waits while the program runs, until done() or the time limit.
    bool EsperarMientrasCorre(const std::function<bool()>& done, int limiteMs) {
        const QDeadlineTimer plazo(limiteMs);
        while (!done()) {
            if (plazo.hasExpired() || tool.state() != QProcess::Running)
                return done();
            tool.waitForFinished(50);
        }
        return true;
    }
    // Asks the program to end, as a service manager does; its standard error.
    QString Terminar() {
        ::kill(pid_t(tool.processId()), SIGTERM);
        EXPECT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0);
        return QString::fromUtf8(tool.readAllStandardError());
    }
};

} // namespace

TEST_F(NoDisplay, CommandLineStartSendsABatch) {
    QString sql;
    for (int i = 1; i <= 3; ++i) {
        const QString numero = QString::number(i).rightJustified(6, '0');
        sql += FacturaSql("FV", numero, "Cliente " + numero) + EventoSql({.id = i, .numero = numero});
    }
    Origen(sql);
    Arrancar(LineaDeComandos());
    EXPECT_TRUE(EsperarMientrasCorre([&] { return Pendientes().isEmpty(); }, 60000))
        << "state " << tool.state() << ", exit code " << tool.exitCode() << ": "
        << tool.readAllStandardError().toStdString();
    EXPECT_EQ(EnDestino("select FACT_NUMERO from FACTURAS_YUX order by 1"),
              (std::vector<QStringList>{{"000001"}, {"000002"}, {"000003"}}));
    const QString errores = Terminar();
    EXPECT_FALSE(errores.contains(QStringLiteral("envioyux: "))) << errores.toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
}

// The box of an error goes to standard error, after its ERRORES.TXT line,
// and waits for nobody: the program still ends when asked.
TEST_F(NoDisplay, TheTextOfEachBoxGoesToStandardError) {
    Destino("DROP TABLE CONFIGURACION;");
    Eventos({{.id = 1, .tipo = 100}});
    Arrancar(LineaDeComandos());
    ASSERT_TRUE(EsperarMientrasCorre([&] { return !site.log("ERRORES.TXT").isEmpty(); }, 60000))
        << tool.readAllStandardError().toStdString();
    // The program writes the workstation's own date format: the message is
    // what follows the user name.
    const QString linea = QString::fromLatin1(site.log("ERRORES.TXT"));
    ASSERT_EQ(linea.count("\r\n"), 1) << linea.toStdString();
    const QString usuario = "," + vcl::UpperCase(testsupport::ServerUser()) + ",";
    ASSERT_TRUE(linea.contains(usuario)) << linea.toStdString();
    const QString mensaje = linea.section(usuario, 1).chopped(2);
    // Still running: no box stopped it, none made it abort.
    EXPECT_FALSE(tool.waitForFinished(500)) << "exit code " << tool.exitCode();
    const QString errores = Terminar();
    EXPECT_TRUE(errores.contains(QStringLiteral("envioyux: Se presento el siguiente error: ") + mensaje))
        << errores.toStdString();
    EXPECT_EQ(Pendientes(), QStringList{"1"});
}

TEST_F(NoDisplay, TheSignInWindowSaysItNeedsADisplay) {
    Arrancar({});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(tool.exitCode(), 0);
    const QString errores = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_TRUE(errores.contains(QStringLiteral("no hay pantalla"))) << errores.toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
}
