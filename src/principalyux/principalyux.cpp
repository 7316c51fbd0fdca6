#include "principalyux/principalyux.h"

#include "QxUtilCrpt/QxUtilCrpt.h"
#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "db/netfault.h"
#include "db/watchdog.h"
#include "grid/lookupcombo.h"
#include "mensajesenvyux/mensajesenvyux.h"
#include "pendientesyux/pendientesyux.h"
#include "repcompania/repcompania.h"
#include "repdocs/repdocs.h"
#include "ui_principalyux.h"
#include "vcl/application.h"
#include "vcl/dialogs.h"
#include "vcl/registry.h"
#include "vcl/sysutils.h"
#include "vcl/textfile.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>

Tfprincipalyux* fprincipalyux = nullptr;

namespace {

using vcl::QuotedStr;

db::Query* NuevaConsulta(vcl::Component* owner, const QString& name, db::Connection* connection) {
    auto* q = new db::Query(owner, name);
    q->connection = connection;
    return q;
}

db::Table* NuevaTabla(vcl::Component* owner, const QString& name, db::Connection* connection, const QString& table) {
    auto* t = new db::Table(owner, name);
    t->connection = connection;
    t->TableName = table;
    return t;
}

db::Provider* NuevoProveedor(vcl::Component* owner, const QString& name, db::Query* source, bool commandText) {
    auto* p = new db::Provider(owner, name);
    p->DataSet = source;
    p->AllowCommandText = commandText;
    return p;
}

db::ClientDataSet* NuevoCliente(vcl::Component* owner, const QString& name, db::Provider* provider) {
    auto* c = new db::ClientDataSet(owner, name);
    c->provider = provider;
    c->ProviderName = provider->Name();
    return c;
}

const QString kSinEnvios = QStringLiteral("Sin envios hasta ahora.");
const QString kUltimoEnvio = QStringLiteral("SELECT FIRST 1 RPEV_ID, RPEV_FECREP, RPEV_HORAREP FROM replica_eventos "
                                            "ORDER BY RPEV_FECREP DESC, RPEV_HORAREP DESC");
const QString kUltimoEnvioTipado = QStringLiteral(
    "SELECT FIRST 1 RPEV_ID, RPEV_FECREP, RPEV_HORAREP FROM replica_eventos WHERE RPEV_TIPO = 236 ORDER BY "
    "RPEV_FECREP DESC, RPEV_HORAREP DESC");

// A write at a destination waits this long for an invoice row that someone
// else holds (an ERP user saving it, another program), then the change is
// refused like any other: its event keeps the message, the run goes on, and
// the next run tries it again. A wait of minutes would hold every company
// behind it.
constexpr std::chrono::seconds kEsperaPorBloqueoEnDestino{5};

} // namespace

Tfprincipalyux::Tfprincipalyux(vcl::Component* owner)
    : vcl::Form(owner, QStringLiteral("fprincipalyux")), ui(std::make_unique<Ui::Tfprincipalyux>()) {
    ui->setupUi(this);
    Panel1 = ui->Panel1;
    Panel2 = ui->Panel2;
    Panel3 = ui->Panel3;
    Label1 = ui->Label1;
    SerOri1 = ui->SerOri1;
    LCiaOri = ui->LCiaOri;
    Label12 = ui->Label12;
    CboAgencia = ui->CboAgencia;
    Label6 = ui->Label6;
    EUltenvio = ui->EUltenvio;
    Label8 = ui->Label8;
    Label2 = ui->Label2;
    NroOp = ui->NroOp;
    Label3 = ui->Label3;
    Minut = ui->Minut;
    Label4 = ui->Label4;
    ckreciente = ui->ckreciente;
    CkError = ui->CkError;
    PngSpeedButton1 = ui->PngSpeedButton1;
    PngSpeedButton2 = ui->PngSpeedButton2;
    PngSpeedButton3 = ui->PngSpeedButton3;
    PngSpeedButton4 = ui->PngSpeedButton4;
    SpeedButton1 = ui->SpeedButton1;
    Edit1 = ui->Edit1;
    SpeedButton2 = ui->SpeedButton2;
    ProgressBar1 = ui->ProgressBar1;
    ProgressBar1->SetStep(1);
    setFixedSize(size());
    move(266, 266);

    QStyle* style = QApplication::style();
    PngSpeedButton1->setIcon(style->standardIcon(QStyle::SP_MessageBoxWarning));
    PngSpeedButton2->setIcon(style->standardIcon(QStyle::SP_DirHomeIcon));
    PngSpeedButton3->setIcon(style->standardIcon(QStyle::SP_FileDialogDetailedView));
    PngSpeedButton4->setIcon(style->standardIcon(QStyle::SP_FileDialogContentsView));
    SpeedButton1->setIcon(style->standardIcon(QStyle::SP_ArrowRight));
    SpeedButton2->setIcon(style->standardIcon(QStyle::SP_DialogCancelButton));
    for (QToolButton* b : {PngSpeedButton1, PngSpeedButton2, PngSpeedButton3, PngSpeedButton4})
        b->setIconSize(QSize(16, 16));
    SpeedButton1->setIconSize(QSize(32, 32));
    SpeedButton2->setIconSize(QSize(32, 32));

    crearComponentes();
    leerValoresIniciales();

    LCiaOri->SetListSource(DCia, QStringLiteral("COMP_COD"), {QStringLiteral("COMP_COD"), QStringLiteral("COM_NOMBRE")},
                           1, {QStringLiteral("Código"), QStringLiteral("Nombre")});
    LCiaOri->SetListWidths(200, {60, 150});

    SerOri1->OnChange = [this] { SerOri1Change(); };
    LCiaOri->OnChange = [this] { LCiaOriChange(); };
    vcl::On(SpeedButton1, &QToolButton::clicked, this, [this](bool) { SpeedButton1Click(); });
    vcl::On(SpeedButton2, &QToolButton::clicked, this, [this](bool) { SpeedButton2Click(); });
    vcl::On(PngSpeedButton1, &QToolButton::clicked, this, [this](bool) { PngSpeedButton1Click(); });
    vcl::On(PngSpeedButton2, &QToolButton::clicked, this, [this](bool) { PngSpeedButton2Click(); });
    vcl::On(PngSpeedButton3, &QToolButton::clicked, this, [this](bool) { PngSpeedButton3Click(); });
    vcl::On(PngSpeedButton4, &QToolButton::clicked, this, [this](bool) { PngSpeedButton4Click(); });
    OnActivate = [this] { FormActivate(); };
    OnCreate = [this] { FormCreate(); };
    DoCreate();
}

