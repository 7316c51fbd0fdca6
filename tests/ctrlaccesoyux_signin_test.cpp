// The sign-in window against the real server: failed and successful
// attempts, the credentials it hands to the main window, the user query,
// the keyboard, and the ways the window ends.
#include "support/support.h"

#include "QxUtilCrpt/QxUtilCrpt.h"
#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "principalyux/principalyux.h"
#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;

namespace {

// Press and release each go through sendEvent, which delivers them synchronously, so whatever the
// window does with the key is done when SendKey returns and can be checked at once. The text
// argument carries the typed character where a key types one, such as "\r" for Enter or "x".
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    // ASSERT in a void helper only returns from the helper: a null target fails the test and sends
    // nothing.
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

class SignIn : public ::testing::Test {
protected:
    // Each test starts from a new main window in the global fprincipalyux, which every sign-in
    // window here takes as its owner.
    void SetUp() override {
        // Fixes the date format that DateToStr uses in MatchLog, so the date expected at the start
        // of each log line is built the same way in every run.
        vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
        vcl::SetCommandLine({"envioyux"});
        // The Esc and Salir tests leave the application terminated, and the next test must not
        // start that way.
        vcl::App().ResetTerminated();
        fprincipalyux = new Tfprincipalyux(nullptr);
    }
    void TearDown() override {
        // Deleting the owner also takes any sign-in window that outlived its test, as the one left
        // by the Esc test.
        delete fprincipalyux;
        fprincipalyux = nullptr;
        if (vcl::App().Terminated()) {
            // A termination request outside the application's loop leaves Qt's
            // quit flag up, and every later modal loop of this process would
            // return at once; one pass of the application's loop clears it.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
            QCoreApplication::exec();
        }
        // Cleared only after the quit pass above, which needs the flag to still be set when it
        // checks.
        vcl::App().ResetTerminated();
    }

