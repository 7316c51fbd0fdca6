#include "ctrlaccesoyux/ctrlaccesoyux.h"

#include "QxUtilCrpt/QxUtilCrpt.h"
#include "principalyux/principalyux.h"
#include "ui_faccesoyux.h"
#include "vcl/application.h"
#include "vcl/dialogs.h"
#include "vcl/sysutils.h"
#include "vcl/textfile.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <functional>
#include <optional>

Tfaccesoyux* faccesoyux = nullptr;

namespace {

// An entry holds at most this many characters: the line store has room for
// them and the zero byte that always follows.
constexpr int kLargoLinea = 255;

// A list of servers is a few hundred bytes; a file far larger than any such
// list (a link to a device, a wrong file) is not read into memory.
constexpr qint64 kServidoresMaximo = qint64(4) << 20;

// Server texts of "SERVIDORES.cfg": CR or LF ends a line, and the byte after
// a CR is taken as the LF of the pair without looking at it. A zero byte
// goes into the line store like any other byte, but the entry is the text up
// to the first one. A last line without a line end is not an entry.
QStringList LeerEntradas(const QByteArray& bytes) {
    QStringList entradas;
    QByteArray linea;
    const qsizetype tamano = bytes.size();
    for (qsizetype i = 0; i < tamano; ++i) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            const qsizetype cero = linea.indexOf('\0');
            entradas << vcl::FromAnsi(cero < 0 ? linea : linea.left(cero));
            linea.clear();
            if (c == '\r')
                ++i;
        } else if (linea.size() < kLargoLinea) {
            linea.append(c);
        }
        // The rest of a longer line finds no room in the store and is dropped.
    }
    return entradas;
}

} // namespace

// Key presses of one control, as a character that the handler may replace:
// a replaced key never reaches the control.
class Tfaccesoyux::KeyPressFilter : public QObject {
public:
    using Handler = std::function<void(QObject*, QChar&)>;
    KeyPressFilter(QObject* parent, Handler handler) : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress)
            return false;
        const QString text = static_cast<QKeyEvent*>(e)->text();
        if (text.isEmpty())
            return false;
        const QChar original = text.at(0);
        QChar key = original;
        vcl::App().Guard([&] { handler_(watched, key); }, watched);
        // Enter turned into Tab has already moved the focus; delivering a Tab
        // as well would move it a second time.
        return key != original;
    }

private:
    Handler handler_;
};

Tfaccesoyux::Tfaccesoyux(vcl::Component* owner)
    : vcl::Form(owner, QStringLiteral("faccesoyux")), ui(std::make_unique<Ui::Tfaccesoyux>()) {
    ui->setupUi(this);
    GroupBox1 = ui->GroupBox1;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    Servidor = ui->Servidor;
    Tusua = ui->Tusua;
    TClave = ui->TClave;
    SpeedButton1 = ui->SpeedButton1;
    SpeedButton2 = ui->SpeedButton2;
    Panel2 = ui->Panel2;

    QStyle* style = QApplication::style();
    SpeedButton1->setIcon(style->standardIcon(QStyle::SP_DialogOkButton));
    SpeedButton2->setIcon(style->standardIcon(QStyle::SP_DialogCloseButton));
    SpeedButton1->setIconSize(QSize(32, 32));
    SpeedButton2->setIconSize(QSize(32, 32));

    KeyPreview = true;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->virtualGeometry().center() - rect().center());

    Cusuario = new db::ClientDataSet(this, QStringLiteral("Cusuario"));
    CusuarioUSUA_NOMBRE = Cusuario->AddField(QStringLiteral("USUA_NOMBRE"), db::FieldType::ftString, 60);
    PUsuario = new db::Provider(this, QStringLiteral("PUsuario"));
    PUsuario->DataSet = fprincipalyux ? fprincipalyux->Qusuario : nullptr;
    PUsuario->AllowCommandText = true;
    Cusuario->ProviderName = PUsuario->Name();
    Cusuario->provider = PUsuario;

    vcl::On(SpeedButton1, &QToolButton::clicked, this, [this](bool) { SpeedButton1Click(); });
    vcl::On(SpeedButton2, &QToolButton::clicked, this, [this](bool) { SpeedButton2Click(); });
    Servidor->installEventFilter(
        new KeyPressFilter(this, [this](QObject* sender, QChar& key) { EnteraTab(sender, key); }));
    Tusua->installEventFilter(
        new KeyPressFilter(this, [this](QObject* sender, QChar& key) { TusuaKeyPress(sender, key); }));
    TClave->installEventFilter(
        new KeyPressFilter(this, [this](QObject* sender, QChar& key) { TClaveKeyPress(sender, key); }));
    OnCreate = [this] { FormCreate(); };
    OnActivate = [this] { FormActivate(); };
    OnKeyDown = [this](int key, Qt::KeyboardModifiers mods) { FormKeyDown(key, mods); };
    OnClose = [this](vcl::CloseAction& action) { FormClose(action); };
    OnDestroy = [this] { FormDestroy(); };
    DoCreate();
}