Tfprincipalyux::~Tfprincipalyux() {
    if (fprincipalyux == this)
        fprincipalyux = nullptr;
}

void Tfprincipalyux::crearComponentes() {
    DbGeneral = new db::IBDatabase(this, QStringLiteral("DbGeneral"));
    TrGeneral = new db::Transaction(this, QStringLiteral("TrGeneral"));
    TrGeneral->defaultDatabase = DbGeneral;
    Trusuarios = new db::Transaction(this, QStringLiteral("Trusuarios"));
    Trusuarios->defaultDatabase = DbGeneral;
    TCompania = NuevaTabla(this, QStringLiteral("TCompania"), DbGeneral, QStringLiteral("COMPANIA"));
    TCompaniaCOMP_COD = TCompania->AddField(QStringLiteral("COMP_COD"), db::FieldType::ftString, 3);
    TCompaniaCOM_NOMBRE = TCompania->AddField(QStringLiteral("COM_NOMBRE"), db::FieldType::ftString, 80);
    TCompaniaCOMP_NIT = TCompania->AddField(QStringLiteral("COMP_NIT"), db::FieldType::ftString, 20);
    TCompaniaCOMP_LOGO = TCompania->AddField(QStringLiteral("COMP_LOGO"), db::FieldType::ftBlob);
    TCompaniaCOMP_DIR = TCompania->AddField(QStringLiteral("COMP_DIR"), db::FieldType::ftString, 140);
    TCompaniaCOMP_TELS = TCompania->AddField(QStringLiteral("COMP_TELS"), db::FieldType::ftString, 140);
    TCompaniaCOMP_ENCABEZADO = TCompania->AddField(QStringLiteral("COMP_ENCABEZADO"), db::FieldType::ftString, 140);
    DCia = new db::DataSource(this, QStringLiteral("DCia"));
    DCia->SetDataSet(TCompania);
    Qusuario = NuevaConsulta(this, QStringLiteral("Qusuario"), DbGeneral);
    Qusuario->SQL << QStringLiteral("select * from usuario");

    DbCia = new db::SQLConnection(this, QStringLiteral("DbCia"));
    QUltenvio = NuevaConsulta(this, QStringLiteral("QUltenvio"), DbCia);
    PUltenvio = NuevoProveedor(this, QStringLiteral("PUltenvio"), QUltenvio, true);
    CUltenvio = NuevoCliente(this, QStringLiteral("CUltenvio"), PUltenvio);
    CUltenvioRPEV_FECREP = CUltenvio->AddField(QStringLiteral("RPEV_FECREP"), db::FieldType::ftDate);
    CUltenvioRPEV_HORAREP = CUltenvio->AddField(QStringLiteral("RPEV_HORAREP"), db::FieldType::ftTime);
    CUltenvioRPEV_ID = CUltenvio->AddField(QStringLiteral("RPEV_ID"), db::FieldType::ftInteger, 0, true);

    QDestinos = NuevaConsulta(this, QStringLiteral("QDestinos"), DbCia);
    PDestinos = NuevoProveedor(this, QStringLiteral("PDestinos"), QDestinos, true);
    CDestinos = NuevoCliente(this, QStringLiteral("CDestinos"), PDestinos);
    CDestinosRPEV_COMPANIA = CDestinos->AddField(QStringLiteral("RPEV_COMPANIA"), db::FieldType::ftString, 60, true);

    QBorraori = NuevaConsulta(this, QStringLiteral("QBorraori"), DbCia);
    PBorraori = NuevoProveedor(this, QStringLiteral("PBorraori"), QBorraori, true);
    CBorraOri = NuevoCliente(this, QStringLiteral("CBorraOri"), PBorraori);

    QConfori = NuevaConsulta(this, QStringLiteral("QConfori"), DbCia);
    PConfori = NuevoProveedor(this, QStringLiteral("PConfori"), QConfori, true);
    CConfori = NuevoCliente(this, QStringLiteral("CConfori"), PConfori);

    QAuditor = NuevaConsulta(this, QStringLiteral("QAuditor"), DbCia);
    PAuditor = NuevoProveedor(this, QStringLiteral("PAuditor"), QAuditor, true);
    CAuditor = NuevoCliente(this, QStringLiteral("CAuditor"), PAuditor);
    CAuditorRPEV_ID = CAuditor->AddField(QStringLiteral("RPEV_ID"), db::FieldType::ftInteger, 0, true);
    CAuditorRPEV_COMPANIA = CAuditor->AddField(QStringLiteral("RPEV_COMPANIA"), db::FieldType::ftString, 3, true);
    CAuditorRPEV_TIPO = CAuditor->AddField(QStringLiteral("RPEV_TIPO"), db::FieldType::ftInteger, 0, true);
    CAuditorRPEV_IDDOC = CAuditor->AddField(QStringLiteral("RPEV_IDDOC"), db::FieldType::ftInteger);
    CAuditorRPEV_PREF = CAuditor->AddField(QStringLiteral("RPEV_PREF"), db::FieldType::ftString, 4);
    CAuditorRPEV_NUMERO = CAuditor->AddField(QStringLiteral("RPEV_NUMERO"), db::FieldType::ftString, 6);
    CAuditorRPEV_CODIGO = CAuditor->AddField(QStringLiteral("RPEV_CODIGO"), db::FieldType::ftString, 20);
    CAuditorRPEV_FECREG = CAuditor->AddField(QStringLiteral("RPEV_FECREG"), db::FieldType::ftDate);
    CAuditorRPEV_HORAREG = CAuditor->AddField(QStringLiteral("RPEV_HORAREG"), db::FieldType::ftTime);
    CAuditorRPEV_FECREP = CAuditor->AddField(QStringLiteral("RPEV_FECREP"), db::FieldType::ftDate);
    CAuditorRPEV_HORAREP = CAuditor->AddField(QStringLiteral("RPEV_HORAREP"), db::FieldType::ftTime);
    CAuditorRPEV_OPER = CAuditor->AddField(QStringLiteral("RPEV_OPER"), db::FieldType::ftString, 1);
    CAuditorRPEV_OPER->SetFixedChar(true);
    CAuditorRPEV_PREFDEST = CAuditor->AddField(QStringLiteral("RPEV_PREFDEST"), db::FieldType::ftString, 4);
    CAuditorRPEV_PTVT = CAuditor->AddField(QStringLiteral("RPEV_PTVT"), db::FieldType::ftInteger);

    QCopia = NuevaConsulta(this, QStringLiteral("QCopia"), DbCia);
    TAgencias = NuevaTabla(this, QStringLiteral("TAgencias"), DbCia, QStringLiteral("SUCURSALES"));
    PSubemp = NuevoProveedor(this, QStringLiteral("PSubemp"), TAgencias, false);
    CSubemp = NuevoCliente(this, QStringLiteral("CSubemp"), PSubemp);
    CSubempSUCU_ID = CSubemp->AddField(QStringLiteral("SUCU_ID"), db::FieldType::ftInteger, 0, true);
    CSubempSUCU_NOMBRE = CSubemp->AddField(QStringLiteral("SUCU_NOMBRE"), db::FieldType::ftString, 60);
    CSubempSUCU_DIRECCION = CSubemp->AddField(QStringLiteral("SUCU_DIRECCION"), db::FieldType::ftString, 60);
    CSubempSUCU_TELEFONOS = CSubemp->AddField(QStringLiteral("SUCU_TELEFONOS"), db::FieldType::ftString, 60);

    QErroresenv = NuevaConsulta(this, QStringLiteral("QErroresenv"), DbCia);
    TTipodoc = NuevaTabla(this, QStringLiteral("TTipodoc"), DbCia, QStringLiteral("TIPO_DOCUMENTO"));
    QRepcomp = NuevaConsulta(this, QStringLiteral("QRepcomp"), DbCia);
    QRepcomp->SQL << QStringLiteral("SELECT * FROM REPLICA_COMPANIA");
    QRepdocs = NuevaConsulta(this, QStringLiteral("QRepdocs"), DbCia);
    QRepdocs->SQL << QStringLiteral("SELECT * FROM REPLICACION_CONFIGURA");

    DBEnvio = new db::SQLConnection(this, QStringLiteral("DBEnvio"));
    DBEnvio->LockTimeout = kEsperaPorBloqueoEnDestino;
    TDestino = NuevaConsulta(this, QStringLiteral("TDestino"), DBEnvio);
    PDestino = NuevoProveedor(this, QStringLiteral("PDestino"), TDestino, true);
    CDestino = NuevoCliente(this, QStringLiteral("CDestino"), PDestino);
    QBorrar = NuevaConsulta(this, QStringLiteral("QBorrar"), DBEnvio);
    PBorrar = NuevoProveedor(this, QStringLiteral("PBorrar"), QBorrar, true);
    CBorrar = NuevoCliente(this, QStringLiteral("CBorrar"), PBorrar);
    Qcopiades = NuevaConsulta(this, QStringLiteral("Qcopiades"), DBEnvio);

    Timer1 = new vcl::Timer(this, QStringLiteral("Timer1"));
    Timer1->OnTimer = [this] { Timer1Timer(); };
    Timer1->SetInterval(1800000);
    Timer1->SetEnabled(true);
}

