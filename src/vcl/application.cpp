#include "vcl/application.h"

#include "vcl/dialogs.h"
#include "vcl/forms.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace vcl {

Application& Application::Instance() {
    static Application app;
    return app;
}

QString Application::Title() const {
    if (!title_.isNull())
        return title_;
    if (!QCoreApplication::instance())
        return {};
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void Application::HandleCurrentException(QObject* sender) noexcept {
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& e) {
        HandleException(e, sender);
    } catch (const std::exception& e) {
        HandleException(Exception(QString::fromUtf8(e.what())), sender);
    } catch (...) {
        HandleException(Exception(QStringLiteral("Unknown exception")), sender);
    }
}

void Application::HandleException(const Exception& error, QObject* sender) noexcept {
    if (dynamic_cast<const EAbort*>(&error))
        return;
    if (onException_) {
        try {
            onException_(sender, error);
            return;
        } catch (...) {
            // The handler failed (its log, its settings): the person still
            // learns of the original error, from a plain box.
        }
    }
    try {
        unhandledBox_.Show(MessageKind::Plain, error.Message());
    } catch (...) {
        // Nowhere left to report to; Qt must not see it.
    }
}

void Application::Terminate() {
    terminated_ = true;
    // As the quit message does on Windows: every modal loop ends, each modal
    // form with cancel (it sees Terminated), every open message box without
    // an answer, and then the main loop.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* form = dynamic_cast<Form*>(w))
                form->endModalLoop();
            else if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->done(0);
        }
    }
    // QCoreApplication::exit also stops every loop started after it until the
    // next exec, so it is only for ending Run's own loop.
    if (running_)
        QCoreApplication::exit(0);
}

int Application::Run() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    if (mainForm_ && !terminated_) {
        mainForm_->show();
        // The main window starts active, as the window system makes a
        // program's first window; a bare X server without a window manager
        // would not.
        mainForm_->activateWindow();
    }
    if (terminated_)
        return 0;
    running_ = true;
    const int rc = QCoreApplication::exec();
    running_ = false;
    return rc;
}

} // namespace vcl
