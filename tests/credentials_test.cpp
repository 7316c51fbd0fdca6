// The password that signed in is the one that the source company's
// connection gets, whatever its characters: a server user whose password
// lies outside Windows-1252 (and one whose password Windows-1252 holds),
// signed in from the command line of the built tool and through the sign-in
// window. The server itself says who the company connection is, in
// MON$ATTACHMENTS.
#include "transfer_fixture.h"

#include "ctrlaccesoyux/ctrlaccesoyux.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

using namespace transfer;

namespace {

// The administrator's password of the server, as the setup script reads it.
QString ContrasenaSysdba() {
    QFile f(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read /etc/firebird/3.0/SYSDBA.password");
    for (QByteArray linea : f.readAll().split('\n')) {
        linea = linea.trimmed();
        if (!linea.startsWith("ISC_PASSWORD="))
            continue;
        QByteArray valor = linea.mid(13);
        if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') && valor.back() == valor.front())
            valor = valor.mid(1, valor.size() - 2);
        return QString::fromUtf8(valor);
    }
    throw std::runtime_error("no ISC_PASSWORD in /etc/firebird/3.0/SYSDBA.password");
}

QString Texto(const QString& s) { return "'" + QString(s).replace("'", "''") + "'"; }

// Runs the script as SYSDBA on the database, in a UTF-8 attachment, so that
// a password literal reaches the server as the characters written.
void IsqlComoSysdba(const QString& connectPath, const QString& script) {
    QTemporaryFile file(QDir::tempPath() + "/envioyux-sysdba-XXXXXX.sql");
    if (!file.open())
        throw std::runtime_error("cannot write an isql script");
    file.write(("CONNECT " + Texto(connectPath) + " USER 'SYSDBA' PASSWORD " + Texto(ContrasenaSysdba()) + ";\n" +
                script + "\nCOMMIT;\n")
                   .toUtf8());
    file.close();
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("isql-fb", {"-q", "-b", "-ch", "UTF8", "-i", file.fileName()});
    if (!isql.waitForStarted(30000) || !isql.waitForFinished(120000))
        throw std::runtime_error("isql-fb did not run");
    const QByteArray output = isql.readAll();
    if (isql.exitCode() != 0 || output.contains("Statement failed"))
        throw std::runtime_error("isql-fb failed: " + output.toStdString());
}

void SendKey(QWidget* target, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Types the text into the box one key press per character.
void Teclear(QWidget* box, const QString& text) {
    box->setFocus();
    for (const QChar c : text)
        SendKey(box, c.isLetterOrNumber() && c.unicode() < 128 ? int(c.toUpper().unicode()) : int(Qt::Key_unknown), c);
}

class Credentials : public ToolProcessFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        // The user may do everything in the site's databases, as the owner
        // may; its connections to "ORI" are recorded as the server sees them.
        const QString mapping =
            "CREATE MAPPING " + usuario + "_ADMIN USING PLUGIN SRP FROM USER " + usuario + " TO ROLE RDB$ADMIN;\n";
        testsupport::ExecSql(site.generalPath(), mapping);
        Origen(mapping + "CREATE TABLE CONEXIONES (USUARIO VARCHAR(63), PID INTEGER);\n"
                         "GRANT ALL ON CONEXIONES TO PUBLIC;\n"
                         "SET TERM ^;\n"
                         "CREATE TRIGGER REGISTRA_CONEXION ON CONNECT AS BEGIN\n"
                         "  INSERT INTO CONEXIONES SELECT MON$USER, MON$REMOTE_PID FROM MON$ATTACHMENTS\n"
                         "    WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION;\n"
                         "END^\n"
                         "SET TERM ;^\n");
        Origen(FacturaSql("FV", "000001", "Cliente") + EventoSql({.id = 1}));
    }

    void TearDown() override {
        ToolProcessFixture::TearDown();
        if (usuarioCreado) {
            try {
                IsqlComoSysdba(site.generalPath(), "DROP USER " + usuario + ";");
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }

    void CrearUsuario(const QString& clave) {
        IsqlComoSysdba(site.generalPath(), "CREATE OR ALTER USER " + usuario + " PASSWORD " + Texto(clave) + ";");
        usuarioCreado = true;
    }

    // The users that the server saw connect to "ORI" from the process.
    QStringList ConexionesDe(qint64 pid) const {
        QStringList usuarios;
        for (const QStringList& fila :
             EnOrigen(QStringLiteral("select trim(USUARIO) from CONEXIONES where PID = %1").arg(pid)))
            usuarios << fila[0];
        return usuarios;
    }

    const QString usuario = QStringLiteral("ENVIOYUX_CLAVE_%1").arg(::getpid());
    bool usuarioCreado = false;
};

const struct {
    const char* what;
    QString clave;
} kClaves[] = {
    {"outside Windows-1252", QStringLiteral("пароль1")},
    {"held by Windows-1252", QStringLiteral("año€1")},
};

} // namespace

TEST_F(Credentials, CommandLineStartConnectsTheCompanyWithThePasswordThatSignedIn) {
    for (const auto& c : kClaves) {
        SCOPED_TRACE(c.what);
        CrearUsuario(c.clave);
        Origen("DELETE FROM CONEXIONES; UPDATE replica_eventos SET RPEV_FECREP = NULL, RPEV_HORAREP = NULL;");
        Destino("DELETE FROM FACTURAS_YUX;");
        QFile::remove(site.installDir() + "/ERRORES.TXT");

        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(ENVIOYUX_BINARY), {site.serverText(), usuario.toLower(), c.clave, "ORI"});
        ASSERT_TRUE(tool.waitForStarted(10000));
        QElapsedTimer reloj;
        reloj.start();
        while (!Pendientes().isEmpty() && reloj.elapsed() < 60000 && tool.state() == QProcess::Running)
            QThread::msleep(50);
        EXPECT_TRUE(Pendientes().isEmpty());
        EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX"),
                  (std::vector<QStringList>{{"000001", "Cliente"}}));
        const QStringList conexiones = ConexionesDe(tool.processId());
        EXPECT_FALSE(conexiones.isEmpty());
        EXPECT_EQ(conexiones.filter(usuario).size(), conexiones.size()) << conexiones.join(' ').toStdString();
        EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty()) << site.log("ERRORES.TXT").toStdString();

