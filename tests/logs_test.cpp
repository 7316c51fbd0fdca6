// Installation directory lookup and the text logs of the installation
// directory.
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "vcl/controls.h"
#include "vcl/exceptions.h"
#include "vcl/sysutils.h"
#include "vcl/textfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString k2016 = "Software\\Tavrin\\KorvelERP2016";
const QString k2015 = "Software\\Tavrin\\KorvelERP2015";
const QString kSinClave = "No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016\\Directorio";

class Logs : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
        vcl::SetCommandLine({"envioyux"});
        fprincipalyux = new Tfprincipalyux(nullptr);
        registro = dir.file("registry.reg");
    }
    void TearDown() override { delete fprincipalyux; }

    void keys(const QMap<QString, QMap<QString, QString>>& k) { WriteRegistry(registro, k); }

    QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A line's date and time are checked apart; the rest byte for byte.
    QByteArray afterTime(const QByteArray& line) {
        const QByteArray fecha = vcl::ToAnsi(vcl::DateToStr(vcl::Date()));
        EXPECT_TRUE(line.startsWith(fecha + ",")) << line.toStdString();
        const QByteArray resto = line.mid(fecha.size() + 1);
        EXPECT_EQ(resto.indexOf(','), 8) << line.toStdString(); // HH:mm:ss
        return resto.mid(8);
    }

    TempDir dir;
    QString registro;
    RecordingPresenter boxes;
};

TEST_F(Logs, DirectoryLookupFollowsTheTwoKeys) {
    struct Case {
        const char* name;
        QMap<QString, QMap<QString, QString>> keys;
        QString expected;
        int boxes;
    };
    const QString registryMissing = dir.file("none.reg");
    const std::vector<Case> cases = {
        {"both keys", {{k2016, {{"Directorio", "/a"}}}, {k2015, {{"Directorio", "/b"}}}}, "/a", 0},
        {"only 2015", {{k2015, {{"Directorio", "/b"}}}}, "/b", 0},
        {"2016 without value", {{k2016, {{"Otro", "x"}}}, {k2015, {{"Directorio", "/b"}}}}, "", 0},
        {"trailing separator kept", {{k2016, {{"Directorio", "C:\\ERP\\"}}}}, "C:\\ERP\\", 0},
        {"neither key", {{"Software\\Otra", {{"Directorio", "/c"}}}}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys(c.keys);
        boxes.shown.clear();
        EXPECT_EQ(fprincipalyux->diraplicacion(), c.expected);
        ASSERT_EQ(int(boxes.shown.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.shown[0].text, kSinClave);
        }
    }
    // No file at all: no key opens, one box per lookup.
    qputenv("ENVIOYUX_REGISTRY", registryMissing.toLocal8Bit());
    boxes.shown.clear();
    fprincipalyux->diraplicacion();
    fprincipalyux->diraplicacion();
    EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST_F(Logs, ValueOfAnotherKindRaisesTheRegistryError) {
    QFile f(registro);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016]\r\n"
            "\"Directorio\"=dword:00000010\r\n");
    f.close();
    qputenv("ENVIOYUX_REGISTRY", registro.toLocal8Bit());
    EXPECT_THROW(fprincipalyux->diraplicacion(), vcl::ERegistryException);
}

TEST_F(Logs, LinesOfTheThreeLogsByteForByte) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    fprincipalyux->archivo_auditoria("15", "236", "FA  001234Código");
    fprincipalyux->AgregarLineaLog("errorenvio.txt",
                                   {"No se pudo conectar con el servidor h:\\datos\\DST\\korvel.fdb"});
    fprincipalyux->AgregarLineaLog("ERRORES.TXT", {"", "uno, dos\r\ntres"});
    fprincipalyux->AgregarLineaLog("ERRORES.TXT", {"NIñO", ""});

    EXPECT_EQ(afterTime(read(dir.file("ENVIO.TXT"))), QByteArray(",15,236,FA  001234C\xf3"
                                                                 "digo\r\n"));
    EXPECT_EQ(afterTime(read(dir.file("errorenvio.txt"))),
              QByteArray(",No se pudo conectar con el servidor h:\\datos\\DST\\korvel.fdb\r\n"));
    const QByteArray errores = read(dir.file("ERRORES.TXT"));
    const qsizetype second = errores.indexOf("tres\r\n") + 6;
    EXPECT_EQ(afterTime(errores.left(second)), QByteArray(",,uno, dos tres\r\n"));
    EXPECT_EQ(afterTime(errores.mid(second)), QByteArray(",NI\xf1O,\r\n"));
}