// The path, user and password each connection holds before code sets them
// are settings of the installation, under a key of the tool's own; no
// password is built into the program.
void Tfprincipalyux::leerValoresIniciales() {
    struct Inicial {
        db::Connection* conexion;
        QString nombre;
    };
    for (const Inicial& i : {Inicial{DbGeneral, QStringLiteral("DbGeneral")}, Inicial{DbCia, QStringLiteral("DbCia")},
                             Inicial{DBEnvio, QStringLiteral("DBEnvio")}}) {
        QString database, usuario, clave;
        try {
            vcl::Registry reg;
            if (reg.OpenKeyReadOnly(QStringLiteral("\\Software\\envioyux\\Conexiones\\") + i.nombre)) {
                database = reg.ReadString(QStringLiteral("Database"));
                usuario = reg.ReadString(QStringLiteral("User_Name"));
                clave = reg.ReadString(QStringLiteral("Password"));
            }
        } catch (const vcl::Exception&) {
            // A malformed setting leaves the connection without initial values,
            // which is what an installation that sets none gets.
        }
        if (auto* ib = dynamic_cast<db::IBDatabase*>(i.conexion))
            ib->DatabaseName = database;
        else
            i.conexion->GetParams().Set(QStringLiteral("Database"), database);
        i.conexion->GetParams().Set(QStringLiteral("User_Name"), usuario);
        i.conexion->GetParams().Set(QStringLiteral("password"), clave);
    }
}

// ---------------------------------------------------------------------------
// Start-up and company selection

void Tfprincipalyux::FormCreate() {
    ConfigurarProviders(this);
    vcl::App().SetOnException(&Tfaccesoyux::ENoManejada);
    FPrimeraActivacion = true;
}

void Tfprincipalyux::FormActivate() {
    if (!FPrimeraActivacion)
        return;
    FPrimeraActivacion = false;

    // The command-line start signs in, chooses its company and sends, as
    // the first run; when that fails (the network is not up yet) every
    // later run tries it again before it sends.
    if (!vcl::ParamStr(4).isEmpty()) {
        FInicioPendiente = true;
        SpeedButton1Click();
        return;
    }

    faccesoyux = new Tfaccesoyux(this);
    if (faccesoyux->ShowModal() == vcl::mrOk)
        FIngresoValido = true;
    else
        vcl::App().Terminate();
    if (!FIngresoValido)
        return;
    FIngresoValido = false;
    SerOri1->SetText(FServidor);
}

