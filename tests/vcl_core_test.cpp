/*
 * Tests the vcl layer under a live Qt application: number and string conversions, Windows-1252
 * text, formats and the clock, the application's exception guard and message boxes, component
 * ownership, text files, timers and forms. Many tests drive a modal loop by queuing work with
 * QTimer::singleShot before calling ShowModal, so the queued callback runs inside that loop and
 * ends it. Tests that change process-wide state put the exception handler, the terminated flag,
 * the main form and TZ back before they finish, so later tests start from the defaults. Helpers in
 * anonymous namespaces spin the event loop for a time, read files and list the visible message
 * boxes.
 */
#include "support/support.h"
#include "vcl/application.h"
#include "vcl/component.h"
#include "vcl/dialogs.h"
#include "vcl/exceptions.h"
#include "vcl/forms.h"
#include "vcl/sysutils.h"
#include "vcl/textfile.h"
#include "vcl/timer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using testsupport::RecordingPresenter;

using testsupport::SpinUntil;

namespace {

// Waits on a monotonic clock while letting the event loop run in slices of at most 5 ms, so timers
// and posted events fire during the wait. The total wait can overrun ms by one slice plus the time
// spent handling events.
void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Returns the marker "<missing>" when the file cannot be opened, so a missing file fails a
// comparison with a visible value instead of matching an empty expectation.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The bytes of a file read whole and exclusively; nullopt when it was not.
std::optional<QByteArray> ReadFileExclusive(const QString& path) {
    // Caps the read at 1 << 20 = 1048576 bytes and asks for exclusive access through the third
    // argument. Any outcome other than Read maps to nullopt, whether the file is missing or
    // locked.
    vcl::FileBytes read = vcl::ReadRegularFile(path, 1 << 20, true);
    if (read.outcome != vcl::ReadOutcome::Read)
        return std::nullopt;
    return read.bytes;
}

} // namespace

// ---- strings and numbers ---------------------------------------------------

TEST(SysUtils, StrToIntReadsWholeNumbersAsTheClassLibraryDoes) {
    // Each row pairs a text with its expected int. A "$", "0x" or "X" prefix marks hexadecimal, so
    // "$1F" = 16 + 15 = 31, and "$FFFFFFFF" is taken as a 32-bit pattern, giving -1. Decimal text
    // must stay within the int range.
    const struct {
        const char* text;
        int value;
    } good[] = {
        {"0", 0},
        {"123", 123},
        {"-123", -123},
        {"+5", 5},
        {"   42", 42},
        {"007", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"X10", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
    };
    // Streaming c.text into the failure names the row that failed.
    for (const auto& c : good)
        EXPECT_EQ(vcl::StrToInt(c.text), c.value) << c.text;

    // The rejected texts are: empty or blank text, a trailing space, stray letters, a decimal
    // point, a lone sign or prefix, doubled signs, values one past either end of the int range, a
    // hex value that needs 33 bits, and digits that are not ASCII.
    const char* const bad[] = {"",   " ",   "42 ",        "4a",          "1.5",         "-",          "$",
                               "0x", "+-1", "2147483648", "-2147483649", "99999999999", "$100000000", "١٢"};
    // A text that is wrongly accepted records a failure through ADD_FAILURE, and the loop goes on
    // to the next text. A rejected text must throw an EConvertError whose message quotes the text
    // exactly as given.
    for (const char* text : bad) {
        try {
            vcl::StrToInt(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const vcl::EConvertError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(text)));
        }
    }
}

// QuotedStr doubles each embedded quote and then wraps the text, so two quotes become six
// characters: the outer pair plus two doubled quotes.
TEST(SysUtils, QuotedStrUpperCaseIntToStr) {
    EXPECT_EQ(vcl::QuotedStr(""), "''");
    EXPECT_EQ(vcl::QuotedStr("O'Brien"), "'O''Brien'");
    EXPECT_EQ(vcl::QuotedStr("''"), "''''''");
    // UpperCase raises only a to z. The ñ, ú and é keep their case, and an already upper Ñ stays
    // as it is.
    EXPECT_EQ(vcl::UpperCase(QStringLiteral("niño")), QStringLiteral("NIñO"));
    EXPECT_EQ(vcl::UpperCase(QStringLiteral("Ñandú az AZ 09 é")), QStringLiteral("ÑANDú AZ AZ 09 é"));
    // The long long value is the int minimum, and its full decimal text must come back, sign
    // included.
    EXPECT_EQ(vcl::IntToStr(-2147483648LL), "-2147483648");
    EXPECT_EQ(vcl::IntToStr(0), "0");
}

