// The application-wide handler of unhandled errors: which Spanish box an
// error message gives, the "ERRORES.TXT" line it leaves first, and the
// silent abort that leaves no trace.
#include "support/support.h"

#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "db/connection.h"
#include "principalyux/principalyux.h"
#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/sysutils.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Each line: today's date, a time, then the values; ended by CR LF. The
// tails may span several lines of the file.
void ExpectLogLines(const QByteArray& log, const QStringList& tails) {
    // The expected prefix is today's date in the short format set by the fixture, passed through
    // ToAnsi as each tail is and ended by a comma, so a line dated another day fails at once.
    const QByteArray fecha = vcl::ToAnsi(vcl::DateToStr(vcl::Date())) + ",";
    // pos walks the file as one byte stream rather than split lines, so a tail that holds a line
    // break of its own still matches.
    qsizetype pos = 0;
    for (const QString& tail : tails) {
        SCOPED_TRACE(tail.toStdString());
        ASSERT_EQ(log.mid(pos, fecha.size()), fecha) << log.toStdString();
        pos += fecha.size();
        // The time is taken as exactly eight bytes and only its shape is checked, because the
        // second of the write is not known.
        const QByteArray hora = log.mid(pos, 8);
        EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(QString::fromLatin1(hora)).hasMatch())
            << hora.toStdString();
        pos += 8;
        // A tail "OPERADOR,x" expects ",OPERADOR,x\r\n" right after the time.
        const QByteArray resto = "," + vcl::ToAnsi(tail) + "\r\n";
        ASSERT_EQ(log.mid(pos, resto.size()), resto) << log.toStdString();
        pos += resto.size();
    }
    // After the last tail pos must sit at the end of the file, so an extra line or stray bytes
    // fail.
    EXPECT_EQ(pos, log.size()) << "unexpected text after the lines: " << log.mid(pos).toStdString();
}

// Each test gets fixed date and time formats, a bare command line, a fresh main window, its own
// Site and a presenter that records each box shown (text, kind, title).
class Handler : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixing the formats makes the date that the handler writes and the one that
        // ExpectLogLines builds come from the same pattern.
        vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
        vcl::SetCommandLine({"envioyux"});
        vcl::App().ResetTerminated();
        // The handler's log line takes its user field from this window (FUsuario), so it must
        // exist before any error is handled.
        fprincipalyux = new Tfprincipalyux(nullptr);
    }
    void TearDown() override {
        delete fprincipalyux;
        fprincipalyux = nullptr;
    }

    Site site;
    RecordingPresenter boxes;
};

struct Case {
    const char* what;
    QString message;
    QString shown;
};

} // namespace

// Each case checks MensajeParaError directly and then the same message through HandleException,
// which must show exactly one Plain box with that text and the application's title.
TEST_F(Handler, MessageChosenByTheFirstMatchingRowAndQuotedName) {
    const QString rojo = QStringLiteral("El nombre de Usuario o la clave son incorrectas.");
    const QString ruta = QStringLiteral("No se encontró el archivo o la ruta ");
    const QString equipo = QStringLiteral("No se encontró el equipo servidor con nombre ");
    const QString otro = QStringLiteral("Se presento el siguiente error: ");
    // Rows are tried in a fixed order (refused login, missing file, unknown host), and their
    // phrases match case-sensitively. The name appended is the text between the first two double
    // quotes anywhere in the message, e.g. "\"primero\" I/O error..." gives "primero". With fewer
    // than two double quotes the name is empty, and with no row the generic prefix is followed by
    // the whole message.
    const std::vector<Case> cases = {
        {"refused login", "Your user name and password are not defined. Ask your database administrator.", rojo},
        {"row 1 before row 2", "I/O error for file \"a.fdb\"\nYour user name and password are not defined", rojo},
        {"row 2 before row 3", "Unable to complete network request to host \"h\".\nI/O error for file \"f.fdb\"",
         ruta + "h"},
        {"file name between quotes", "I/O error for file \"/datos/general.fdb\"\nError while trying to open file",
         ruta + "/datos/general.fdb"},
        {"host name between quotes", "Unable to complete network request to host \"nohost\".", equipo + "nohost"},
        {"quoted text before the phrase", "\"primero\" I/O error for file \"segundo\"", ruta + "primero"},
        {"no double quote", "I/O error for file general.fdb", ruta},
        {"operation named before the file",
         "I/O error during \"open\" operation for file \"/datos/general.fdb\"\n-Error while trying to open file",
         ruta + "/datos/general.fdb"},
        {"operation named, quoted text before the phrase", "\"primero\" I/O error during \"open\" operation for file",
         ruta + "primero"},
        {"operation named, no file name", "I/O error during \"read\" operation for file", ruta},
        {"operation named, row 1 first",
         "I/O error during \"open\" operation for file \"a\"\nYour user name and password are not defined", rojo},
        {"operation named, row 2 before row 3",
         "Unable to complete network request to host \"h\".\nI/O error during \"open\" operation for file \"f\"",
         ruta + "h"},
        {"one double quote", "I/O error for file \"general.fdb", ruta},
        {"two adjacent double quotes", "Unable to complete network request to host \"\".", equipo},
        {"single quotes do not count", "Unable to complete network request to host 'srv'.", equipo},
        {"lower case does not match", "your user name and password are not defined",
         otro + "your user name and password are not defined"},
        {"upper case does not match", "UNABLE TO COMPLETE NETWORK REQUEST to host \"x\"",
         otro + "UNABLE TO COMPLETE NETWORK REQUEST to host \"x\""},
        {"anything else", "Table unknown\n-USUARIO", otro + "Table unknown\n-USUARIO"},
        {"empty message", "", otro},
    };
    // Written as the second field of every log line these cases leave.
    fprincipalyux->FUsuario = QStringLiteral("OPERADOR");
    QStringList tails;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Tfaccesoyux::MensajeParaError(c.message), c.shown);
        const size_t before = boxes.shown.size();
        vcl::App().HandleException(vcl::EDatabaseError(c.message));
        ASSERT_EQ(boxes.shown.size(), before + 1);
        EXPECT_EQ(boxes.shown.back().text, c.shown);
        EXPECT_EQ(boxes.shown.back().kind, vcl::MessageKind::Plain);
        EXPECT_EQ(boxes.shown.back().title, vcl::App().Title());
        // The log keeps the message as given except that each line end becomes a space.
        tails << "OPERADOR," + QString(c.message).replace('\n', ' ');
    }
    // Every message goes into the log, one line each (a line end inside it
    // written as a space), and an empty one leaves an empty last field.
    ExpectLogLines(site.log("ERRORES.TXT"), tails);
}