// Sign-in and company choice of the command-line start. Tried again after a
// failure, it takes up from the step that failed: a sign-in that holds is
// not repeated, the company list is read once, the company is chosen (or
// its database connected) again.
void Tfprincipalyux::IniciarDesdeLineaDeComandos() {
    if (!DbGeneral->Connected()) {
        DbGeneral->Close();
        DbGeneral->DatabaseName = vcl::ParamStr(1) + "/" + "datos" + "/" + "general.fdb";
        DbGeneral->GetParams().Set(QStringLiteral("User_Name"), vcl::ParamStr(2));
        DbGeneral->GetParams().Set(QStringLiteral("password"), vcl::ParamStr(3));
        DbGeneral->Open();
        FUsuario = vcl::UpperCase(vcl::ParamStr(2));
        FClaveCodificada = CodificarClave(vcl::ParamStr(3).toUtf8());
        FServidor = vcl::ParamStr(1);
        FIngresoValido = true;
    }
    if (FIngresoValido) {
        FIngresoValido = false;
        SerOri1->SetText(FServidor);
    }
    if (!TCompania->Active())
        SerOri1Change();

    const QString codigo = vcl::ParamStr(4);
    if (LCiaOri->KeyValue() != codigo || LCiaOri->Text().isEmpty())
        LCiaOri->SetKeyValue(codigo);
    else if (!DbCia->Connected())
        LCiaOriChange();
    if (!vcl::ParamStr(5).isEmpty())
        ckreciente->setChecked(true);
    FInicioPendiente = false;
}

void Tfprincipalyux::SerOri1Change() { TCompania->Open(); }

void Tfprincipalyux::LCiaOriChange() {
    if (LCiaOri->Text().isEmpty())
        return;
    DbCia->Close();
    DbCia->GetParams().Set(QStringLiteral("Database"), FServidor + "/datos/" + LCiaOri->KeyValue() + "/korvel.fdb");
    DbCia->GetParams().Set(QStringLiteral("User_Name"), FUsuario);
    DbCia->GetParams().Set(QStringLiteral("password"), QString::fromUtf8(DecodificarClave(FClaveCodificada)));
    DbCia->Open();
    CSubemp->Close();
    CSubemp->Open();
    CboAgencia->clear();
    CboAgencia->addItem(QStringLiteral("Todas"));
    for (CSubemp->First(); !CSubemp->Eof(); CSubemp->Next())
        CboAgencia->addItem(CSubempSUCU_NOMBRE->AsString());
    CboAgencia->setCurrentIndex(0);
}

void Tfprincipalyux::Timer1Timer() { SpeedButton1Click(); }

void Tfprincipalyux::SpeedButton2Click() { Close(); }

// Each press makes a new window, owned by the main window and kept, hidden,
// until the program ends.
void Tfprincipalyux::PngSpeedButton1Click() {
    fmensajesenvyux = new Tfmensajesenvyux(this);
    fmensajesenvyux->ShowModal();
}

void Tfprincipalyux::PngSpeedButton2Click() {
    frepcompania = new Tfrepcompania(this);
    frepcompania->ShowModal();
}

void Tfprincipalyux::PngSpeedButton3Click() {
    fpendientesyux = new Tfpendientesyux(this);
    fpendientesyux->ShowModal();
}

void Tfprincipalyux::PngSpeedButton4Click() {
    frepdocs = new Tfrepdocs(this);
    frepdocs->ShowModal();
}

// ---------------------------------------------------------------------------
// Transfer run

void Tfprincipalyux::mostrarUltimoEnvio(const QString& sql, bool habilitarMensajes) {
    CUltenvio->Close();
    CUltenvio->CommandText = sql;
    CUltenvio->Open();
    const QString fecha = CUltenvioRPEV_FECREP->AsString();
    if (!fecha.isEmpty()) {
        EUltenvio->setText(fecha + " - " + CUltenvioRPEV_HORAREP->AsString());
        if (habilitarMensajes)
            PngSpeedButton1->setEnabled(true);
    } else {
        EUltenvio->setText(kSinEnvios);
        if (habilitarMensajes)
            PngSpeedButton1->setEnabled(false);
    }
}

QString Tfprincipalyux::primerValor(db::ClientDataSet* cds, const QString& sql, std::vector<db::Value> parametros) {
    cds->Close();
    cds->CommandText = sql;
    cds->SetParams(std::move(parametros));
    cds->Open();
    return cds->IsEmpty() ? QString() : cds->Fields(0)->AsString();
}

// One run at a time. A tick (or a press) while a run is under way does not
// start a run inside it: it is taken up once that run is over. A run that
// ends by an error still leaves the timer running, and the box of its error
// comes after the run is over, so that an unattended tool goes on sending
// while nobody closes the box.
void Tfprincipalyux::SpeedButton1Click() {
    if (FEnvioEnCurso) {
        FEnvioPendiente = true;
        return;
    }
    do {
        FEnvioPendiente = false;
        FEnvioEnCurso = true;
        try {
            Enviar();
            FEnvioEnCurso = false;
        } catch (...) {
            FEnvioEnCurso = false;
            RearmarTemporizador();
            vcl::App().HandleCurrentException(this);
        }
    } while (FEnvioPendiente && !vcl::App().Terminated());
}

// After a run ended by an error: Minut's interval when it holds a whole
// number, the interval the timer had otherwise.
void Tfprincipalyux::RearmarTemporizador() noexcept {
    try {
        Timer1->SetInterval(uint32_t(vcl::StrToInt(Minut->text())) * 60000u);
    } catch (...) {
    }
    try {
        Timer1->SetEnabled(true);
    } catch (...) {
    }
}

// The tool runs on files of this computer (the embedded engine) when the
// server text names no server: no "host:" (nor "host/port:") before the path.
// A drive letter is no host.
bool Tfprincipalyux::SitioLocal() const {
    const qsizetype dosPuntos = FServidor.indexOf(QLatin1Char(':'));
    if (dosPuntos <= 1)
        return true;
    const QString antes = FServidor.left(dosPuntos);
    return antes.startsWith(QLatin1Char('/')) || antes.contains(QLatin1Char('\\')) || antes.count(QLatin1Char('/')) > 1;
}