// Byte 0 is left out, so the round trip covers the 255 bytes from 1 to 255.
TEST(SysUtils, Windows1252IsLosslessForEveryByte) {
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    // FromAnsi must yield exactly one QChar per byte, and ToAnsi must give back the very same
    // bytes.
    const QString text = vcl::FromAnsi(all);
    ASSERT_EQ(text.size(), 255);
    EXPECT_EQ(vcl::ToAnsi(text), all);

    // In this code page, byte 0x80 is the euro sign U+20AC and byte 0xF1 is ñ.
    EXPECT_EQ(vcl::FromAnsi("\x80"), QString(QChar(0x20AC)));
    EXPECT_EQ(vcl::FromAnsi("\xF1"), QStringLiteral("ñ"));
    // The five bytes the code page leaves undefined map to the code unit of the same value; for
    // example, 0x81 becomes U+0081. This mapping is what lets the 255-byte round trip above be
    // lossless.
    for (char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'})
        EXPECT_EQ(vcl::FromAnsi(QByteArray(1, undefined)).at(0).unicode(), char16_t(uchar(undefined)));
    // The reverse direction gives ñ as 0xF1 and € as 0x80, with ASCII unchanged.
    EXPECT_EQ(vcl::ToAnsi(QStringLiteral("año €")), QByteArray("a\xF1o \x80"));
    // Outside the code page: one '?' per character, a surrogate pair included.
    EXPECT_EQ(vcl::ToAnsi(QStringLiteral("a日\U0001F600b\u0080")), QByteArray("a??b?"));
}

TEST(SysUtils, FormatsAndSqlLiterals) {
    // The workstation's long time never carries a time zone.
    const QString longTime = vcl::LongTimeFormat();
    EXPECT_FALSE(longTime.isEmpty());
    // 't' is the Qt format letter for the time zone, so its absence is what this check looks for.
    EXPECT_FALSE(longTime.contains(QLatin1Char('t'))) << longTime.toStdString();
    EXPECT_FALSE(vcl::ShortDateFormat().isEmpty());

    // Both SQL literals are quoted and zero-padded in year-month-day and hour-minute-second order;
    // for example, 5 March 2024 becomes '2024-03-05'.
    EXPECT_EQ(vcl::SqlDate(QDate(2024, 3, 5)), "'2024-03-05'");
    EXPECT_EQ(vcl::SqlTime(QTime(7, 8, 9)), "'07:08:09'");

    // Once SetFormatSettings has replaced the patterns, DateToStr and TimeToStr follow them. For
    // example, dd/MM/yyyy puts the day first, giving 05/03/2024, and HH gives 13 for one in the
    // afternoon.
    vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
    EXPECT_EQ(vcl::ShortDateFormat(), "dd/MM/yyyy");
    EXPECT_EQ(vcl::DateToStr(QDate(2024, 3, 5)), "05/03/2024");
    EXPECT_EQ(vcl::TimeToStr(QTime(13, 4, 5)), "13:04:05");
}

// The date and time of day of the clock's instant in this computer's zone,
// here a zone five hours behind UTC set for the test.
TEST(SysUtils, NowIsTheInstantInTheLocalZone) {
    // Both the value and whether TZ was set at all are saved, so a variable that was unset is
    // unset again rather than restored as empty.
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // In the POSIX TZ form "COT5", the zone is named COT and lies five hours west of UTC. tzset
    // makes the C library read the variable again before Now is called.
    qputenv("TZ", "COT5");
    tzset();
    // Two UTC readings bracket the call, so the instant Now returns can be checked to lie between
    // them.
    const QDateTime utcBefore = QDateTime::currentDateTimeUtc();
    const QDateTime now = vcl::Now();
    const QDateTime utcAfter = QDateTime::currentDateTimeUtc();
    // TZ is restored before any check runs, so the zone change never outlives this test, whatever
    // the checks find.
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();

    // The offset must be -5 × 3600 = -18000 seconds.
    EXPECT_EQ(now.offsetFromUtc(), -5 * 3600);
    // msecsTo compares instants whatever their offsets. A slack of 1 ms on each side absorbs the
    // clock's granularity.
    EXPECT_LE(utcBefore.msecsTo(now), utcBefore.msecsTo(utcAfter) + 1);
    EXPECT_GE(utcBefore.msecsTo(now), -1);
    // Moving the UTC instant back five hours gives the wall-clock reading. Now's date and time
    // must equal that reading, so Now carries local fields and not UTC fields with only an offset
    // attached.
    const QDateTime wall = now.toUTC().addSecs(-5 * 3600);
    EXPECT_EQ(now.date(), wall.date());
    EXPECT_EQ(now.time(), wall.time());
}

TEST(SysUtils, BeepIsCounted) {
    // The beep count is cumulative over the process, so the test compares against the count read
    // before the calls.
    const int before = vcl::BeepCount();
    vcl::Beep();
    vcl::Beep();
    EXPECT_EQ(vcl::BeepCount(), before + 2);
}

// ---- application -------------------------------------------------------------

TEST(Application, TitleIsTheExecutableName) {
    EXPECT_EQ(vcl::App().Title(), "vcl_core_test");
    vcl::App().SetTitle("Otro");
    EXPECT_EQ(vcl::App().Title(), "Otro");
    // An empty title brings the default back: the executable's name.
    vcl::App().SetTitle(QString());
    EXPECT_EQ(vcl::App().Title(), "vcl_core_test");
}

TEST(Application, GuardRoutesEveryExceptionButTheSilentAbort) {
    // EAbort and a call that throws nothing reach no handler. Every other throw is reported: vcl
    // exceptions with their own message, a std::exception with its what() text, and any other
    // thrown value as "Unknown exception".
    const struct {
        const char* what;
        std::function<void()> fn;
        bool reported;
        QString message;
    } cases[] = {
        {"abort", [] { throw vcl::EAbort(); }, false, ""},
        {"class library error", [] { throw vcl::EConvertError("'x' is not a valid integer value"); }, true,
         "'x' is not a valid integer value"},
        {"overflow", [] { throw vcl::EIntOverflow(); }, true, "Integer overflow"},
        {"standard library error", [] { throw std::runtime_error("boom"); }, true, "boom"},
        {"anything else", [] { throw 42; }, true, "Unknown exception"},
        {"nothing thrown", [] {}, false, ""},
    };
    // The object passed to Guard must reach the handler unchanged as the sender.
    QObject sender;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QString> seen;
        QObject* seenSender = nullptr;
        // The handler captures this iteration's locals by reference, so it is installed again on
        // each pass to point at the current ones.
        vcl::App().SetOnException([&](QObject* s, const vcl::Exception& e) {
            seen.push_back(e.Message());
            seenSender = s;
        });
        vcl::App().Guard(c.fn, &sender);
        // The ASSERT stops on a wrong count before seen[0] is read.
        ASSERT_EQ(seen.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(seen[0], c.message);
            EXPECT_EQ(seenSender, &sender);
        }
    }
    // Clearing the handler sends later guarded exceptions back to the default box.
    vcl::App().SetOnException(nullptr);
}

