#include "vcl/application.h"

#include "vcl/dialogs.h"
#include "vcl/forms.h"

#include <QApplication>
#include <QFileInfo>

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
    try {
        if (onException_)
            onException_(sender, error);
        else
            ShowMessage(error.Message());
    } catch (...) {
        // A failing handler has nowhere left to report to; Qt must not see it.
    }
}

void Application::Terminate() {
    terminated_ = true;
    // exit() ends every running loop of the thread, the modal ones (forms
    // and message boxes) included, as the quit message does on Windows; each
    // modal form then sees Terminated and ends with cancel.
    if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}

int Application::Run() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    if (mainForm_ && !terminated_)
        mainForm_->show();
    if (terminated_)
        return 0;
    return QCoreApplication::exec();
}

} // namespace vcl