void Tfprincipalyux::Enviar() {
    // The program is asked to end: what is sent is safe, the rest goes at
    // the next start.
    if (db::TerminationRequested())
        return;
    if (FInicioPendiente)
        IniciarDesdeLineaDeComandos();

    if (LCiaOri->Text().isEmpty()) {
        FCajaCompania.Show(vcl::MessageKind::Plain, QStringLiteral("Debe indicar la compañía de origen."));
        return;
    }

    mostrarUltimoEnvio(kUltimoEnvio, true);

    Panel3->SetCaption(QStringLiteral("Borrando información procesada..."));
    Panel3->show();
    Repaint();
    // Dates inside SQL go as 'YYYY-MM-DD': the server reads a slash-separated
    // date as month/day/year, so the workstation's day-first format would
    // purge the wrong events.
    const QString limite = vcl::SqlDate(vcl::Date().addDays(-7));
    CDestinos->Close();
    CDestinos->CommandText = QStringLiteral("delete from replica_eventos r WHERE (R.rpev_fecrep IS NOT NULL) AND "
                                            "(R.rpev_fecrep < ") +
                             limite + QStringLiteral(") AND (RPEV_ERROR IS NULL)");
    try {
        CDestinos->Execute();
    } catch (const vcl::EDatabaseError& e) {
        // Instances started together purge the same events: the rows that
        // another one's purge holds, or has deleted meanwhile, are its.
        if (!db::IsLockConflict(e))
            throw;
    }
    Panel3->hide();
    Repaint();

    CDestinos->Close();
    CDestinos->CommandText = QStringLiteral(
        "select distinct r.rpev_compania from replica_eventos r WHERE RPEV_COMPANIA <> '' AND (R.rpev_fecrep IS NULL)");
    CDestinos->Open();

    for (CDestinos->First(); !CDestinos->Eof(); CDestinos->Next()) {
        if (db::TerminationRequested())
            return;
        const QString compania = CDestinosRPEV_COMPANIA->AsString();
        Panel3->SetCaption(QStringLiteral("Enviando información a ") + compania);
        Panel3->show();
        Timer1->SetEnabled(false);
        Repaint();

        DBEnvio->Close();
        const QString servidor = primerValor(
            CBorraOri,
            QStringLiteral("select RPCO_SERVIDOR from REPLICA_COMPANIA where RPCO_COD = ? AND RPCO_ACTIVA = 'S'"),
            {db::Value::FromString(compania)});
        if (servidor.isEmpty())
            continue;
        // One sender per source company and destination, across workstations
        // and instances: the run holds the destination's settings row locked
        // (no wait) while it sends, and passes over a company whose row
        // another run holds. Released after the batch, or with the
        // attachment when the run or the program ends.
        struct Reclamo {
            db::Connection* conexion;
            ~Reclamo() { conexion->ReleaseLock(); }
        } reclamo{DbCia};
        // A holder whose link died keeps the claim until its server notices
        // (TCP keepalive): each run that passes over says so.
        if (!DbCia->TryLock(QStringLiteral("select RPCO_COD from REPLICA_COMPANIA where RPCO_COD = ") +
                            QuotedStr(compania) + QStringLiteral(" AND RPCO_ACTIVA = 'S' with lock"))) {
            AgregarLineaLog(QStringLiteral("errorenvio.txt"),
                            {QStringLiteral("No se pudo enviar a la compañía ") + compania +
                             QStringLiteral(" porque otra conexión tiene su envío en curso")});
            continue;
        }
        DBEnvio->GetParams().Set(QStringLiteral("Database"), servidor + "\\datos\\" + compania + "\\korvel.fdb");
        // A destination named by the settings is opened through a server,
        // which checks its password, never as a file by the embedded engine;
        // unless the tool itself works on files of this computer.
        DBEnvio->ClientConfig = SitioLocal() ? QString() : QStringLiteral("Providers = Remote, Loopback");
        CBorraOri->Close();

        DBEnvio->GetParams().Set(
            QStringLiteral("User_Name"),
            primerValor(CConfori,
                        QStringLiteral("select conf_valor from configuracion where conf_modulo = 'INVENTARIO' "
                                       "and conf_categoria = 'ARTICULOS' and conf_propiedad = 'NOMBRE DE "
                                       "USUARIO PARA REPLICACION DE ARTICULOS'")));
        CConfori->Close();
        DBEnvio->GetParams().Set(
            QStringLiteral("password"),
            primerValor(CConfori,
                        QStringLiteral("select conf_valor from configuracion where conf_modulo = 'INVENTARIO' "
                                       "and conf_categoria = 'ARTICULOS' and conf_propiedad = 'CLAVE DE "
                                       "USUARIO PARA REPLICACION DE ARTICULOS'")));
        CConfori->Close();

        try {
            DBEnvio->Open();
        } catch (...) {
            const QString destino = DBEnvio->GetParams().Value(QStringLiteral("Database"));
            AgregarLineaLog(QStringLiteral("errorenvio.txt"),
                            {QStringLiteral("No se pudo conectar con el servidor ") + destino});
            const QDateTime ahora = vcl::Now();
            const QString fecha = vcl::DateToStr(ahora.date());
            const QString hora = vcl::TimeToStr(ahora.time());
            Label8->setText(QStringLiteral("Ult. error:") + fecha + ":" + hora +
                            QStringLiteral(" No se pudo conectar con el servidor ") + destino);
            Label8->adjustSize();
        }
        if (!DBEnvio->Connected())
            continue;

        CAuditor->Close();
        if (ckreciente->isChecked() && NroOp->text().isEmpty())
            NroOp->setText(QStringLiteral("80"));
        const int tamano = vcl::StrToInt(NroOp->text());
        QString lote = QStringLiteral("select first ") + vcl::IntToStr(tamano) +
                       QStringLiteral(" * from replica_eventos where rpev_fecrep is null and rpev_compania = ?");
        if (CkError->isChecked())
            lote += QStringLiteral(" AND RPEV_ERROR IS NULL");
        lote += ckreciente->isChecked() ? QStringLiteral(" order by rpev_fecreg desc, rpev_horareg desc")
                                        : QStringLiteral(" order by rpev_fecreg, rpev_horareg");
        CAuditor->CommandText = lote;
        CAuditor->SetParams({db::Value::FromString(compania)});
        CAuditor->Open();
        CAuditor->Last();
        ProgressBar1->SetMax(CAuditor->RecordCount());
        ProgressBar1->SetMin(0);
        ProgressBar1->SetPosition(0);
        CAuditor->First();

        primerValor(CBorrar, QStringLiteral("select CONF_VALOR from CONFIGURACION where CONF_MODULO = 'CONTABILIDAD' "
                                            "and CONF_CATEGORIA = 'GENERAL' and CONF_PROPIEDAD = 'FECHA DE BLOQUEO'"));
        CBorrar->Close();

        Edit1->show();
        while (!CAuditor->Eof()) {
            try {
                EnviarEvento();
            } catch (const vcl::EDatabaseError& e) {
                // A row that another transaction holds: the change is
                // refused like any other and the next run tries it again.
                if (!db::IsLockConflict(e))
                    throw;
                rechazarCambio(e.Message());
            }
            if (db::TerminationRequested())
                return;
            CAuditor->Next();
        }
        Edit1->hide();
        CAuditor->Close();

        mostrarUltimoEnvio(kUltimoEnvioTipado, false);

        DbCia->Close();
        DBEnvio->Close();
    }

    const int minutos = vcl::StrToInt(Minut->text());
    Timer1->SetInterval(uint32_t(minutos) * 60000u);
    Timer1->SetEnabled(true);
    Panel3->hide();
    Repaint();
}