TEST(Application, WithoutHandlerTheMessageGoesToAPlainBox) {
    RecordingPresenter boxes;
    vcl::App().SetOnException(nullptr);
    // With no handler, Guard shows the message in a Plain box titled with the application's title.
    // The EAbort on the next line shows nothing, so the two calls produce only one box.
    vcl::App().Guard([] { throw vcl::EDatabaseError("sin conexión"); });
    vcl::App().Guard([] { throw vcl::EAbort(); });
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, vcl::MessageKind::Plain);
    EXPECT_EQ(boxes.shown[0].title, vcl::App().Title());
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("sin conexión"));
}

// A handler that fails does not escape, and the original message still
// reaches the person in a plain box, whatever the handler threw.
TEST(Application, AFailingHandlerDoesNotEscapeAndTheOriginalMessageIsShown) {
    // The handler fails in three ways: with a standard exception, with a vcl exception, and with a
    // thrown value that is not an exception.
    const std::vector<std::function<void()>> fallos = {
        [] { throw std::runtime_error("again"); },
        [] { throw vcl::ERegistryException("Invalid data type for 'Directorio'"); },
        [] { throw 7; },
    };
    for (const auto& falla : fallos) {
        RecordingPresenter boxes;
        // falla is captured by reference; the loop variable lives until Guard returns.
        vcl::App().SetOnException([&](QObject*, const vcl::Exception&) { falla(); });
        vcl::App().Guard(
            [] { throw vcl::EConvertError("'x' is not a valid integer value"); }); // would terminate if it escaped
        // The throwing handler is cleared before the ASSERTs, so a failed check cannot leave it
        // installed for later tests.
        vcl::App().SetOnException(nullptr);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, vcl::MessageKind::Plain);
        EXPECT_EQ(boxes.shown[0].text, QStringLiteral("'x' is not a valid integer value"));
    }
}

// A box shows its text as it is: markup in it is neither obeyed nor eaten.
TEST(MessageBox, ShowsTextAsPlainText) {
    // Read as markup, the tags would vanish into italic and bold and the & would be an entity
    // start, so the painted pixels differ between the two readings.
    const QString texto = QStringLiteral("<i>srv:/x</i> & <b>datos</b>");
    for (const vcl::MessageKind kind : {vcl::MessageKind::Plain, vcl::MessageKind::Error}) {
        SCOPED_TRACE(int(kind));
        // pintado holds the label as shown. comoTexto and comoMarcado hold the same label
        // repainted with its format forced to PlainText and then to RichText.
        QImage pintado, comoTexto, comoMarcado;
        QString mostrado;
        QTimer mirar;
        mirar.setSingleShot(true);
        // ShowMessage and ShowError block in the box's own loop. The inspection therefore runs
        // from a timer that fires inside that loop after 50 ms, and done(0) closes the box so the
        // Show call returns.
        QObject::connect(&mirar, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                    pintado = label->grab().toImage();
                    mostrado = label->text();
                    // The same label made to paint its text as text, then as
                    // markup.
                    const Qt::TextFormat formato = label->textFormat();
                    label->setTextFormat(Qt::PlainText);
                    comoTexto = label->grab().toImage();
                    label->setTextFormat(Qt::RichText);
                    comoMarcado = label->grab().toImage();
                    // The label's format is put back after the grabs, so the box closes as it was
                    // shown.
                    label->setTextFormat(formato);
                }
                box->done(0);
            }
        });
        mirar.start(50);
        if (kind == vcl::MessageKind::Plain)
            vcl::ShowMessage(texto);
        else
            vcl::ShowError(texto);
        EXPECT_EQ(mostrado, texto);
        ASSERT_FALSE(pintado.isNull());
        // The box must paint like the plain-text rendering and unlike the rich-text rendering. The
        // second condition shows that the two readings really differ for this text, so the first
        // one is meaningful.
        EXPECT_TRUE(pintado == comoTexto) << "the box does not paint the text as text";
        EXPECT_TRUE(pintado != comoMarcado);
    }
}

namespace {

// Hidden boxes, such as those already closed and awaiting deletion, are skipped.
std::vector<QMessageBox*> VisibleBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

} // namespace