TEST_F(Handler, LineIsWrittenBeforeTheBoxWithAnEmptyUserBeforeSignIn) {
    QByteArray logWhileOpen;
    // The log is read while the box is still open, which proves the line was written before the
    // box appeared.
    boxes.whileOpen = [&](const Shown&) { logWhileOpen = site.log("ERRORES.TXT"); };
    // Guard catches the throw and hands it to the same handler. No user has signed in yet, so the
    // user field is empty and the tail starts with a comma.
    vcl::App().Guard([] { throw vcl::EDatabaseError("Unable to complete network request to host \"srv\"."); });
    ASSERT_EQ(boxes.texts(), QStringList{"No se encontró el equipo servidor con nombre srv"});
    ExpectLogLines(logWhileOpen, {",Unable to complete network request to host \"srv\"."});

    // A second error appends; the file is never emptied.
    vcl::App().Guard([] { throw vcl::EConvertError("'x' is not a valid integer value"); });
    ExpectLogLines(site.log("ERRORES.TXT"),
                   {",Unable to complete network request to host \"srv\".", ",'x' is not a valid integer value"});
}

TEST_F(Handler, SilentAbortWritesNothingAndShowsNothing) {
    // EAbort is tried both thrown inside Guard and passed directly. Neither shows a box, and the
    // log file is not even created.
    vcl::App().Guard([] { throw vcl::EAbort(); });
    vcl::App().HandleException(vcl::EAbort());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(QFileInfo::exists(site.installDir() + "/ERRORES.TXT"));
}

// Messages come from the database client's failed opens, not written by hand, so the rows must
// match its real wording.
TEST_F(Handler, RealClientErrors) {
    site.createGeneral();
    struct Real {
        const char* what;
        QString path;
        QString user;
        QString password;
        QString shown; // empty: "Se presento el siguiente error: " and the message
    };
    const std::vector<Real> reals = {
        {"wrong password", site.generalPath(), ServerUser(), ServerPassword() + "x",
         "El nombre de Usuario o la clave son incorrectas."},
        {"unknown host", "nohost:" + site.root() + "/datos/general.fdb", ServerUser(), ServerPassword(),
         "No se encontró el equipo servidor con nombre nohost"},
        // The server names a missing file with the operation that failed
        // ("open") quoted before the file's name.
        {"missing database file", site.serverText() + "/datos/otra.fdb", ServerUser(), ServerPassword(),
         "No se encontró el archivo o la ruta " + site.root() + "/datos/otra.fdb"},
    };
    QStringList tails;
    for (const Real& r : reals) {
        SCOPED_TRACE(r.what);
        db::IBDatabase database;
        database.DatabaseName = r.path;
        database.GetParams().Set("User_Name", r.user);
        database.GetParams().Set("password", r.password);
        QString message;
        // Open must throw. If it connects, the case is marked failed and skipped so that no tail
        // is expected for it.
        try {
            database.Open();
            ADD_FAILURE() << "connected";
            continue;
        } catch (const vcl::EDatabaseError& e) {
            message = e.Message();
            vcl::App().HandleException(e);
        }
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().text, r.shown.isEmpty() ? "Se presento el siguiente error: " + message : r.shown);
        tails << "," + QString(message).replace('\n', ' ');
    }
    // One box per real error and none more.
    EXPECT_EQ(boxes.shown.size(), reals.size());
    ExpectLogLines(site.log("ERRORES.TXT"), tails);
}