void Tfprincipalyux::EnviarEvento() {
    const QString tipo = CAuditorRPEV_TIPO->AsString();
    const QString oper = CAuditorRPEV_OPER->AsString();
    const QString pref = CAuditorRPEV_PREF->AsString();
    const QString numero = CAuditorRPEV_NUMERO->AsString();
    const QString codigo = CAuditorRPEV_CODIGO->AsString();

    Edit1->setText(tipo + "," + oper + "," + pref + numero + "," + codigo);
    Repaint();
    archivo_auditoria(CAuditorRPEV_ID->AsString(), tipo, pref + numero + codigo);
    bool rechazado = false;
    ProgressBar1->StepIt();

    if (CAuditorRPEV_TIPO->AsInteger() == 236) {
        // The invoice's prefix and number go as parameters: each statement's
        // text is the same for every event, prepared once per connection.
        const QString filtro = QStringLiteral(" where PREF_PRE = ? AND FACT_NUMERO = ?");
        const QString filtroBorrado = QStringLiteral(" WHERE PREF_PRE = ? AND FACT_NUMERO = ?");
        if (oper != QStringLiteral("D")) {
            const std::vector<db::Value> facturaDestino = claveFactura(DBEnvio, pref, numero);
            QCopia->Close();
            QCopia->SQL.clear();
            QCopia->SQL << QStringLiteral("select * from FACTURAS_YUX") + filtro;
            QCopia->SetParams(claveFactura(DbCia, pref, numero));
            QCopia->Open();
            if (QCopia->IsEmpty()) {
                QCopia->Close();
            } else {
                const QString lecturaDestino = QStringLiteral("SELECT * FROM FACTURAS_YUX") + filtro;
                CDestino->Close();
                CDestino->CommandText = lecturaDestino;
                CDestino->SetParams(facturaDestino);
                CDestino->Open();
                const bool habia = !CDestino->IsEmpty();
                const std::vector<db::Value> fila = filaParaDestino(pref, numero);
                if (!habia) {
                    rechazado = CopiarRegistro(fila);
                } else if (const QString refusal = textoQueNoCabe(pref, numero, fila); !refusal.isEmpty()) {
                    // Refused as the destination would refuse its insert,
                    // but before its row is deleted: the invoice it holds
                    // stays until a copy can take its place.
                    rechazarCambio(refusal);
                    rechazado = true;
                } else {
                    Qcopiades->Close();
                    Qcopiades->SQL.clear();
                    Qcopiades->SQL << QStringLiteral("delete from FACTURAS_YUX") + filtroBorrado;
                    Qcopiades->SetParams(facturaDestino);
                    Qcopiades->ExecSQL();
                    CDestino->Close();
                    CDestino->CommandText = lecturaDestino;
                    CDestino->SetParams(facturaDestino);
                    CDestino->Open();
                    if (CDestino->IsEmpty())
                        rechazado = CopiarRegistro(fila);
                }
                CDestino->Close();
                QCopia->Close();
            }
        } else {
            CDestino->Close();
            CDestino->CommandText = QStringLiteral("SELECT * FROM FACTURAS_YUX") + filtroBorrado;
            CDestino->SetParams(claveFactura(DBEnvio, pref, numero));
            CDestino->Open();
            if (!CDestino->IsEmpty()) {
                CDestino->Delete();
                rechazado = CDestino->ApplyUpdates(0) != 0;
            }
        }
    }

    if (!rechazado) {
        // Date and time read at once, so that no midnight falls between them;
        // they go as a date and a time of day in whole seconds, so that the
        // server takes them whatever the workstation's formats are.
        const QDateTime ahora = vcl::Now();
        const QDate fecha = ahora.date();
        const QTime reloj = ahora.time();
        const QTime hora(reloj.hour(), reloj.minute(), reloj.second());
        QCopia->Close();
        QCopia->SQL.clear();
        QCopia->SQL << QStringLiteral("UPDATE REPLICA_EVENTOS SET RPEV_FECREP = ?, RPEV_HORAREP = ? where RPEV_ID = ?");
        QCopia->SetParams({db::Value::FromDate(fecha), db::Value::FromTime(hora),
                           db::Value::FromInteger(CAuditorRPEV_ID->AsLargeInt())});
        QCopia->ExecSQL();
    }
}

namespace {

// A copy's failure as the event keeps it: the invoice, the column when one
// is to blame, then the message.
QString mensajeDeFactura(const QString& pref, const QString& numero, const QString& columna, const QString& mensaje) {
    QString texto = QStringLiteral("Factura ") + pref + " " + numero;
    if (!columna.isEmpty())
        texto += QStringLiteral(", columna ") + columna;
    return texto + QStringLiteral(": ") + mensaje;
}

// Whether the server takes the value into a column of that type and size:
// a text longer than a text column is refused, unless its excess is only
// blanks, which the server drops.
bool cabeEnColumna(const db::Value& valor, db::FieldType tipo, int largo) {
    const bool texto = tipo == db::FieldType::ftString || tipo == db::FieldType::ftFixedChar;
    if (!texto || largo <= 0 || valor.kind() != db::Value::Kind::Text || valor.bytesView().size() <= largo)
        return true;
    const QByteArrayView resto = valor.bytesView().sliced(largo);
    return std::all_of(resto.begin(), resto.end(), [](char c) { return c == ' '; });
}

} // namespace