// The real lone box: showing it returns at once, the box takes no window's
// input away, a second text goes into the open box, and once closed it
// opens anew. Over a modal window it belongs to that window, which would
// otherwise take every click away from it.
TEST(LoneBox, OneRealBoxThatWaitsForNoOne) {
    vcl::LoneBox lone;
    EXPECT_FALSE(lone.IsOpen());
    // The second Show reuses the open box: its text and kind replace the first, so the Error kind
    // turns the icon to Critical, and only one box is visible.
    lone.Show(vcl::MessageKind::Plain, "primero");
    lone.Show(vcl::MessageKind::Error, "<b>segundo</b>");
    ASSERT_TRUE(lone.IsOpen());
    std::vector<QMessageBox*> boxes = VisibleBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "<b>segundo</b>");
    // With PlainText, the tags in "<b>segundo</b>" stay literal characters.
    EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(boxes[0]->windowTitle(), vcl::App().Title());
    // A NonModal box blocks no other window, and Show returned without waiting for it.
    EXPECT_EQ(boxes[0]->windowModality(), Qt::NonModal);
    EXPECT_EQ(boxes[0]->buttons().size(), 1);
    // IsOpen turns false as soon as OK is clicked. Deferred deletions are then flushed before
    // checking that no visible box remains.
    boxes[0]->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(lone.IsOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(VisibleBoxes().empty());

    vcl::Form modal(nullptr);
    bool shown = false;
    // The callback runs inside ShowModal's loop, so the box opens while the form is modal. Setting
    // the result then ends the loop with the box still open.
    QTimer::singleShot(0, [&] {
        lone.Show(vcl::MessageKind::Plain, "tercero");
        shown = true;
        modal.SetModalResult(vcl::mrOk);
    });
    EXPECT_EQ(modal.ShowModal(), vcl::mrOk);
    EXPECT_TRUE(shown);
    boxes = VisibleBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "tercero");
    // The box is a child of the form, so destroying modal at the end of the test also destroys the
    // box.
    EXPECT_EQ(boxes[0]->parentWidget(), &modal);
}

// A presenter that only knows boxes that wait (the recording one) shows a
// lone box once; a text meanwhile, from the box's own loop, opens nothing.
TEST(LoneBox, WithAPresenterThatWaitsTheTextMeanwhileOpensNothing) {
    RecordingPresenter presenter;
    vcl::LoneBox lone;
    bool openMeanwhile = false;
    // whileOpen runs while the presenter's waiting box is up, that is, inside the outer Show.
    // There IsOpen is true, so the nested Show adds nothing.
    presenter.whileOpen = [&](const testsupport::Shown&) {
        openMeanwhile = lone.IsOpen();
        lone.Show(vcl::MessageKind::Plain, "segundo");
    };
    lone.Show(vcl::MessageKind::Plain, "primero");
    EXPECT_TRUE(openMeanwhile);
    // This presenter waits, so the lone box has already closed by the time the outer Show returns,
    // and only the first text was ever presented.
    EXPECT_FALSE(lone.IsOpen());
    EXPECT_EQ(presenter.texts(), QStringList{"primero"});
}

// ---- components ----------------------------------------------------------------

namespace {
// Appends its name to the shared log when destroyed, so the log records the order of destruction.
// log_ is a reference, so the log must outlive every Probe.
struct Probe : vcl::Component {
    Probe(vcl::Component* owner, const QString& name, QStringList& log) : Component(owner, name), log_(log) {}
    ~Probe() override { log_ << Name(); }
    QStringList& log_;
};
} // namespace

TEST(Component, OwnerFreesItsComponentsLastCreatedFirst) {
    QStringList log;
    auto* owner = new Probe(nullptr, "owner", log);
    new Probe(owner, "a", log);
    auto* b = new Probe(owner, "b", log);
    new Probe(b, "b1", log);
    auto* c = new Probe(owner, "c", log);
    auto* d = new Probe(owner, "d", log);
    // b1 belongs to b, not to owner. ComponentCount counts only owner's direct components (a, b,
    // c, d = 4), and FindComponent does not search nested ones. "C" finds c, so the name match
    // ignores case.
    EXPECT_EQ(owner->ComponentCount(), 4);
    EXPECT_EQ(owner->FindComponent("C"), c);
    EXPECT_EQ(owner->FindComponent("b1"), nullptr);

    // Deleting c logs "c" and removes it from owner's list, leaving 3.
    delete c; // leaves its owner
    EXPECT_EQ(owner->ComponentCount(), 3);
    // SetOwner(nullptr) detaches d without destroying it.
    d->SetOwner(nullptr);
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(d->Owner(), nullptr);

    // The owner's destructor body logs "owner" first; then the remaining components are freed
    // last-created first: b, which frees its own b1, and then a.
    delete owner;
    EXPECT_EQ(log, (QStringList{"c", "owner", "b", "b1", "a"}));
    // d is no longer owned, so it must be freed by hand.
    delete d;
}

// ---- text files ----------------------------------------------------------------

