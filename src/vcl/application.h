#pragma once
// The application object: title, termination and the one dispatch through
// which every handler that Qt invokes runs. An exception never reaches Qt:
// EAbort is dropped silently, every other exception goes to the installed
// unhandled-error handler (or, with none installed or when the handler itself
// fails, to a plain message box with the error's message, one open at most).
#include "vcl/dialogs.h"
#include "vcl/exceptions.h"

#include <QObject>
#include <functional>
#include <utility>

namespace vcl {

class Form;

class Application {
public:
    using ExceptionHandler = std::function<void(QObject* sender, const Exception& error)>;

    static Application& Instance();

    // The executable's file name without extension, unless set.
    QString Title() const;
    void SetTitle(const QString& title) { title_ = title; }

    void SetOnException(ExceptionHandler handler) { onException_ = std::move(handler); }
    const ExceptionHandler& OnException() const { return onException_; }

    // Routes the exception in flight (call from a catch block).
    void HandleCurrentException(QObject* sender = nullptr) noexcept;
    void HandleException(const Exception& error, QObject* sender = nullptr) noexcept;

    // Runs fn; whatever it throws is routed as above.
    template <class Fn>
    void Guard(Fn&& fn, QObject* sender = nullptr) noexcept {
        try {
            std::forward<Fn>(fn)();
        } catch (...) {
            HandleCurrentException(sender);
        }
    }

    // Asks the message loop to end; modal loops end with cancel.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Tests start several programs in one process.
    void ResetTerminated() { terminated_ = false; }

    Form* MainForm() const { return mainForm_; }
    void SetMainForm(Form* form) { mainForm_ = form; }

    // Shows the main form and runs the message loop until Terminate or
    // until the main form closes. Returns the process exit code.
    int Run();

private:
    Application() = default;
    QString title_;
    ExceptionHandler onException_;
    // Errors that recur on a timer while nobody is there to close the box
    // would stack one box each.
    LoneBox unhandledBox_;
    bool terminated_ = false;
    bool running_ = false; // inside Run's message loop
    Form* mainForm_ = nullptr;
};

inline Application& App() { return Application::Instance(); }

// Connects a Qt signal to a handler that runs through the guarded dispatch.
template <class Sender, class Signal, class Fn>
QMetaObject::Connection On(Sender* sender, Signal signal, QObject* context, Fn fn) {
    return QObject::connect(sender, signal, context, [fn = std::move(fn), sender](auto&&... args) mutable {
        App().Guard([&] { fn(std::forward<decltype(args)>(args)...); }, sender);
    });
}

} // namespace vcl