        ::kill(pid_t(tool.processId()), SIGTERM);
        EXPECT_TRUE(tool.waitForFinished(20000));
    }
}

TEST_F(Credentials, SignInWindowConnectsTheCompanyWithThePasswordThatSignedIn) {
    {
        QFile servidores(site.installDir() + "/SERVIDORES.cfg");
        ASSERT_TRUE(servidores.open(QIODevice::WriteOnly));
        servidores.write(site.serverText().toUtf8() + "\r\n");
    }
    for (const auto& c : kClaves) {
        SCOPED_TRACE(c.what);
        CrearUsuario(c.clave);
        vcl::SetCommandLine({QStringLiteral("envioyux")});
        vcl::App().ResetTerminated();
        delete w;
        w = new Tfprincipalyux(nullptr);
        fprincipalyux = w;

        // Inside the window's modal loop: the person types the user and the
        // password and presses F2.
        QTimer::singleShot(0, w, [&] {
            ASSERT_NE(faccesoyux, nullptr);
            Teclear(faccesoyux->Tusua, usuario.toLower());
            Teclear(faccesoyux->TClave, c.clave);
            EXPECT_EQ(faccesoyux->TClave->text(), c.clave);
            SendKey(faccesoyux->TClave, Qt::Key_F2);
        });
        // A sign-in that fails leaves the window open: it is ended after a
        // while, and the checks below fail.
        QTimer::singleShot(60000, w, [] {
            if (faccesoyux)
                faccesoyux->SetModalResult(99);
        });
        vcl::App().Guard([&] { w->FormActivate(); });
        ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        ASSERT_TRUE(w->DbGeneral->Connected());

        vcl::App().Guard([&] { w->LCiaOri->SetKeyValue(QStringLiteral("ORI")); });
        EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        ASSERT_TRUE(w->DbCia->Connected());
        // The company connection of this process, as the server sees it.
        EXPECT_EQ(EnOrigen(QStringLiteral("select trim(MON$USER) from MON$ATTACHMENTS where MON$REMOTE_PID = %1 "
                                          "and MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
                               .arg(::getpid())),
                  (std::vector<QStringList>{{usuario}}));
        delete w;
        w = nullptr;
        fprincipalyux = nullptr;
    }
}