// Whatever a value holds, an entry is one line: each line end inside a value
// (CR LF, a lone CR, a lone LF) is written as one space. Commas stay.
TEST_F(Logs, LineEndsInsideAValueAreWrittenAsSpaces) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    struct Case {
        const char* what;
        QString value;
        QByteArray written;
    };
    const Case cases[] = {
        {"CR LF", "uno\r\ndos", "uno dos"},
        {"lone CR", "uno\rdos", "uno dos"},
        {"lone LF", "uno\ndos", "uno dos"},
        {"LF CR is two line ends", "uno\n\rdos", "uno  dos"},
        {"a forged line", "x\r\n01/01/2000,00:00:00,999,1,FV", "x 01/01/2000,00:00:00,999,1,FV"},
        {"only line ends", "\r\n\r\n", "  "},
        {"at both ends", "\nuno\r", " uno "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* log : {"ENVIO.TXT", "errorenvio.txt", "ERRORES.TXT"}) {
            SCOPED_TRACE(log);
            QFile::remove(dir.file(log));
            fprincipalyux->AgregarLineaLog(log, {c.value, "fin"});
            const QByteArray linea = read(dir.file(log));
            EXPECT_EQ(linea.count('\r'), 1) << linea.toStdString();
            EXPECT_EQ(linea.count('\n'), 1) << linea.toStdString();
            EXPECT_EQ(afterTime(linea), "," + c.written + ",fin\r\n");
        }
    }
}

// Each log is a regular file of the directory or nothing: a name that is a
// symbolic link is not followed (the file it points to stays as it was, a
// missing one is not created), and a FIFO never holds the writer, with or
// without a reader at the other end. The line is lost, as for any log that
// cannot be opened.
TEST_F(Logs, ALogThatIsNotARegularFileLosesTheLine) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    TempDir otra;
    const QString victima = otra.file("victima.txt");
    const QByteArray contenido = "intacto\r\n";
    enum class Kind { LinkToFile, DanglingLink, FifoWithoutReader, FifoWithReader };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {
        {"link to a file", Kind::LinkToFile},
        {"link to a missing file", Kind::DanglingLink},
        {"FIFO with nobody reading", Kind::FifoWithoutReader},
        {"FIFO with a reader", Kind::FifoWithReader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* log : {"ENVIO.TXT", "errorenvio.txt", "ERRORES.TXT"}) {
            SCOPED_TRACE(log);
            const QByteArray path = QFile::encodeName(dir.file(log));
            QFile::remove(dir.file(log));
            QFile::remove(victima);
            int lector = -1;
            switch (c.kind) {
            case Kind::LinkToFile: {
                QFile f(victima);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(contenido);
                f.close();
                ASSERT_EQ(::symlink(QFile::encodeName(victima).constData(), path.constData()), 0);
                break;
            }
            case Kind::DanglingLink:
                ASSERT_EQ(::symlink(QFile::encodeName(victima).constData(), path.constData()), 0);
                break;
            case Kind::FifoWithoutReader:
                ASSERT_EQ(::mkfifo(path.constData(), 0666), 0);
                break;
            case Kind::FifoWithReader:
                ASSERT_EQ(::mkfifo(path.constData(), 0666), 0);
                lector = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(lector, 0);
                break;
            }
            QElapsedTimer reloj;
            reloj.start();
            EXPECT_NO_THROW(fprincipalyux->AgregarLineaLog(log, {"1", "línea"}));
            EXPECT_LT(reloj.elapsed(), 2000);
            if (lector >= 0) {
                char byte;
                EXPECT_LE(::read(lector, &byte, 1), 0) << "the reader got a byte";
                ::close(lector);
            }
            switch (c.kind) {
            case Kind::LinkToFile:
                EXPECT_EQ(read(victima), contenido);
                EXPECT_TRUE(QFileInfo(dir.file(log)).isSymLink());
                break;
            case Kind::DanglingLink:
                EXPECT_FALSE(QFile::exists(victima));
                EXPECT_TRUE(QFileInfo(dir.file(log)).isSymLink());
                break;
            default:
                EXPECT_EQ(QFileInfo(dir.file(log)).isFile(), false);
                break;
            }
            QFile::remove(dir.file(log));
        }
    }
    // The same names as regular files get their lines again.
    fprincipalyux->AgregarLineaLog("ENVIO.TXT", {"1"});
    EXPECT_EQ(afterTime(read(dir.file("ENVIO.TXT"))), ",1\r\n");
}