    void writeServers(const QByteArray& bytes) {
        QFile file(site.installDir() + "/SERVIDORES.cfg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncate makes each call replace the whole list; the written byte count is not checked.
        file.write(bytes);
    }

    // Shows the window modally and runs the script inside its loop; a loop
    // the script fails to end is ended after a while with result 99.
    int runModal(Tfaccesoyux* window, std::function<void()> script) {
        // With a zero delay the script runs only once ShowModal's loop handles timers, so it runs
        // inside the modal loop. The window as context drops the timer if the window is deleted
        // first.
        QTimer::singleShot(0, window, std::move(script));
        QTimer::singleShot(60000, window, [window] { window->SetModalResult(99); });
        // The value returned is the window's modal result: 1 after a sign-in, mrCancel after Esc,
        // Salir or the close box, 99 from the guard timer above.
        return window->ShowModal();
    }

    void fill(Tfaccesoyux* w, const QString& server, const QString& user, const QString& password) {
        // setEditText types into the editable box without picking an item, so a server missing
        // from the list can be tried.
        w->Servidor->setEditText(server);
        w->Tusua->setText(user);
        w->TClave->setText(password);
    }

    // The window system activates a shown window a little later.
    static void waitActive(QWidget* w) {
        QElapsedTimer clock;
        clock.start();
        // Polls in 50 ms slices for up to 5 s; the ASSERT afterwards ends only this helper.
        while (!w->isActiveWindow() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(w->isActiveWindow());
    }

    // Runs the deferred deletions, as the message loop would after the
    // window closed.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    Site site;
    // Records each box in shown instead of showing it; its whileOpen callback runs while a box is
    // open.
    RecordingPresenter boxes;
};

// Lines of "ERRORES.TXT": date,time,user,message CR LF.
QRegularExpressionMatch MatchLog(const QByteArray& log, const QString& pattern) {
    // The line prefix is the escaped date, a comma, a time of any digits and a comma. Because the
    // prefix already ends with a comma, "<line>,message" has an empty user field, while "<line>" +
    // user + "," puts a user there.
    const QString fecha = QRegularExpression::escape(vcl::DateToStr(vcl::Date()));
    const QString linea = fecha + ",\\d\\d:\\d\\d:\\d\\d,";
    QString full = pattern;
    full.replace("<line>", linea);
    // ^ and $ anchor the whole log, so it must hold exactly the listed lines; DotMatchesEverything
    // lets .* cross line ends.
    return QRegularExpression("^" + full + "$", QRegularExpression::DotMatchesEverythingOption)
        .match(vcl::FromAnsi(log));
}

} // namespace

TEST_F(SignIn, FailedAttemptsKeepTheWindowOpenUntilOneSucceeds) {
    site.createGeneral();
    // One entry only: the test server, which the window then preselects.
    writeServers(site.serverText().toUtf8() + "\r\n");
    struct Failure {
        const char* what;
        QString server, user, password;
        QString shown;
    };
    const std::vector<Failure> failures = {
        {"wrong password", site.serverText(), ServerUser(), ServerPassword() + "x",
         "El nombre de Usuario o la clave son incorrectas."},
        {"unknown server", "nohost:" + site.root(), ServerUser(), ServerPassword(),
         "No se encontró el equipo servidor con nombre nohost"},
        {"empty password is left out", site.serverText(), ServerUser(), "",
         "El nombre de Usuario o la clave son incorrectas."},
    };

    auto* w = new Tfaccesoyux(fprincipalyux);
    // Setting the global lets the test check below that the window clears it when it frees itself.
    faccesoyux = w;
    // QPointer turns null when the window is deleted, which is how the end of the test sees
    // whether it was freed.
    QPointer<Tfaccesoyux> alive(w);
    EXPECT_EQ(w->Servidor->currentText(), site.serverText()) << "first entry preselected";
    bool scriptRan = false;
    const int result = runModal(w, [&] {
        scriptRan = true;
        for (const Failure& f : failures) {
            SCOPED_TRACE(f.what);
            fill(w, f.server, f.user, f.password);
            const size_t before = boxes.shown.size();
            w->SpeedButton1->click();
            // The attempt runs synchronously inside click, so exactly one box is already recorded
            // when click returns.
            ASSERT_EQ(boxes.shown.size(), before + 1);
            EXPECT_EQ(boxes.shown.back().text, f.shown);
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(w->ModalResult(), vcl::mrNone);
            EXPECT_EQ(w->Servidor->currentText(), f.server);
            EXPECT_EQ(w->Tusua->text(), f.user);
            EXPECT_EQ(w->TClave->text(), f.password);
            // After a failure the status panel stays up with its text; only a sign-in hides it.
            EXPECT_TRUE(w->Panel2->isVisible());
            EXPECT_EQ(w->Panel2->Caption(), "Conectando con el servidor origen");
            EXPECT_FALSE(fprincipalyux->DbGeneral->Connected());
            // Example: server "nohost:" + root gives "nohost:" + root + "/datos/general.fdb".
            EXPECT_EQ(fprincipalyux->DbGeneral->DatabaseName, f.server + "/datos/general.fdb");
            // The password parameter is present only when one was typed, so an empty password row
            // expects it missing.
            EXPECT_EQ(fprincipalyux->DbGeneral->GetParams().Has("password"), !f.password.isEmpty());
            EXPECT_TRUE(fprincipalyux->FUsuario.isEmpty());
            EXPECT_TRUE(fprincipalyux->FServidor.isEmpty());
            EXPECT_TRUE(fprincipalyux->FClaveCodificada.isEmpty());
        }
        // Picking index 0 puts the listed server back in the box after the failure rows typed
        // other text.
        w->Servidor->setCurrentIndex(0);
        w->Tusua->setText(ServerUser());
        w->TClave->setText(ServerPassword());
        w->SpeedButton1->click();
    });
    ASSERT_TRUE(scriptRan);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(w->Panel2->isHidden());
    EXPECT_EQ(boxes.shown.size(), failures.size());
    EXPECT_TRUE(fprincipalyux->DbGeneral->Connected());
    // Only a sign-in fills the credentials handed to the main window; the loop above checked them
    // empty after every failure.
    EXPECT_EQ(fprincipalyux->FServidor, site.serverText());
    EXPECT_EQ(fprincipalyux->FUsuario, vcl::UpperCase(ServerUser()));
    // The user is stored upper-cased, but the connection parameters keep the text as typed.
    EXPECT_EQ(fprincipalyux->FClaveCodificada, CodificarClave(vcl::ToAnsi(ServerPassword())));
    EXPECT_EQ(fprincipalyux->DbGeneral->GetParams().Value("User_Name"), ServerUser());
    EXPECT_EQ(fprincipalyux->DbGeneral->GetParams().Value("password"), ServerPassword());

    // Each failure left its line, with no user yet.
    const QByteArray log = site.log("ERRORES.TXT");
    EXPECT_TRUE(MatchLog(log, "<line>,Your user name and password are not defined[^\r]*\r\n"
                              "<line>,Unable to complete network request to host \"nohost\"\\..*\r\n"
                              "<line>,Your user name and password are not defined[^\r]*\r\n")
                    .hasMatch())
        << log.toStdString();

    flushDeletes();
    // The window deletes itself later, so it is still alive until the deferred deletions run.
    EXPECT_TRUE(alive.isNull()) << "a signed-in window frees itself";
    EXPECT_EQ(faccesoyux, nullptr);
    EXPECT_FALSE(vcl::App().Terminated());
}

// "Conectando con el servidor origen" is on the screen before the attempt
// blocks: what the screen shows when the failed attempt's box opens (nothing
// was painted since) is the panel with its text.
TEST_F(SignIn, StatusTextIsOnTheScreenBeforeTheAttempt) {
    Tfaccesoyux w(fprincipalyux);
    w.show();
    // The lambda starts the timer before the const object is made.
    const QElapsedTimer reloj = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // 200 ms of events let the window be exposed and painted before the first grab.
    while (reloj.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The panel's rectangle in window coordinates, used both for the screen grab and for the
    // widget render.
    const QRect zona(w.Panel2->mapTo(&w, QPoint(0, 0)), w.Panel2->size());
    auto pintado = [&] {
        // grabWindow reads what the screen shows now; grab below renders the widget afresh, so
        // comparing them shows whether the panel was painted.
        return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(zona);
    };
    const QImage antes = pintado();
    QImage enPantalla, esperado;
    // Runs while the failure box is open, after the attempt has blocked and before anything is
    // painted again.
    boxes.whileOpen = [&](const Shown&) {
        enPantalla = pintado();
        esperado = w.grab(zona).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // A database path that does not exist makes the attempt fail and open exactly one box.
    fill(&w, site.root() + "/no-existe", ServerUser(), ServerPassword());
    w.SpeedButton1->click();
    boxes.whileOpen = nullptr;
    ASSERT_EQ(boxes.shown.size(), 1u);
    ASSERT_TRUE(w.Panel2->isVisible());
    // The panel was hidden in the first grab, so the rendered panel must differ from it or the
    // next check would prove nothing.
    EXPECT_TRUE(esperado != antes);
    EXPECT_TRUE(enPantalla == esperado) << "the status text is not on the screen";
}

TEST_F(SignIn, UserNameUpperCasedOnlyForTheCredentialsAndTheQuery) {
    site.createGeneral();
    Tfaccesoyux w(fprincipalyux);
    // Lower case typed, so the test can tell which values get upper-cased.
    const QString typed = ServerUser().toLower();
    fill(&w, site.serverText(), typed, ServerPassword());
    w.SpeedButton1->click();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join("\n").toStdString();
    EXPECT_EQ(w.ModalResult(), 1);
    EXPECT_EQ(fprincipalyux->DbGeneral->GetParams().Value("User_Name"), typed);
    EXPECT_EQ(fprincipalyux->FUsuario, vcl::UpperCase(typed));
    EXPECT_EQ(w.Cusuario->CommandText,
              "select usua_nombre from usuario where usua_cod = '" + vcl::UpperCase(typed) + "'");
    // After a sign-in the user query's dataset is expected closed.
    EXPECT_FALSE(w.Cusuario->Active());
}

TEST_F(SignIn, UserNameWithAQuoteRunsTheQueryWithTheQuoteDoubled) {
    // Any user may read the user table, so the new user's query can run.
    site.createGeneral("GRANT SELECT ON usuario TO PUBLIC;");
    // The process id keeps the user name apart from those of other test processes on the same
    // server.
    const QString user = QStringLiteral("ENVQ'%1").arg(::getpid());
    // A quoted name keeps the quote and the case, so the user is really named with a quote.
    ExecSql(site.generalPath(), "CREATE OR ALTER USER \"" + user + "\" PASSWORD 'clave1';");
    struct DropUser {
        QString path, user;
        // The destructor drops the user even when an assertion ends the test early; a failing drop
        // is swallowed so no exception leaves the destructor.
        ~DropUser() {
            try {
                ExecSql(path, "DROP USER \"" + user + "\";");
            } catch (...) {
            }
        }
    } dropUser{site.generalPath(), user};

    Tfaccesoyux w(fprincipalyux);
    fill(&w, site.serverText(), user, "clave1");
    w.SpeedButton1->click();
    // Left undoubled, the quote would end the text value early and the
    // statement would not even parse.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join("\n").toStdString();
    EXPECT_EQ(w.ModalResult(), 1);
    EXPECT_EQ(fprincipalyux->FUsuario, user);
    EXPECT_EQ(w.Cusuario->CommandText,
              "select usua_nombre from usuario where usua_cod = 'ENVQ''" + QString::number(::getpid()) + "'");
    fprincipalyux->DbGeneral->Close();
}

TEST_F(SignIn, FailedUserQueryComesAfterTheCredentials) {
    // With the user table gone the credentials are accepted but the user query fails.
    site.createGeneral("DROP TABLE usuario;");
    Tfaccesoyux w(fprincipalyux);
    w.show();
    fill(&w, site.serverText(), ServerUser().toLower(), ServerPassword());
    w.SpeedButton1->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Se presento el siguiente error: "))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.contains("USUARIO")) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(w.ModalResult(), vcl::mrNone);
    EXPECT_TRUE(w.Panel2->isVisible());
    // The connection and the credentials stay set although the window stays open and no sign-in
    // result is set.
    EXPECT_TRUE(fprincipalyux->DbGeneral->Connected());
    EXPECT_EQ(fprincipalyux->FUsuario, vcl::UpperCase(ServerUser()));
    EXPECT_EQ(fprincipalyux->FServidor, site.serverText());
    EXPECT_EQ(fprincipalyux->FClaveCodificada, CodificarClave(vcl::ToAnsi(ServerPassword())));
    // The line carries the upper-case user of this attempt.
    const QByteArray log = site.log("ERRORES.TXT");
    // Unlike the failed attempts, this line has the upper-case user in its user field.
    EXPECT_TRUE(MatchLog(log, "<line>" + QRegularExpression::escape(vcl::UpperCase(ServerUser())) + ",.*USUARIO.*\r\n")
                    .hasMatch())
        << log.toStdString();
}

TEST_F(SignIn, F2AndEscOnlyWithoutShiftAltOrCtrl) {
    site.createGeneral();
    struct Row {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        bool attempts;
    };
    const std::vector<Row> rows = {
        {"Shift+F2", Qt::Key_F2, Qt::ShiftModifier, false},
        {"Alt+F2", Qt::Key_F2, Qt::AltModifier, false},
        {"Ctrl+F2", Qt::Key_F2, Qt::ControlModifier, false},
        {"Shift+Esc", Qt::Key_Escape, Qt::ShiftModifier, false},
        {"Alt+Esc", Qt::Key_Escape, Qt::AltModifier, false},
        {"Ctrl+Esc", Qt::Key_Escape, Qt::ControlModifier, false},
        {"F2", Qt::Key_F2, Qt::NoModifier, true},
    };
    auto* w = new Tfaccesoyux(fprincipalyux);
    QPointer<Tfaccesoyux> alive(w);
    const int result = runModal(w, [&] {
        // A wrong password: an attempt shows itself by its box.
        fill(w, site.serverText(), ServerUser(), ServerPassword() + "x");
        w->TClave->setFocus();
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            const size_t before = boxes.shown.size();
            // Keys go to the focused password box, not to the window.
            SendKey(w->focusWidget(), r.key, r.mods);
            EXPECT_EQ(boxes.shown.size(), before + (r.attempts ? 1 : 0));
            // F2 is the last row, so every earlier row still sees the panel hidden.
            EXPECT_EQ(w->Panel2->isVisible(), r.attempts);
            EXPECT_FALSE(vcl::App().Terminated());
            EXPECT_EQ(w->TClave->text(), ServerPassword() + "x");
        }
        // A plain Esc ends the loop; the guard timer is not needed.
        SendKey(w->focusWidget(), Qt::Key_Escape);
    });
    EXPECT_TRUE(vcl::App().Terminated());
    EXPECT_EQ(result, vcl::mrCancel);
    ASSERT_EQ(boxes.texts(), QStringList{"El nombre de Usuario o la clave son incorrectas."});
    flushDeletes();
    // Esc ends the loop without the closing handler: the window stays until
    // its owner goes.
    EXPECT_FALSE(alive.isNull());
}

TEST_F(SignIn, EnterMovesTheFocusForwardAndNeverSignsIn) {
    site.createGeneral();
    writeServers("uno\r\ndos\r\n");
    struct Row {
        const char* what;
        int key;
        QString text;
        const char* from;
        const char* to;
    };
    const std::vector<Row> rows = {
        {"Enter in the server box", Qt::Key_Return, "\r", "Servidor", "Tusua"},
        {"Enter in the user box", Qt::Key_Return, "\r", "Tusua", "TClave"},
        {"Enter in the password box wraps", Qt::Key_Return, "\r", "TClave", "Servidor"},
        {"keypad Enter in the password box", Qt::Key_Enter, "\r", "TClave", "Servidor"},
        {"another key stays", Qt::Key_X, "x", "Tusua", "Tusua"},
    };
    auto* w = new Tfaccesoyux(fprincipalyux);
    QPointer<Tfaccesoyux> alive(w);
    const int result = runModal(w, [&] {
        // Focus is only meaningful once the window is active.
        waitActive(w);
        EXPECT_EQ(w->focusWidget(), w->Tusua) << "activation puts the focus in the user box";
        w->Tusua->setText(ServerUser());
        w->TClave->setText(ServerPassword());
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            auto* from = w->findChild<QWidget*>(r.from);
            auto* to = w->findChild<QWidget*>(r.to);
            from->setFocus();
            ASSERT_EQ(w->focusWidget(), from);
            // Each row moves the focus first, so the rows do not depend on one another's result.
            SendKey(from, r.key, Qt::NoModifier, r.text);
            EXPECT_EQ(w->focusWidget(), to);
        }
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_TRUE(w->Panel2->isHidden());
        EXPECT_EQ(w->ModalResult(), vcl::mrNone);
        EXPECT_FALSE(fprincipalyux->DbGeneral->Connected());
        // The last row's "x" was added to the user text, which shows that key went to the box
        // unchanged.
        EXPECT_EQ(w->Tusua->text(), ServerUser() + "x");
        EXPECT_EQ(w->TClave->text(), ServerPassword());
        EXPECT_EQ(w->Servidor->currentText(), "uno");
        EXPECT_EQ(w->Servidor->count(), 2);
        // The close box ends the loop with mrCancel and, unlike Esc, frees the window.
        w->close();
    });
    EXPECT_EQ(result, vcl::mrCancel);
    flushDeletes();
    EXPECT_TRUE(alive.isNull()) << "the close box frees the window";
    EXPECT_FALSE(vcl::App().Terminated());
}

TEST_F(SignIn, SalirTerminatesWithoutTheClosingHandler) {
    auto* w = new Tfaccesoyux(fprincipalyux);
    QPointer<Tfaccesoyux> alive(w);
    const int result = runModal(w, [&] { w->SpeedButton2->click(); });
    EXPECT_EQ(result, vcl::mrCancel);
    EXPECT_TRUE(vcl::App().Terminated());
    flushDeletes();
    EXPECT_FALSE(alive.isNull());
    // Salir leaves the window alive, so the test deletes it.
    delete w;
}

TEST_F(SignIn, DesignSettings) {
    Tfaccesoyux w(fprincipalyux);
    EXPECT_EQ(w.windowTitle(), "Control de acceso");
    EXPECT_EQ(w.size(), QSize(479, 223));
    EXPECT_TRUE(w.KeyPreview);
    // Centred on the desktop, not over its owner.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Skipped when there is no primary screen.
        EXPECT_EQ(w.geometry().center(), screen->virtualGeometry().center());
    }
    EXPECT_TRUE(w.Servidor->isEditable());
    EXPECT_EQ(w.TClave->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.TClave->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.TClave), '*');
    EXPECT_EQ(w.SpeedButton1->text(), "F2: &Entrar");
    EXPECT_EQ(w.SpeedButton2->text(), "ESC: &Salir");
    // The buttons never take focus, so the Enter order runs through the three boxes only.
    EXPECT_EQ(w.SpeedButton1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(w.SpeedButton2->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(w.Panel2->isHidden());
    EXPECT_EQ(w.GroupBox1->title(), "Origen:");
    EXPECT_EQ(w.PUsuario->DataSet, fprincipalyux->Qusuario);
    EXPECT_TRUE(w.PUsuario->AllowCommandText);
    EXPECT_EQ(w.Cusuario->provider, w.PUsuario);
    EXPECT_EQ(w.Cusuario->ProviderName, "PUsuario");
    EXPECT_EQ(w.CusuarioUSUA_NOMBRE->FieldName(), "USUA_NOMBRE");
    EXPECT_EQ(w.CusuarioUSUA_NOMBRE->DataType(), db::FieldType::ftString);
    EXPECT_EQ(w.CusuarioUSUA_NOMBRE->Size(), 60);
    EXPECT_EQ(w.Owner(), fprincipalyux);
}
