#include "ctrlaccesoyux/ctrlaccesoyux.h"

#include "principalyux/principalyux.h"
#include "vcl/dialogs.h"

#include <QRegularExpression>

namespace {

// The text between the first double quote of the message and the next one;
// empty when there is no such pair.
QString NombreEntreComillas(const QString& message) {
    const qsizetype first = message.indexOf(QLatin1Char('"'));
    if (first < 0)
        return {};
    const qsizetype second = message.indexOf(QLatin1Char('"'), first + 1);
    if (second < 0)
        return {};
    return message.mid(first + 1, second - first - 1);
}

// The message with the file-error phrase of newer servers and clients
// (`I/O error during "open" operation for file "..."`) written in the older
// form (`I/O error for file "..."`), which names the file alike: the
// operation's quoted word is then no candidate for the quoted name.
QString ConFraseDeArchivoAntigua(const QString& message) {
    static const QRegularExpression fraseNueva(QStringLiteral("I/O error during \"[^\"]*\" operation for file"));
    QString antigua = message;
    return antigua.replace(fraseNueva, QStringLiteral("I/O error for file"));
}

// One box for every unhandled error: an unattended tool whose runs keep
// failing on the timer would otherwise stack one box per run, and none of
// them would stop the sending. The open box shows the latest error and how
// many came since it opened.
vcl::LoneBox& CajaDeErrores() {
    static vcl::LoneBox caja;
    return caja;
}
int erroresDesdeQueSeAbrio = 0;

} // namespace

QString Tfaccesoyux::MensajeParaError(const QString& message) {
    if (message.contains(QStringLiteral("Your user name and password are not defined")))
        return QStringLiteral("El nombre de Usuario o la clave son incorrectas.");
    const QString archivo = ConFraseDeArchivoAntigua(message);
    if (archivo.contains(QStringLiteral("I/O error for file")))
        return QStringLiteral("No se encontró el archivo o la ruta ") + NombreEntreComillas(archivo);
    if (message.contains(QStringLiteral("Unable to complete network request")))
        return QStringLiteral("No se encontró el equipo servidor con nombre ") + NombreEntreComillas(message);
    return QStringLiteral("Se presento el siguiente error: ") + message;
}

void Tfaccesoyux::ENoManejada(QObject*, const vcl::Exception& e) {
    // The line goes to the log before any box, so it is there even when the
    // person never closes the box.
    const QString usuario = fprincipalyux ? fprincipalyux->FUsuario : QString();
    if (fprincipalyux)
        fprincipalyux->AgregarLineaLog(QStringLiteral("ERRORES.TXT"), {usuario, e.Message()});
    vcl::LoneBox& caja = CajaDeErrores();
    erroresDesdeQueSeAbrio = caja.IsOpen() ? erroresDesdeQueSeAbrio + 1 : 1;
    QString texto = MensajeParaError(e.Message());
    if (erroresDesdeQueSeAbrio > 1)
        texto +=
            QStringLiteral("\n\nErrores desde que se abrió este mensaje: ") + QString::number(erroresDesdeQueSeAbrio);
    caja.Show(vcl::MessageKind::Plain, texto);
}