// A log that the tool creates is readable by everyone and writable by its
// owner only, less what the umask takes away; never writable by everyone.
TEST_F(Logs, NewLogIsNotWritableByOthers) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    for (const mode_t mascara : {mode_t(0), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mascara);
        QFile::remove(dir.file("ENVIO.TXT"));
        const mode_t previa = ::umask(mascara);
        fprincipalyux->archivo_auditoria("1", "2", "3");
        ::umask(previa);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file("ENVIO.TXT")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mascara);
    }
}

TEST_F(Logs, MissingLogIsCreatedAndAnExistingOneOnlyGrows) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    {
        QFile f(dir.file("ENVIO.TXT"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\r\n");
    }
    fprincipalyux->archivo_auditoria("1", "2", "3");
    const QByteArray log = read(dir.file("ENVIO.TXT"));
    EXPECT_TRUE(log.startsWith("earlier\r\n"));
    EXPECT_EQ(log.count("\r\n"), 2);

    fprincipalyux->AgregarLineaLog("nuevo.txt", {"x"});
    EXPECT_EQ(read(dir.file("nuevo.txt")).count("\r\n"), 1);
}

TEST_F(Logs, UnwritableLogLosesTheLineAndTheCallerCarriesOn) {
    keys({{k2016, {{"Directorio", dir.path() + "/missing-folder"}}}});
    EXPECT_NO_THROW(fprincipalyux->archivo_auditoria("1", "2", "3"));
    EXPECT_FALSE(QFile::exists(dir.file("missing-folder/ENVIO.TXT")));

    // A log that exists but cannot be opened (here a folder of that name,
    // which even root cannot open as a file) is neither replaced nor written.
    keys({{k2016, {{"Directorio", dir.path()}}}});
    ASSERT_TRUE(QDir(dir.path()).mkdir("ENVIO.TXT"));
    EXPECT_NO_THROW(fprincipalyux->archivo_auditoria("1", "2", "3"));
    EXPECT_TRUE(QFileInfo(dir.file("ENVIO.TXT")).isDir());
}

// A disk that fills up in the middle of a line (here a file size limit)
// loses that whole line, and the next line starts on a line of its own.
TEST_F(Logs, FullDiskLosesTheWholeLineNeverAPiece) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    fprincipalyux->AgregarLineaLog("medida.txt", {"1", "236", "FV000001C"});
    const qsizetype largo = read(dir.file("medida.txt")).size();
    const QByteArray antes = "earlier\r\n";

    struct rlimit original;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previo = ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    for (const qsizetype corte : {qsizetype(3), qsizetype(12), qsizetype(20), largo - 2, largo - 1}) {
        SCOPED_TRACE(corte);
        {
            QFile f(dir.file("ENVIO.TXT"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(antes);
        }
        struct rlimit limite = original;
        limite.rlim_cur = rlim_t(antes.size() + corte);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
        fprincipalyux->archivo_auditoria("1", "236", "FV000001C");
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
        EXPECT_EQ(read(dir.file("ENVIO.TXT")), antes);

        fprincipalyux->archivo_auditoria("2", "236", "FV000002C");
        const QByteArray log = read(dir.file("ENVIO.TXT"));
        ASSERT_TRUE(log.startsWith(antes)) << log.toStdString();
        EXPECT_EQ(afterTime(log.mid(antes.size())), QByteArray(",2,236,FV000002C\r\n"));
    }
    ::signal(SIGXFSZ, previo);
}

TEST_F(Logs, EmptyDirectoryWritesAtTheRoot) {
    keys({{k2016, {{"Otro", "x"}}}});
    // "\ENVIO.TXT" is the root of the file system here. Only look at the path
    // the line would take; write nothing there from a test.
    EXPECT_EQ(vcl::NativePath(fprincipalyux->diraplicacion() + "\\" + "ENVIO.TXT"), "/ENVIO.TXT");
}

TEST_F(Logs, ConnectionFileOfTheUnusedLookup) {
    keys({{k2016, {{"Directorio", dir.path()}}}});
    EXPECT_EQ(fprincipalyux->ubicaciondb(), "");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "No se encontró el archivo de conexión con la base de datos.");
    QFile f(dir.file("conectenvio.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("servidor:/ruta\r\n");
    f.close();
    EXPECT_EQ(fprincipalyux->ubicaciondb(), "servidor:/ruta");
}

} // namespace