Tfaccesoyux::~Tfaccesoyux() {
    // FormDestroy uses the server list, which goes before ~Form runs.
    DoDestroy();
    if (faccesoyux == this)
        faccesoyux = nullptr;
}

void Tfaccesoyux::FormCreate() {
    vcl::App().SetOnException(&Tfaccesoyux::ENoManejada);
    FServidores.clear();
    const QString archivo =
        (fprincipalyux ? fprincipalyux->diraplicacion() : QString()) + QStringLiteral("\\SERVIDORES.cfg");
    // Read without sharing; a file that cannot be opened (missing, held by
    // another program, not a regular file) leaves the list empty and the
    // server can be typed. One too large to be a list of servers is named.
    const vcl::FileBytes leido = vcl::ReadRegularFile(archivo, kServidoresMaximo, true);
    if (leido.outcome == vcl::ReadOutcome::Read)
        FServidores = LeerEntradas(leido.bytes);
    else if (leido.outcome == vcl::ReadOutcome::TooLarge)
        vcl::ShowMessage(QStringLiteral("El archivo ") + vcl::NativePath(archivo) +
                         QStringLiteral(" pasa de 4 MB y no se leyó: la lista de servidores queda vacía."));
    Servidor->clear();
    Servidor->addItems(FServidores);
    if (!FServidores.isEmpty())
        Servidor->setCurrentIndex(0);
}

void Tfaccesoyux::FormActivate() { Tusua->setFocus(); }

void Tfaccesoyux::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {
    if (Shift & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))
        return;
    if (Key == Qt::Key_F2)
        SpeedButton1Click();
    if (Key == Qt::Key_Escape)
        vcl::App().Terminate();
}

void Tfaccesoyux::siguienteControl() { focusNextChild(); }

void Tfaccesoyux::TusuaKeyPress(QObject*, QChar& Key) {
    if (Key == QChar(13)) {
        Key = QChar(0);
        siguienteControl();
    }
}

void Tfaccesoyux::TClaveKeyPress(QObject*, QChar& Key) {
    if (Key == QChar(13)) {
        Key = QChar(0);
        siguienteControl();
    }
}

void Tfaccesoyux::EnteraTab(QObject*, QChar& Key) {
    if (Key == QChar(13)) {
        Key = QChar(9);
        siguienteControl();
    }
}

void Tfaccesoyux::SpeedButton1Click() {
    // The connection attempt blocks the window: the status text is painted
    // before it starts.
    Panel2->SetCaption(QStringLiteral("Conectando con el servidor origen"));
    Panel2->show();
    Repaint();

    const QString servidor = Servidor->currentText();
    const QString usuario = Tusua->text();
    const QString clave = TClave->text();

    db::IBDatabase* general = fprincipalyux->DbGeneral;
    general->Close();
    general->DatabaseName = servidor + "/" + "datos" + "/" + "general.fdb";
    general->GetParams().Set(QStringLiteral("User_Name"), usuario);
    general->GetParams().Set(QStringLiteral("password"), clave);
    general->Open();

    // Written only once the server has accepted the user and password.
    fprincipalyux->FUsuario = vcl::UpperCase(usuario);
    fprincipalyux->FClaveCodificada = CodificarClave(clave.toUtf8());
    fprincipalyux->FServidor = servidor;

    // Its rows are not looked at: only an error of the query stops the sign-in.
    Cusuario->Close();
    Cusuario->CommandText =
        QStringLiteral("select usua_nombre from usuario where usua_cod = ") + vcl::QuotedStr(vcl::UpperCase(usuario));
    Cusuario->Open();
    Cusuario->Close();

    Panel2->hide();
    Repaint();
    SetModalResult(1);
}

void Tfaccesoyux::SpeedButton2Click() { vcl::App().Terminate(); }

void Tfaccesoyux::FormClose(vcl::CloseAction& Action) {
    Cusuario->Close();
    Action = vcl::CloseAction::caFree;
}

void Tfaccesoyux::FormDestroy() { FServidores.clear(); }
