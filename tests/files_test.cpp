// The tool and the files around it on a shared machine: what the process
// list shows of its password, logs that someone replaced by a link or a
// FIFO, a file-size limit, and texts of the databases that hold line ends.
// The built tool runs as a second process, started from the command line,
// against the real server.
#include "transfer_fixture.h"

#include "support/timebounds.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfer;

namespace {

QString Numero(int i) { return QString::number(i).rightJustified(6, '0'); }

class Files : public ToolProcessFixture {
protected:
    // Invoices 1..count at the source and one copy event for each, to DST.
    void Facturas(int count) {
        QString sql;
        for (int i = 1; i <= count; ++i)
            sql += FacturaSql("FV", Numero(i), "Cliente " + Numero(i)) + EventoSql({.id = i, .numero = Numero(i)});
        Origen(sql);
    }
    // Every invoice at the destination exactly once.
    void ExpectFacturasUnaVez(int count) {
        std::vector<QStringList> esperado;
        for (int i = 1; i <= count; ++i)
            esperado.push_back({Numero(i), "1"});
        EXPECT_EQ(EnDestino("select FACT_NUMERO, count(*) from FACTURAS_YUX group by FACT_NUMERO order by 1"),
                  esperado);
    }

    // The command-line start with the site's server, user and password and
    // the company "ORI". enHijo runs in the child before the program starts.
    void Arrancar(const std::function<void()>& enHijo = {}) {
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        if (enHijo)
            tool.setChildProcessModifier(enHijo);
        tool.start(QStringLiteral(ENVIOYUX_BINARY), {site.serverText(), testsupport::ServerUser(),
                                                     testsupport::ServerPassword(), QStringLiteral("ORI")});
        ASSERT_TRUE(tool.waitForStarted(10000));
    }

