// The server list of the sign-in window: "SERVIDORES.cfg" in the
// installation directory, read byte by byte when the window is created.
#include "support/support.h"

#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "principalyux/principalyux.h"
#include "vcl/application.h"
#include "vcl/controls.h"

#include <QElapsedTimer>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

class ServerList : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetCommandLine({"envioyux"});
        vcl::App().ResetTerminated();
        fprincipalyux = new Tfprincipalyux(nullptr);
    }
    void TearDown() override {
        delete fprincipalyux;
        fprincipalyux = nullptr;
    }

    QString cfgPath() const { return site.installDir() + "/SERVIDORES.cfg"; }

    void write(const QByteArray& bytes) {
        QFile file(cfgPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // What a new sign-in window offers: its list, the box's items, the
    // selected item and the box's text.
    void expectOffered(const QStringList& expected) {
        Tfaccesoyux window(fprincipalyux);
        EXPECT_EQ(window.FServidores, expected);
        QStringList items;
        for (int i = 0; i < window.Servidor->count(); ++i)
            items << window.Servidor->itemText(i);
        EXPECT_EQ(items, expected);
        EXPECT_EQ(window.Servidor->currentIndex(), expected.isEmpty() ? -1 : 0);
        EXPECT_EQ(window.Servidor->currentText(), expected.isEmpty() ? QString() : expected.first());
    }

    Site site;
    RecordingPresenter boxes;
};

struct Case {
    const char* what;
    QByteArray bytes; // nullptr: no file
    QStringList expected;
};

QByteArray Bytes(const char* data, int size) { return QByteArray(data, size); }

} // namespace

TEST_F(ServerList, FileReadByteByByte) {
    const QByteArray a255(255, 'a');
    const std::vector<Case> cases = {
        {"CR LF", "127.0.0.1:/srv/korvel\r\nserver2\r\n", {"127.0.0.1:/srv/korvel", "server2"}},
        {"LF", "127.0.0.1:/srv/korvel\nserver2\n", {"127.0.0.1:/srv/korvel", "server2"}},
        {"a lone CR eats the next character", "uno\rdos\r\n", {"uno", "os"}},
        {"CR followed by CR: the second is lost", "uno\r\rdos\r\n", {"uno", "dos"}},
        {"CR as the last byte", "uno\r", {"uno"}},
        {"last line without a line end", "uno\r\ndos", {"uno"}},
        {"only a line without a line end", "uno", {}},
        {"empty file", "", {}},
        {"leading line end", "\r\nuno\r\n", {"", "uno"}},
        {"blank line", "uno\r\n\r\ndos\r\n", {"uno", "", "dos"}},
        {"repeated line", "uno\r\nuno\r\n", {"uno", "uno"}},
        {"nothing trimmed, nothing a comment", "  uno  \r\n# dos\r\n", {"  uno  ", "# dos"}},
        {"255 characters", a255 + "\r\nfin\r\n", {QString(a255), "fin"}},
        {"longer than 255: the rest is dropped", a255 + QByteArray(45, 'b') + "\r\nfin\r\n", {QString(a255), "fin"}},
        {"zero byte ends the entry", Bytes("ab\0cd\r\nef\r\n", 11), {"ab", "ef"}},
        {"zero byte first", Bytes("\0abc\r\n", 6), {""}},
        {"byte-order mark is text", "\xEF\xBB\xBFsrv\r\n", {QStringLiteral("ï»¿srv")}},
        {"Windows-1252 bytes",
         "Ca\xF1"
         "a \x80\xE9\r\n",
         {QStringLiteral("Caña €é")}},
        {"missing file", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(cfgPath());
        if (!c.bytes.isNull())
            write(c.bytes);
        expectOffered(c.expected);
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join("\n").toStdString();
}

TEST_F(ServerList, FileHeldByAnotherProgramGivesAnEmptyList) {
    write("uno\r\ndos\r\n");
    const int fd = ::open(QFile::encodeName(cfgPath()).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    expectOffered({});
    ::close(fd);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join("\n").toStdString();

    // Released, the same file is offered again; it is never written.
    expectOffered({"uno", "dos"});
    QFile file(cfgPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("uno\r\ndos\r\n"));
}

// Only a regular file of at most 4 MB is read, at once and without waiting:
// a link is followed to what it names, a FIFO or a device gives an empty
// list as a file that cannot be opened does, and a file past the limit is
// not read and a box names it.
TEST_F(ServerList, OnlyARegularFileOfBoundedSizeIsRead) {
    const qint64 limite = qint64(4) << 20;
    TempDir otra;
    const QString destino = otra.file("lista.cfg");
    const QByteArray ruta = QFile::encodeName(cfgPath());
    const QString demasiado = QStringLiteral("El archivo ") + cfgPath() +
                              QStringLiteral(" pasa de 4 MB y no se leyó: la lista de servidores queda vacía.");
    // A file of that size that starts with one line; the zeros after it are
    // a last line without a line end.
    auto grande = [](const QString& path, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("uno\r\n");
        ASSERT_TRUE(f.resize(size));
    };
    const struct {
        const char* what;
        std::function<void()> make;
        QStringList expected;
        QStringList shown;
    } cases[] = {
        {"link to a regular file",
         [&] {
             QFile f(destino);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("uno\r\ndos\r\n");
             f.close();
             ASSERT_EQ(::symlink(QFile::encodeName(destino).constData(), ruta.constData()), 0);
         },
         {"uno", "dos"},
         {}},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", ruta.constData()), 0); }, {}, {}},
        {"FIFO with nobody writing", [&] { ASSERT_EQ(::mkfifo(ruta.constData(), 0666), 0); }, {}, {}},
        {"exactly at the limit", [&] { grande(cfgPath(), limite); }, {"uno"}, {}},
        {"one byte past the limit", [&] { grande(cfgPath(), limite + 1); }, {}, {demasiado}},
        {"link to a file past the limit",
         [&] {
             grande(destino, limite * 64);
             ASSERT_EQ(::symlink(QFile::encodeName(destino).constData(), ruta.constData()), 0);
         },
         {},
         {demasiado}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(cfgPath());
        QFile::remove(destino);
        boxes.shown.clear();
        c.make();
        QElapsedTimer reloj;
        reloj.start();
        expectOffered(c.expected);
        EXPECT_LT(reloj.elapsed(), 5000);
        EXPECT_EQ(boxes.texts(), c.shown);
    }
}