// The prefix and the number as the parameters of a read of one side's
// invoice table. A key longer than its column there would be refused by the
// server, which fits a parameter to its column; it goes as two nulls
// instead, which match no row: the read finds nothing, as the quoted text
// found nothing, and the queue goes on.
std::vector<db::Value> Tfprincipalyux::claveFactura(db::Connection* conexion, const QString& pref,
                                                    const QString& numero) {
    const std::vector<db::ColumnInfo> columnas =
        conexion->Describe(QStringLiteral("select PREF_PRE, FACT_NUMERO from FACTURAS_YUX"));
    std::vector<db::Value> clave{db::Value::FromString(pref), db::Value::FromString(numero)};
    for (size_t i = 0; i < clave.size() && columnas.size() == clave.size(); ++i)
        if (!cabeEnColumna(clave[i], columnas[i].type, columnas[i].size))
            return {db::Value(), db::Value()};
    return clave;
}

// The source field that feeds each destination field: the one at the same
// position while the two tables name their columns alike position by
// position, else the one of the same name. A value never goes into a column
// of another name, so a destination column that the source lacks stops the
// copy. A computed destination column takes no value: it has no source.
std::vector<db::Field*> Tfprincipalyux::camposOrigen() const {
    std::vector<db::Field*> campos;
    bool mismasPosiciones = CDestino->FieldCount() <= QCopia->FieldCount();
    for (int i = 0; mismasPosiciones && i < CDestino->FieldCount(); ++i)
        mismasPosiciones = CDestino->Fields(i)->FieldName() == QCopia->Fields(i)->FieldName();
    for (int i = 0; i < CDestino->FieldCount(); ++i) {
        if (CDestino->Fields(i)->ReadOnly()) {
            campos.push_back(nullptr);
            continue;
        }
        if (mismasPosiciones) {
            campos.push_back(QCopia->Fields(i));
            continue;
        }
        const QString& nombre = CDestino->Fields(i)->FieldName();
        db::Field* origen = nullptr;
        for (int j = 0; !origen && j < QCopia->FieldCount(); ++j)
            if (QCopia->Fields(j)->FieldName() == nombre)
                origen = QCopia->Fields(j);
        if (!origen)
            throw vcl::EDatabaseError(QStringLiteral("La columna ") + nombre +
                                      QStringLiteral(" de FACTURAS_YUX del destino no existe en el origen"));
        campos.push_back(origen);
    }
    return campos;
}

// Everything of the copy that can be known before writing: the source field
// of each destination field, every value converted to its destination
// column, the row as the destination dataset takes it, and the statement
// that will write it, prepared at the destination. A replacement settles
// this before it deletes the destination's row, so that a copy refused here
// leaves that row as it was; only what the destination alone can refuse (a
// constraint, a trigger) is met after the deletion. Gives the row's values,
// field by field; CDestino is left as it was read.
std::vector<db::Value> Tfprincipalyux::filaParaDestino(const QString& pref, const QString& numero) {
    QString columna; // the destination column being settled, for the message
    try {
        const std::vector<db::Field*> origenes = camposOrigen();
        CDestino->Insert();
        for (int i = 0; i < CDestino->FieldCount(); ++i) {
            db::Field* destino = CDestino->Fields(i);
            db::Field* origen = origenes[size_t(i)];
            if (!origen)
                continue;
            columna = destino->FieldName();
            if (destino->DataType() == db::FieldType::ftFMTBcd)
                destino->SetAsCurrency(origen->AsCurrency());
            else
                destino->SetAsVariant(origen->AsVariant());
        }
        columna.clear();
    } catch (const vcl::EAbort&) {
        throw;
    } catch (const vcl::Exception& e) {
        detenerEnFactura(pref, numero, columna, e.Message());
    }
    // A row that the dataset refuses (a required column left empty) is
    // recorded by the post's own handler, which ends the run.
    CDestino->Post();
    try {
        CDestino->PrepareUpdates();
    } catch (const vcl::EDatabaseError& e) {
        // A lost link says nothing of the invoice.
        if (!DBEnvio->Connected())
            throw;
        detenerEnFactura(pref, numero, QString(), e.Message());
    }
    std::vector<db::Value> fila;
    for (int i = 0; i < CDestino->FieldCount(); ++i)
        fila.push_back(CDestino->Fields(i)->AsVariant());
    CDestino->CancelUpdates();
    return fila;
}

// The refusal, naming the invoice and the column, of the first text longer
// than its destination column holds (blanks past its end are dropped by the
// server, not refused); empty when every text fits.
QString Tfprincipalyux::textoQueNoCabe(const QString& pref, const QString& numero,
                                       const std::vector<db::Value>& fila) const {
    for (int i = 0; i < CDestino->FieldCount(); ++i) {
        const db::Field* destino = CDestino->Fields(i);
        const db::Value& valor = fila[size_t(i)];
        if (cabeEnColumna(valor, destino->DataType(), destino->Size()))
            continue;
        return mensajeDeFactura(pref, numero, destino->FieldName(),
                                QStringLiteral("string right truncation (expected length %1, actual %2)")
                                    .arg(destino->Size())
                                    .arg(valor.bytesView().size()));
    }
    return {};
}

// A copy that cannot be made ends the run, as every such failure does; its
// message, naming the invoice and the column, is stored in the event first,
// so that the error list shows which invoice blocks and "No reintentar
// errores" can pass over it.
void Tfprincipalyux::detenerEnFactura(const QString& pref, const QString& numero, const QString& columna,
                                      const QString& mensaje) {
    const QString texto = mensajeDeFactura(pref, numero, columna, mensaje);
    guardarErrorEnEvento(texto);
    throw vcl::Exception(texto);
}

bool Tfprincipalyux::CopiarRegistro(const std::vector<db::Value>& fila) {
    CDestino->Insert();
    for (int i = 0; i < CDestino->FieldCount(); ++i)
        if (!CDestino->Fields(i)->ReadOnly())
            CDestino->Fields(i)->SetAsVariant(fila[size_t(i)]);
    CDestino->Post();
    return CDestino->ApplyUpdates(0) != 0;
}

// ---------------------------------------------------------------------------
// Error capture into events

