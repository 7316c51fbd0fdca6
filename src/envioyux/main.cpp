// Program start: the application with its main window.
#include "principalyux/principalyux.h"
#include "vcl/application.h"
#include "vcl/controls.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// A request to end the program from outside (the session ending, a service
// manager) closes the main window as its close box would. The signals are
// blocked in every thread and read from a descriptor in the message loop:
// the database client installs handlers of its own that would otherwise
// shut the engine down under the running program.
sigset_t senalesDeFin() {
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGTERM);
    sigaddset(&senales, SIGINT);
    return senales;
}

// Before any thread exists, so that every thread inherits the block.
void bloquearSenalesDeFin() {
    const sigset_t senales = senalesDeFin();
    ::pthread_sigmask(SIG_BLOCK, &senales, nullptr);
}

void cerrarAlRecibirSenal(QApplication& app) {
    const sigset_t senales = senalesDeFin();
    const int fd = ::signalfd(-1, &senales, SFD_CLOEXEC);
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd] {
        signalfd_siginfo info;
        [[maybe_unused]] const ssize_t n = ::read(fd, &info, sizeof info);
        if (fprincipalyux)
            vcl::App().Guard([] { fprincipalyux->Close(); });
        else
            vcl::App().Terminate();
    });
}

void IniciarPrograma(QApplication& app) {
    cerrarAlRecibirSenal(app);
    fprincipalyux = new Tfprincipalyux(nullptr);
    vcl::App().SetMainForm(fprincipalyux);
}

} // namespace

int main(int argc, char* argv[]) {
    bloquearSenalesDeFin();
    // Every argument is the tool's own: Qt gets the program's name alone, so
    // that it neither removes nor acts on a parameter that reads like one of
    // its options (-reverse, -style, -platform...).
    vcl::SetCommandLine(argc, argv);
    int argcQt = 1;
    char* argvQt[] = {argv[0], nullptr};
    QApplication app(argcQt, argvQt);
    IniciarPrograma(app);
    const int code = vcl::App().Run();
    delete fprincipalyux;
    return code;
}