    // Waits (a minute at most) until no event of the company is pending.
    bool EsperarEnviados(const QString& compania) {
        QElapsedTimer reloj;
        reloj.start();
        const QString sql =
            "select count(*) from replica_eventos where RPEV_FECREP is null and RPEV_COMPANIA = '" + compania + "'";
        while (reloj.elapsed() < 60000 && tool.state() == QProcess::Running) {
            if (EnOrigen(sql)[0][0] == "0")
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Asks the tool to end as a service manager does; the seconds it took.
    double Terminar() {
        QElapsedTimer reloj;
        reloj.start();
        ::kill(pid_t(tool.processId()), SIGTERM);
        EXPECT_TRUE(tool.waitForFinished(20000));
        return double(reloj.elapsed()) / 1000.0;
    }
};

QByteArray Leer(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The password is taken with the other parameters and then wiped from the
// process's argument area, which every user of the machine can read for as
// long as the tool runs; the other parameters stay as they were. The run,
// whose company connection needs the password, is sent all the same.
TEST_F(Files, PasswordIsWipedFromTheProcessList) {
    Facturas(2);
    Arrancar();
    ASSERT_TRUE(EsperarEnviados("DST"));
    ASSERT_EQ(tool.state(), QProcess::Running);

    const QByteArray cmdline = Leer(QStringLiteral("/proc/%1/cmdline").arg(tool.processId()));
    const QByteArray clave = testsupport::ServerPassword().toUtf8();
    EXPECT_FALSE(cmdline.contains(clave)) << cmdline.toStdString();
    const QByteArray esperado = QByteArray(ENVIOYUX_BINARY) + '\0' + site.serverText().toUtf8() + '\0' +
                                testsupport::ServerUser().toUtf8() + '\0' + QByteArray(clave.size() + 1, '\0') + "ORI" +
                                '\0';
    EXPECT_EQ(cmdline, esperado);
    ExpectFacturasUnaVez(2);
    EXPECT_LE(Terminar(), testsupport::TimeBoundMs(10000) / 1000.0);
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
}

// The logs replaced by what a careless or hostile user of the machine may
// put there: a FIFO that nobody reads in place of "ENVIO.TXT" (it would hold
// the run in its open), a link to another file in place of
// "errorenvio.txt", and a link to a missing file in place of "ERRORES.TXT".
// Their lines are lost, the file that a link names stays as it was (a
// missing one is not created), and the run sends everything; SIGTERM then
// ends the tool within seconds.
TEST_F(Files, LogsThatAreLinksOrFifosNeitherMisdirectNorHoldTheRun) {
    // "BAD" cannot be reached: its failure is an "errorenvio.txt" line. The
    // destinations are taken in the order of their codes, so it comes first.
    Origen(ReplicaCompaniaSql("BAD", "127.0.0.1/3999:" + site.root()) +
           EventoSql({.id = 10, .tipo = 100, .compania = "BAD"}));
    Facturas(3);
    testsupport::TempDir otra;
    const QString victima = otra.file("otro.txt");
    const QString ausente = otra.file("ausente.txt");
    {
        QFile f(victima);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("intacto\r\n");
    }
    const QString envio = site.installDir() + "/ENVIO.TXT";
    ASSERT_EQ(::mkfifo(QFile::encodeName(envio).constData(), 0666), 0);
    ASSERT_TRUE(QFile::link(victima, site.installDir() + "/errorenvio.txt"));
    ASSERT_TRUE(QFile::link(ausente, site.installDir() + "/ERRORES.TXT"));

    Arrancar();
    ASSERT_TRUE(EsperarEnviados("DST"));
    ExpectFacturasUnaVez(3);
    EXPECT_EQ(Pendientes(), QStringList{"10"});
    EXPECT_EQ(Leer(victima), "intacto\r\n");
    EXPECT_FALSE(QFileInfo::exists(ausente));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(envio).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    EXPECT_LE(Terminar(), testsupport::TimeBoundMs(10000) / 1000.0);
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
}

// Under a file-size limit a log write past it fails as on a full disk: the
// line is lost whole, the lines before it stay whole, and the run sends
// every invoice. The tool starts with the signal that the limit raises in
// its default action, which ends a process.
TEST_F(Files, FileSizeLimitDropsTheLineAndTheRunGoesOn) {
    Facturas(3);
    const QByteArray antes = "earlier\r\n";
    const QString envio = site.installDir() + "/ENVIO.TXT";
    {
        QFile f(envio);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(antes);
    }
    // Room for one line of the run (date, time, 1,236,FV000001C: far less
    // than 60 bytes in any short date and long time format), not for two.
    const rlim_t limite = rlim_t(antes.size() + 60);
    Arrancar([limite] {
        struct rlimit r {};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limite;
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::signal(SIGXFSZ, SIG_DFL);
    });
    ASSERT_TRUE(EsperarEnviados("DST")) << "exit status " << tool.exitStatus() << ", code " << tool.exitCode();
    ExpectFacturasUnaVez(3);
    ASSERT_EQ(tool.state(), QProcess::Running);

    const QByteArray log = Leer(envio);
    ASSERT_TRUE(log.startsWith(antes)) << log.toStdString();
    const QByteArray linea = log.mid(antes.size());
    EXPECT_EQ(linea.count("\r\n"), 1) << log.toStdString();
    EXPECT_TRUE(linea.endsWith(",1,236,FV000001C\r\n")) << log.toStdString();

    EXPECT_LE(Terminar(), testsupport::TimeBoundMs(10000) / 1000.0);
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
}

// Texts of the databases with line ends in them, one for each log: an
// event's code ("ENVIO.TXT"), a destination's server text
// ("errorenvio.txt") and the server's own message of an error that ends the
// run ("ERRORES.TXT"). Each entry stays one line, a line end inside it
// written as a space.
TEST_F(Files, LineEndsInDatabaseTextsLeaveOneLinePerEntry) {
    const QString malo = "127.0.0.1/3999:" + site.root();
    site.createDestination("DSX", "DROP TABLE CONFIGURACION;\n");
    Origen(ReplicaCompaniaSql("BAD", malo) + ReplicaCompaniaSql("DSX", site.serverText()) +
           EventoSql({.id = 1, .tipo = 100, .compania = "BAD"}) + EventoSql({.id = 2, .tipo = 100}) +
           EventoSql({.id = 3, .tipo = 100, .compania = "DSX"}) +
           "UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = RPCO_SERVIDOR || ascii_char(13) || ascii_char(10) || "
           "'falsa' WHERE RPCO_COD = 'BAD';\n"
           "UPDATE replica_eventos SET RPEV_CODIGO = 'C' || ascii_char(13) || ascii_char(10) || 'forjada' "
           "WHERE RPEV_ID = 2;\n");
    Preparar();
    Correr();

    // Every line end of each file closes an entry of its own.
    for (const char* log : {"ENVIO.TXT", "errorenvio.txt", "ERRORES.TXT"}) {
        SCOPED_TRACE(log);
        const QByteArray bytes = site.log(log);
        EXPECT_EQ(bytes.count('\r'), 1) << bytes.toStdString();
        EXPECT_EQ(bytes.count('\n'), 1) << bytes.toStdString();
    }
    EXPECT_EQ(LogResto("ENVIO.TXT"), QStringList{"2,100,FV000001C forjada"});
    EXPECT_EQ(LogResto("errorenvio.txt"), QStringList{"No se pudo conectar con el servidor 127.0.0.1/3999:" +
                                                      site.root() + " falsa\\datos\\BAD\\korvel.fdb"});
    // The server's message runs over several lines; its entry does not.
    ASSERT_EQ(presenter.shown.size(), 1u);
    const QString mensaje = presenter.shown[0].text;
    EXPECT_TRUE(mensaje.contains('\n')) << mensaje.toStdString();
    EXPECT_TRUE(mensaje.contains("CONFIGURACION")) << mensaje.toStdString();
    EXPECT_EQ(LogResto("ERRORES.TXT"),
              QStringList{testsupport::ServerUser().toUpper() + "," +
                          mensaje.mid(QStringLiteral("Se presento el siguiente error: ").size()).replace('\n', ' ')});
}

// The files that the tool reads, replaced: the registry file and
// "SERVIDORES.cfg" made a FIFO that nobody writes (it would hold the start
// in its open), a link to /dev/zero (endless) or a file far larger than any
// real one. The start with the sign-in window reads both at once. The tool
// neither waits on them nor reads them whole: it is still running a moment
// later, and SIGTERM ends it within seconds.
TEST_F(Files, ReadFilesReplacedNeitherHoldNorExhaustTheTool) {
    const QString servidores = site.installDir() + "/SERVIDORES.cfg";
    const QString registro = site.root() + "/otro.reg";
    enum class Kind { Fifo, LinkToZero, Large };
    const struct {
        const char* what;
        bool esRegistro; // else "SERVIDORES.cfg"
        Kind kind;
        qint64 size;
    } cases[] = {
        {"registry file: FIFO", true, Kind::Fifo, 0},
        {"registry file: link to /dev/zero", true, Kind::LinkToZero, 0},
        {"registry file: past 64 MB", true, Kind::Large, (qint64(64) << 20) + 1},
        {"SERVIDORES.cfg: FIFO", false, Kind::Fifo, 0},
        {"SERVIDORES.cfg: link to /dev/zero", false, Kind::LinkToZero, 0},
        {"SERVIDORES.cfg: past 4 MB", false, Kind::Large, (qint64(4) << 20) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = c.esRegistro ? registro : servidores;
        QFile::remove(path);
        const QByteArray nativo = QFile::encodeName(path);
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(nativo.constData(), 0666), 0);
            break;
        case Kind::LinkToZero:
            ASSERT_EQ(::symlink("/dev/zero", nativo.constData()), 0);
            break;
        case Kind::Large: {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(c.size));
            break;
        }
        }
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        if (c.esRegistro)
            entorno.insert("ENVIOYUX_REGISTRY", registro);
        tool.setProcessEnvironment(entorno);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(ENVIOYUX_BINARY), QStringList{});
        ASSERT_TRUE(tool.waitForStarted(10000));
        EXPECT_FALSE(tool.waitForFinished(1500)) << "ended by itself, status " << tool.exitStatus();
        if (tool.state() == QProcess::Running) {
            EXPECT_LE(Terminar(), testsupport::TimeBoundMs(10000) / 1000.0);
            EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        }
        KillTool();
        QFile::remove(path);
    }
}