TEST(TextFile, CreateAppendAndWindows1252Bytes) {
    testsupport::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("logs")));
    // The system builds paths with '\'.
    const QString systemPath = dir.path() + "\\logs\\ENVIO.TXT";
    const QString path = dir.file("logs/ENVIO.TXT");
    // NativePath turns the backslash form into the same path dir.file gives, and TextFile accepts
    // the backslash form directly.
    EXPECT_EQ(vcl::NativePath(systemPath), path);

    vcl::TextFile f(systemPath);
    // Reset opens for reading and fails on a missing file, and Append fails rather than create
    // one. With nothing open, Write fails too.
    EXPECT_FALSE(f.Reset());
    EXPECT_FALSE(f.Append()); // never creates
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(f.Write("x"));

    // Rewrite creates the file and opens it for writing. Write encodes as Windows-1252, so "año,€"
    // becomes the bytes a, F1, o, comma, 80.
    ASSERT_TRUE(f.Rewrite());
    EXPECT_TRUE(f.Write(QStringLiteral("año,€")));
    EXPECT_TRUE(f.Write("\r\n"));
    EXPECT_TRUE(f.Close());
    // A second Close fails because nothing is open.
    EXPECT_FALSE(f.Close());
    ASSERT_TRUE(f.Append());
    // WriteBytes writes raw bytes. The explicit length 5 keeps the embedded NUL, which a C string
    // would end at.
    EXPECT_TRUE(f.WriteBytes(QByteArray("x\0y\r\n", 5)));
    EXPECT_TRUE(f.Close());
    // The 12 bytes are 5 from the text, 2 for CR LF and 5 raw, with no newline conversion in
    // either direction.
    EXPECT_EQ(readAll(path), QByteArray("a\xF1o,\x80\r\nx\0y\r\n", 12));

    // A file opened with Reset is read-only, so Write fails.
    ASSERT_TRUE(f.Reset());
    EXPECT_FALSE(f.Write("read only"));
    EXPECT_TRUE(f.Close());

    // Rewrite on an existing file truncates it to zero bytes.
    ASSERT_TRUE(f.Rewrite()); // empties
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(readAll(path), QByteArray());
}

TEST(TextFile, FilesThatCannotBeWrittenReportFailure) {
    testsupport::TempDir dir;
    // The temporary QFile creates held.txt empty and closes it at the end of the statement.
    QFile(dir.file("held.txt")).open(QIODevice::WriteOnly);
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing directory", dir.file("none/ENVIO.TXT")},
        {"a directory", dir.path()},
        {"below a file", dir.file("held.txt/x")},
    };
    // Each path fails to open in both modes, and Write then fails because no file is open.
    for (const auto& c : cases) {
        vcl::TextFile f(c.path);
        EXPECT_FALSE(f.Rewrite()) << c.what;
        EXPECT_FALSE(f.Append()) << c.what;
        EXPECT_FALSE(f.Write("x")) << c.what;
    }

    // A writer holds the file alone: a second writer and an exclusive reader
    // both fail until it closes.
    vcl::TextFile first(dir.file("held.txt"));
    ASSERT_TRUE(first.Append());
    vcl::TextFile second(dir.file("held.txt"));
    EXPECT_FALSE(second.Append());
    EXPECT_FALSE(second.Rewrite());
    // Opening for reading still succeeds while first holds the file for writing, but the exclusive
    // read on the next lines does not.
    EXPECT_TRUE(second.Reset()); // readers are welcome
    second.Close();
    EXPECT_FALSE(ReadFileExclusive(dir.file("held.txt")).has_value());
    EXPECT_TRUE(first.Write("uno"));
    first.Close();
    // Once first has closed, second can take the file for writing. It writes nothing, so the
    // content stays "uno".
    EXPECT_TRUE(second.Append());
    second.Close();
    EXPECT_EQ(ReadFileExclusive(dir.file("held.txt")).value_or("<none>"), "uno");

    if (geteuid() != 0) { // the superuser writes read-only files all the same
        ::chmod(QFile::encodeName(dir.file("held.txt")).constData(), 0444);
        vcl::TextFile ro(dir.file("held.txt"));
        EXPECT_FALSE(ro.Append());
        EXPECT_FALSE(ro.Rewrite());
    }
}

TEST(TextFile, ReadFileExclusive) {
    testsupport::TempDir dir;
    // A missing file gives nullopt.
    EXPECT_FALSE(ReadFileExclusive(dir.file("SERVIDORES.cfg")).has_value());
    QFile f(dir.file("SERVIDORES.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("a\r\n\0b", 5));
    f.close();
    // CR, LF and NUL come back byte for byte, and the backslash path form is accepted.
    EXPECT_EQ(ReadFileExclusive(dir.path() + "\\SERVIDORES.cfg").value_or("<none>"), QByteArray("a\r\n\0b", 5));
}

// ---- timer ---------------------------------------------------------------------

TEST(Timer, TicksEveryIntervalAndNotAtZero) {
    vcl::Timer timer;
    // The defaults are a 1000 ms interval, enabled and counting.
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_TRUE(timer.Counting());
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    // Over 150 ms at 20 ms, about 7 ticks are due. The bounds 3 to 8 allow for scheduling delays.
    timer.SetInterval(20);
    spinFor(150);
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 8);

    // An interval of 0 stops the counting, so no tick arrives.
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Counting());
    ticks = 0;
    spinFor(80);
    EXPECT_EQ(ticks, 0);

    // While the timer is disabled, a new interval does not start counting. Enabling it again
    // resumes ticking at 10 ms.
    timer.SetEnabled(false);
    timer.SetInterval(10);
    EXPECT_FALSE(timer.Counting());
    spinFor(60);
    EXPECT_EQ(ticks, 0);
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Counting());
    EXPECT_TRUE(SpinUntil([&] { return ticks > 0; }, 1000));
}