void Tfprincipalyux::ConfigurarProviders(vcl::Component* Root) {
    for (int i = 0; i < Root->ComponentCount(); ++i) {
        vcl::Component* c = Root->Components(i);
        if (c->ComponentCount() > 0) {
            ConfigurarProviders(c);
        } else if (auto* p = dynamic_cast<db::Provider*>(c)) {
            p->OnUpdateError = [this](db::Provider* s, db::ClientDataSet* ds, const vcl::EDatabaseError& e,
                                      db::UpdateKind k, db::ResolverResponse& r) { ManejarError(s, ds, e, k, r); };
        } else if (auto* cds = dynamic_cast<db::ClientDataSet*>(c)) {
            auto handler = [this](db::DataSet* ds, const vcl::EDatabaseError& e, db::DataAction& a) {
                ManejarClientError(ds, e, a);
            };
            cds->OnPostError = handler;
            cds->OnEditError = handler;
            cds->OnDeleteError = handler;
        }
    }
}

void Tfprincipalyux::ManejarError(db::Provider*, db::DataSet*, const vcl::Exception& E, db::UpdateKind,
                                  db::ResolverResponse& Response) {
    Response = db::ResolverResponse::rrAbort;
    rechazarCambio(E.Message());
}

// A change that the destination refuses (or would refuse): its event keeps
// the message and stays pending, and the run goes on.
void Tfprincipalyux::rechazarCambio(const QString& texto) {
    guardarErrorEnEvento(texto);
    vcl::Beep();
}

void Tfprincipalyux::guardarErrorEnEvento(const QString& texto) {
    const QString mensaje = mensajeQueCabe(texto);
    QCopia->Close();
    QCopia->SQL.clear();
    QCopia->SQL << QStringLiteral("UPDATE REPLICA_EVENTOS SET RPEV_ERROR = ") + QuotedStr(mensaje) +
                       QStringLiteral(" where RPEV_ID = ") + CAuditorRPEV_ID->AsString();
    QCopia->ExecSQL();
}

// A destination's message can be longer than the event's error column (a
// trigger may raise thousands of characters). Stored whole it would fail and
// leave the rejection recorded nowhere, so the start of it that the column
// holds is stored; the column's size is read from the column itself.
QString Tfprincipalyux::mensajeQueCabe(const QString& mensaje) {
    QCopia->Close();
    QCopia->SQL.clear();
    QCopia->SQL << QStringLiteral("select first 0 RPEV_ERROR from REPLICA_EVENTOS");
    QCopia->Open();
    const db::Field* columna = QCopia->Fields(0);
    const bool texto =
        columna->DataType() == db::FieldType::ftString || columna->DataType() == db::FieldType::ftFixedChar;
    const int tamano = columna->Size();
    QCopia->Close();
    if (!texto || tamano <= 0 || mensaje.size() <= tamano)
        return mensaje;
    QString inicio = mensaje.left(tamano);
    if (inicio.back().isHighSurrogate())
        inicio.chop(1);
    return inicio;
}

void Tfprincipalyux::ManejarClientError(db::DataSet* DataSet, const vcl::Exception& E, db::DataAction& Action) {
    Action = db::DataAction::daAbort;
    db::ResolverResponse respuesta = db::ResolverResponse::rrAbort;
    ManejarError(nullptr, DataSet, E, db::UpdateKind::ukInsert, respuesta);
}

void Tfprincipalyux::ENoManejada(QObject*, const vcl::Exception& E) {
    db::ResolverResponse respuesta = db::ResolverResponse::rrAbort;
    ManejarError(nullptr, nullptr, E, db::UpdateKind::ukInsert, respuesta);
}

// ---------------------------------------------------------------------------
// Installation directory and text logs

QString Tfprincipalyux::diraplicacion() {
    vcl::Registry reg;
    QString directorio;
    if (reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Tavrin\\KorvelERP2016")))
        directorio = reg.ReadString(QStringLiteral("Directorio"));
    else if (reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Tavrin\\KorvelERP2015")))
        directorio = reg.ReadString(QStringLiteral("Directorio"));
    else
        FCajaClave.Show(
            vcl::MessageKind::Plain,
            QStringLiteral("No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Tavrin\\KorvelERP2016\\Directorio"));
    reg.CloseKey();
    return directorio;
}

void Tfprincipalyux::AgregarLineaLog(const QString& archivo, const QStringList& valores) {
    vcl::TextFile f(diraplicacion() + "\\" + archivo);
    // A file that exists is appended to, never emptied; a missing one is
    // created. One open does both, with no moment between a look and the
    // open for another program to create or remove the file.
    if (!f.AppendOrCreate())
        return;
    // The whole line in one write: a full disk or a kill never leaves half a
    // line for the next one to be glued onto.
    const QDateTime ahora = vcl::Now();
    QString linea = vcl::DateToStr(ahora.date()) + "," + vcl::TimeToStr(ahora.time());
    for (const QString& v : valores)
        // Values come from databases and error messages: each entry stays
        // one line of the log, and no text can make a line of its own.
        linea += "," + vcl::OnOneLine(v);
    linea += QStringLiteral("\r\n");
    f.Write(linea);
    f.Close();
}

void Tfprincipalyux::archivo_auditoria(const QString& clave, const QString& tipo, const QString& documento) {
    AgregarLineaLog(QStringLiteral("ENVIO.TXT"), {clave, tipo, documento});
}

QString Tfprincipalyux::ubicaciondb() {
    vcl::TextFile f(diraplicacion() + "\\" + "conectenvio.cfg");
    const std::optional<QByteArray> bytes = f.ReadAll();
    if (!bytes) {
        vcl::ShowMessage(QStringLiteral("No se encontró el archivo de conexión con la base de datos."));
        return {};
    }
    if (bytes->size() < 2)
        return {};
    return vcl::FromAnsi(bytes->left(bytes->size() - 2));
}

QString Tfprincipalyux::configuracion(const QString& modulo, const QString& categoria, const QString& propiedad) {
    CBorrar->Close();
    CBorrar->CommandText =
        QStringLiteral("select conf_valor from configuracion where conf_modulo = ? and conf_categoria = ? and "
                       "conf_propiedad = ?");
    CBorrar->SetParams(
        {db::Value::FromString(modulo), db::Value::FromString(categoria), db::Value::FromString(propiedad)});
    CBorrar->Open();
    if (!CBorrar->IsEmpty())
        return CBorrar->Fields(0)->AsString();
    vcl::ShowError(QStringLiteral("No se encontró la configuración ") + propiedad);
    return {};
}
