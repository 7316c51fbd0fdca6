// The server list of the sign-in window: "SERVIDORES.cfg" in the
// installation directory, read byte by byte when the window is created.
#include "support/support.h"

#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "principalyux/principalyux.h"
#include "vcl/application.h"
#include "vcl/controls.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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