TEST(Timer, ReArmingRestartsTheCountAndTheSameSettingDoesNot) {
    // The timer runs at 150 ms; 50 ms in, the action happens. A restart puts
    // the next tick a whole interval after the action; otherwise it comes
    // about 100 ms after it.
    const struct {
        const char* what;
        std::function<void(vcl::Timer&)> action;
        bool restarts;
        int intervalAfter;
    } cases[] = {
        {"same interval", [](vcl::Timer& t) { t.SetInterval(150); }, false, 150},
        {"switch on while on", [](vcl::Timer& t) { t.SetEnabled(true); }, false, 150},
        {"other interval", [](vcl::Timer& t) { t.SetInterval(130); }, true, 130},
        {"off and on again",
         [](vcl::Timer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         },
         true, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vcl::Timer timer;
        QElapsedTimer clock;
        qint64 tickAt = -1;
        // Only the first tick's time is recorded.
        timer.OnTimer = [&] {
            if (tickAt < 0)
                tickAt = clock.elapsed();
        };
        timer.SetInterval(150);
        // Switching off and on just before clock.start makes counting begin at a known moment.
        timer.SetEnabled(false);
        timer.SetEnabled(true);
        clock.start();
        spinFor(50);
        // If the tick has already fired, the test's timing premise does not hold, and the test
        // stops.
        ASSERT_LT(tickAt, 0) << "machine too slow for this test";
        const qint64 actionAt = clock.elapsed();
        c.action(timer);
        ASSERT_TRUE(SpinUntil([&] { return tickAt >= 0; }, 2000));
        if (c.restarts)
            EXPECT_GE(tickAt - actionAt, c.intervalAfter - 2);
        else
            EXPECT_LT(tickAt - actionAt, c.intervalAfter - 20);
    }
}

TEST(Timer, TicksReachAModalFormLoop) {
    vcl::Form form(nullptr, "fmodal");
    // The timer is owned by the form, and its ticks run inside ShowModal's loop. The third tick
    // sets the result, which ends the loop and hides the form.
    vcl::Timer timer(&form);
    timer.SetInterval(5);
    int ticks = 0;
    timer.OnTimer = [&] {
        if (++ticks == 3)
            form.SetModalResult(vcl::mrOk);
    };
    EXPECT_EQ(form.ShowModal(), vcl::mrOk);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(form.isVisible());
}

TEST(Timer, TicksNestInsideARealMessageBoxOpenedByATick) {
    // The default presenter: a real box whose loop keeps timers running,
    // even the timer whose tick opened it.
    const struct {
        vcl::MessageKind kind;
        QMessageBox::Icon icon;
    } cases[] = {
        {vcl::MessageKind::Plain, QMessageBox::NoIcon},
        {vcl::MessageKind::Error, QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        vcl::Timer timer;
        timer.SetInterval(5);
        int ticks = 0;
        int depth = 0, maxDepth = 0;
        bool done = false;
        QString title, text;
        // The icon starts as Information, which neither case expects, so a box that was never read
        // fails the check.
        QMessageBox::Icon icon = QMessageBox::Information;
        int buttons = 0;
        timer.OnTimer = [&] {
            ++ticks;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            // Tick 1 blocks in the box's loop, where ticks 2 and 3 run nested, raising depth to 2.
            // Tick 3 accepts the box, so ShowMessage returns in tick 1, which then disables the
            // timer and sets done.
            if (ticks == 1) {
                if (c.kind == vcl::MessageKind::Plain)
                    vcl::ShowMessage("hola");
                else
                    vcl::ShowError("fallo");
                timer.SetEnabled(false);
                done = true;
            } else if (ticks == 3) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                        title = box->windowTitle();
                        text = box->text();
                        icon = box->icon();
                        buttons = int(box->buttons().size());
                        box->accept();
                    }
            }
            --depth;
        };
        // Without nested ticks the box would stay open: close it after a while.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    box->done(0);
        });
        // The watchdog closes any still-visible box after 2000 ms, so a missing nested tick fails
        // the checks instead of hanging.
        watchdog.start(2000);
        ASSERT_TRUE(SpinUntil([&] { return done; }));
        EXPECT_GE(ticks, 3);
        EXPECT_EQ(maxDepth, 2);
        EXPECT_EQ(title, vcl::App().Title());
        EXPECT_EQ(text, c.kind == vcl::MessageKind::Plain ? "hola" : "fallo");
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, 1);
    }
}

// ---- forms -----------------------------------------------------------------------

