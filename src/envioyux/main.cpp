// Program start: the application with its main window.
#include "principalyux/principalyux.h"
#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/dialogs.h"

#include "db/watchdog.h"

#include <QApplication>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {

// A request to end the program from outside (the session ending, a service
// manager) closes the main window as its close box would. The signals are
// blocked in every thread and taken by one thread that waits for them: the
// database client installs handlers of its own that would otherwise shut
// the engine down under the running program.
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

// A thread of its own waits for the signal: the window thread may be held
// by a call to a server that stopped answering. The request first bounds
// every call to the server (the stalled one is cancelled), so that the
// message loop gets control back and closes the main window.
void cerrarAlRecibirSenal(QApplication& app) {
    std::thread([&app] {
        const sigset_t senales = senalesDeFin();
        for (;;) {
            int senal = 0;
            if (::sigwait(&senales, &senal) != 0)
                return;
            db::RequestTermination();
            QMetaObject::invokeMethod(
                &app,
                [] {
                    if (fprincipalyux)
                        vcl::App().Guard([] { fprincipalyux->Close(); });
                    else
                        vcl::App().Terminate();
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

// The password, parameter 3, is taken with the others and then wiped from
// the process's argument area at once, as database clients do: the process
// list (ps, /proc/<pid>/cmdline) shows every user the arguments of every
// process for as long as it runs.
void ocultarClave(int argc, char* argv[]) {
    if (argc > 3)
        std::memset(argv[3], 0, std::strlen(argv[3]));
}

// A log write past the file-size limit fails like one on a full disk (the
// line is dropped and the run goes on) instead of ending the process with
// half a line on disk.
void ignorarLimiteDeTamano() { ::signal(SIGXFSZ, SIG_IGN); }

// Nothing to show windows on (a server, a service): no X or Wayland display
// is named and no platform of the toolkit is chosen.
bool SinPantalla() {
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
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
    ocultarClave(argc, argv);
    ignorarLimiteDeTamano();
    // With no display the command-line start works all the same: its windows
    // are drawn off screen and the text of every box goes to standard error,
    // so that nothing waits for a person. The sign-in window needs one.
    const bool sinPantalla = SinPantalla();
    if (sinPantalla) {
        if (vcl::ParamStr(4).isEmpty()) {
            std::fputs("envioyux: no hay pantalla (DISPLAY y WAYLAND_DISPLAY no están definidas) y la ventana de "
                       "acceso la necesita. Sin pantalla, indique en la línea de órdenes SERVIDOR USUARIO CLAVE "
                       "COMPAÑÍA.\n",
                       stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int argcQt = 1;
    char* argvQt[] = {argv[0], nullptr};
    QApplication app(argcQt, argvQt);
    vcl::StandardErrorPresenter alErrorEstandar;
    if (sinPantalla)
        vcl::SetMessagePresenter(&alErrorEstandar);
    IniciarPrograma(app);
    const int code = vcl::App().Run();
    delete fprincipalyux;
    return code;
}
