#pragma once
// Sign-in window and the application-wide handler of unhandled errors.
#include "db/clientdataset.h"
#include "vcl/controls.h"
#include "vcl/exceptions.h"
#include "vcl/forms.h"

#include <QChar>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QStringList>
#include <QToolButton>
#include <memory>

namespace Ui {
class Tfaccesoyux;
}

class Tfaccesoyux : public vcl::Form {
public:
    explicit Tfaccesoyux(vcl::Component* owner);
    ~Tfaccesoyux() override;

    // The application's handler of unhandled errors: one "ERRORES.TXT" line,
    // then a Spanish message. Needs no instance of the window.
    static void ENoManejada(QObject* sender, const vcl::Exception& e);
    // The Spanish text shown for an error message.
    static QString MensajeParaError(const QString& message);

    // --- Controls -----------------------------------------------------------
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* Servidor;
    QLineEdit* Tusua;
    QLineEdit* TClave;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    vcl::Panel* Panel2;

    // --- User query -----------------------------------------------------------
    db::ClientDataSet* Cusuario;
    db::Field* CusuarioUSUA_NOMBRE;
    db::Provider* PUsuario;

    // Server texts of "SERVIDORES.cfg", read once at creation.
    QStringList FServidores;

    // --- Handlers wired by the design ---------------------------------------
    void FormCreate();
    void FormActivate();
    void FormKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void TusuaKeyPress(QObject* Sender, QChar& Key);
    void TClaveKeyPress(QObject* Sender, QChar& Key);
    void EnteraTab(QObject* Sender, QChar& Key);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void FormClose(vcl::CloseAction& Action);
    void FormDestroy();

private:
    class KeyPressFilter;
    // Focus to the next control of the tab order, wrapping after the last.
    void siguienteControl();
    std::unique_ptr<Ui::Tfaccesoyux> ui;
};

extern Tfaccesoyux* faccesoyux;