TEST(Form, ShowModalReturnsTheModalResultAfterTheClosingHandler) {
    vcl::Form form(nullptr);
    QStringList log;
    int vetoes = 1;
    // The handler receives caHide by default. Setting caNone vetoes the close.
    form.OnClose = [&](vcl::CloseAction& action) {
        EXPECT_EQ(action, vcl::CloseAction::caHide);
        log << QString("close %1").arg(form.ModalResult());
        // vetoes-- > 0 holds only on the first call: 1 > 0, then 0 > 0 is false.
        if (vetoes-- > 0)
            action = vcl::CloseAction::caNone; // keeps the window open
    };
    QTimer::singleShot(0, [&] { form.SetModalResult(vcl::mrOk); });
    QTimer::singleShot(30, [&] {
        // After the veto, the modal result reads 0 and the form is still shown. The result 7 then
        // closes the form, since no veto is left.
        log << QString("still %1 %2").arg(form.ModalResult()).arg(form.isVisible());
        form.SetModalResult(7);
    });
    EXPECT_EQ(form.ShowModal(), 7);
    // The first entry shows the modal result was already mrOk (1) when the handler ran, so the
    // handler sees the result that closes the form.
    EXPECT_EQ(log, (QStringList{"close 1", "still 0 1", "close 7"}));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.ModalResult(), 7);
}

