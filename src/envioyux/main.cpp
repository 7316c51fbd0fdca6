// Program start: the application with its main window.
#include "principalyux/principalyux.h"
#include "vcl/application.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int senalPipe[2] = {-1, -1};

void alTerminar(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(senalPipe[1], &c, 1);
}

// A request to end the program from outside (the session ending, a service
// manager) closes the main window as its close box would.
void cerrarAlRecibirSenal(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, senalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(senalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(senalPipe[0], &c, 1);
        if (fprincipalyux)
            vcl::App().Guard([] { fprincipalyux->Close(); });
        else
            vcl::App().Terminate();
    });
    struct sigaction sa = {};
    sa.sa_handler = alTerminar;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

void IniciarPrograma(QApplication& app) {
    cerrarAlRecibirSenal(app);
    fprincipalyux = new Tfprincipalyux(nullptr);
    vcl::App().SetMainForm(fprincipalyux);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    IniciarPrograma(app);
    const int code = vcl::App().Run();
    delete fprincipalyux;
    return code;
}