TEST(Form, CloseAndTheCloseBoxEndAModalShowWithCancel) {
    const struct {
        const char* what;
        std::function<void(vcl::Form&)> close;
    } cases[] = {
        {"Close", [](vcl::Form& f) { f.Close(); }},
        {"close box", [](vcl::Form& f) { f.close(); }},
        {"reject", [](vcl::Form& f) { f.reject(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vcl::Form form(nullptr);
        int closes = 0;
        form.OnClose = [&](vcl::CloseAction&) { ++closes; };
        QTimer::singleShot(0, [&] { c.close(form); });
        EXPECT_EQ(form.ShowModal(), vcl::mrCancel);
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST(Form, TerminateEndsAModalLoopWithCancelWithoutTheClosingHandler) {
    vcl::Form form(nullptr);
    int closes = 0;
    form.OnClose = [&](vcl::CloseAction&) { ++closes; };
    // Terminate ends the modal loop with mrCancel without calling OnClose.
    QTimer::singleShot(0, [] { vcl::App().Terminate(); });
    EXPECT_EQ(form.ShowModal(), vcl::mrCancel);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(vcl::App().Terminated());
    // While Terminated stays set, ShowModal returns mrCancel at once. ResetTerminated clears the
    // flag for later tests.
    EXPECT_EQ(form.ShowModal(), vcl::mrCancel); // still terminated: at once
    vcl::App().ResetTerminated();
}

TEST(Form, TerminateAlsoEndsAMessageBoxOpenInsideAModalWindow) {
    vcl::Form form(nullptr);
    vcl::Timer timer(&form);
    timer.SetInterval(5);
    int ticks = 0;
    bool boxReturned = false;
    // Tick 1 opens a real box inside the modal loop, and tick 3 runs nested in the box's loop.
    // Terminate then ends both loops: ShowMessage returns, and ShowModal gives mrCancel.
    timer.OnTimer = [&] {
        if (++ticks == 1) {
            vcl::ShowMessage("abierto"); // a real box
            boxReturned = true;
        } else if (ticks == 3) {
            vcl::App().Terminate();
        }
    };
    EXPECT_EQ(form.ShowModal(), vcl::mrCancel);
    EXPECT_TRUE(boxReturned);
    vcl::App().ResetTerminated();
}

TEST(Form, ModalCloseWithFreeReleasesTheWindowAfterTheLoop) {
    vcl::Component owner;
    QPointer<vcl::Form> form = new vcl::Form(&owner);
    form->OnClose = [](vcl::CloseAction& action) { action = vcl::CloseAction::caFree; };
    QTimer::singleShot(0, [&] { form->SetModalResult(vcl::mrOk); });
    EXPECT_EQ(form->ShowModal(), vcl::mrOk);
    // With caFree, deletion is deferred, so the form still exists when ShowModal returns. Flushing
    // DeferredDelete then frees it and removes it from its owner.
    ASSERT_FALSE(form.isNull()); // the caller may still read it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Form, CloseHidesOrFreesAWindowShownModeless) {
    const struct {
        vcl::CloseAction action;
        bool visible;
        bool freed;
    } cases[] = {
        {vcl::CloseAction::caHide, false, false},
        {vcl::CloseAction::caNone, true, false},
        {vcl::CloseAction::caFree, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.action));
        vcl::Component owner;
        QPointer<vcl::Form> form = new vcl::Form(&owner);
        int destroyed = 0;
        form->OnDestroy = [&] { ++destroyed; };
        form->OnClose = [&](vcl::CloseAction& a) { a = c.action; };
        form->show();
        form->Close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(form.isNull(), c.freed);
        EXPECT_EQ(destroyed, c.freed ? 1 : 0);
        if (form) {
            EXPECT_EQ(form->isVisible(), c.visible);
        }
    }
}

TEST(Form, ClosingTheMainFormTerminates) {
    vcl::Form form(nullptr);
    vcl::App().SetMainForm(&form);
    form.show();
    // Closing the main form through the close box sets Terminated. The main form and the flag are
    // reset after the check.
    form.close(); // the close box
    EXPECT_TRUE(vcl::App().Terminated());
    vcl::App().SetMainForm(nullptr);
    vcl::App().ResetTerminated();
}

TEST(Form, OwnedWindowIsASeparateWindowFreedWithItsOwner) {
    auto* owner = new vcl::Form(nullptr, "principal");
    QPointer<vcl::Form> child = new vcl::Form(owner, "secundaria");
    // A form owned by another form becomes its child widget but is still its own window.
    // FindComponent ignores case, and deleting the owner deletes the child.
    EXPECT_EQ(child->parentWidget(), owner);
    EXPECT_TRUE(child->isWindow());
    EXPECT_EQ(owner->FindComponent("SECUNDARIA"), child.data());
    delete owner;
    EXPECT_TRUE(child.isNull());
}

namespace {
// Runs DoCreate in the constructor, so OnCreate fires at construction. It also counts paintEvent
// calls for the repaint test.
struct CreatedForm : vcl::Form {
    explicit CreatedForm(std::function<void()> onCreate) : Form(nullptr) {
        OnCreate = std::move(onCreate);
        DoCreate();
    }
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        Form::paintEvent(e);
    }
    int paints = 0;
};
} // namespace

TEST(Form, HandlersRunThroughTheGuard) {
    std::vector<QString> errors;
    vcl::App().SetOnException([&](QObject*, const vcl::Exception& e) { errors.push_back(e.Message()); });
    // The throw from OnCreate is reported first, during construction. The OnActivate throw is
    // reported when ShowModal activates the form, and neither one escapes.
    CreatedForm form([] { throw vcl::EConvertError("al crear"); });
    int activations = 0;
    form.OnActivate = [&] {
        ++activations;
        throw vcl::EDatabaseError("al activar");
    };
    QTimer::singleShot(0, [&] {
        // The callback spins until an activation has happened and then ends the loop. Activation
        // can happen more than once, so errors is checked with GE.
        SpinUntil([&] { return activations > 0; }, 1000);
        form.SetModalResult(vcl::mrOk);
    });
    EXPECT_EQ(form.ShowModal(), vcl::mrOk);
    EXPECT_GE(activations, 1);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], "al crear");
    EXPECT_EQ(errors[1], "al activar");
    vcl::App().SetOnException(nullptr);
}

// Activation follows the active form: a message box or a file dialog over a
// form is no form, so the form getting the focus back from one is not
// activated again; another form in between is.
TEST(Form, ActivatedWhenTheActiveFormChangesNotAfterABox) {
    vcl::Form uno(nullptr), otro(nullptr);
    QMessageBox caja;
    int activaciones = 0;
    uno.OnActivate = [&] { ++activaciones; };
    // WindowActivate is sent straight to each widget. caja is a message box that is never shown.
    auto activar = [](QWidget* w) {
        QEvent e(QEvent::WindowActivate);
        QApplication::sendEvent(w, &e);
    };
    activar(&uno);
    EXPECT_EQ(activaciones, 1);
    activar(&caja);
    activar(&uno);
    // uno is activated once. Going through the box and back adds nothing, but going through otro
    // and back counts as a second activation.
    EXPECT_EQ(activaciones, 1);
    activar(&otro);
    activar(&uno);
    EXPECT_EQ(activaciones, 2);
}

// What changed is painted within the call, without the event loop.
TEST(Form, RepaintPaintsAtOnce) {
    CreatedForm form([] {});
    form.show();
    // Processing events first lets the initial paints happen, so the baseline count is stable.
    QCoreApplication::processEvents();
    const int before = form.paints;
    form.update(); // changed
    // update only marks the form as changed. Repaint paints within the call, so the count rises
    // without the event loop running.
    form.Repaint();
    EXPECT_GT(form.paints, before);
}

TEST(Form, KeyPreviewSeesTheKeysOfItsControlsFirst) {
    for (const bool preview : {true, false}) {
        SCOPED_TRACE(preview);
        vcl::Form form(nullptr);
        auto* edit = new QLineEdit(&form);
        (new QVBoxLayout(&form))->addWidget(edit);
        form.KeyPreview = preview;
        QStringList seen;
        // Each entry records the key and the edit's text at the moment the form saw it.
        form.OnKeyDown = [&](int key, Qt::KeyboardModifiers) { seen << QString("%1 [%2]").arg(key).arg(edit->text()); };
        form.show();
        edit->setFocus();
        ASSERT_EQ(form.focusWidget(), edit);

        // Keys are sent straight to the edit.
        auto press = [&](int key, const QString& text) {
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(edit, &down);
        };
        press(Qt::Key_A, "a");        // the control takes it
        press(Qt::Key_F5, {});        // the control ignores it: it travels to the window
        EXPECT_EQ(edit->text(), "a"); // not consumed by the preview
        // With preview on, the form sees A before the edit inserts it (text still empty) and F5
        // after, with "a". With preview off, OnKeyDown hears neither key, even F5, which the edit
        // ignores.
        if (preview)
            EXPECT_EQ(seen, (QStringList{QString("%1 []").arg(Qt::Key_A), QString("%1 [a]").arg(Qt::Key_F5)}));
        else
            EXPECT_TRUE(seen.isEmpty()) << seen.join(", ").toStdString();
    }
}

TEST(Form, KeysOfTheWindowItselfReachOnKeyDown) {
    vcl::Form form(nullptr);
    QList<int> keys;
    form.OnKeyDown = [&](int key, Qt::KeyboardModifiers) { keys << key; };
    form.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // A key sent to the form itself reaches OnKeyDown without KeyPreview.
    QApplication::sendEvent(&form, &esc);
    EXPECT_EQ(keys, QList<int>{Qt::Key_Escape});
    EXPECT_TRUE(form.isVisible()); // Escape alone does not close a window
}
