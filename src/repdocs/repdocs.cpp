#include "repdocs/repdocs.h"

#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "principalyux/principalyux.h"
#include "ui_frepdocs.h"
#include "vcl/application.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QStyle>

Tfrepdocs* frepdocs = nullptr;

namespace {

// Text still in the grid's cell editor belongs to the row being edited: a
// save takes it, as leaving the cell would.
void EntregarEditor(grid::DBGridEh* rejilla) {
    QWidget* editor = rejilla->indexWidget(rejilla->currentIndex());
    if (!editor)
        return;
    QMetaObject::invokeMethod(rejilla, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
    QMetaObject::invokeMethod(rejilla, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
}

db::Field* Campo(db::ClientDataSet* cds, const QString& nombre, db::FieldType tipo, int tamano, bool requerido,
                 bool fijo, const QString& etiqueta) {
    db::Field* f = cds->AddField(nombre, tipo, tamano, requerido);
    f->SetFixedChar(fijo);
    if (!etiqueta.isEmpty())
        f->SetDisplayLabel(etiqueta);
    return f;
}

} // namespace

Tfrepdocs::Tfrepdocs(vcl::Component* owner)
    : vcl::Form(owner, QStringLiteral("frepdocs")), ui(std::make_unique<Ui::Tfrepdocs>()) {
    ui->setupUi(this);
    move(422, 199);
    DBGridEh1 = ui->DBGridEh1;
    DBNavigator1 = ui->DBNavigator1;
    Panel2 = ui->Panel2;
    SpeedButton1 = ui->SpeedButton1;
    SpeedButton2 = ui->SpeedButton2;
    QStyle* style = QApplication::style();
    SpeedButton1->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    SpeedButton2->setIcon(style->standardIcon(QStyle::SP_DialogCancelButton));

    using db::FieldType;
    PRepcomp = new db::Provider(this, QStringLiteral("PRepcomp"));
    PRepcomp->DataSet = fprincipalyux->QRepdocs;
    CRepConf = new db::ClientDataSet(this, QStringLiteral("CRepConf"));
    CRepConf->provider = PRepcomp;
    CRepConf->ProviderName = PRepcomp->Name();
    DRepcomp = new db::DataSource(this, QStringLiteral("DRepcomp"));
    DRepcomp->dataSet = CRepConf;
    PTipodoc = new db::Provider(this, QStringLiteral("PTipodoc"));
    PTipodoc->DataSet = fprincipalyux->TTipodoc;
    CTipodoc = new db::ClientDataSet(this, QStringLiteral("CTipodoc"));
    CTipodoc->provider = PTipodoc;
    CTipodoc->ProviderName = PTipodoc->Name();

    CTipodocTIDO_COD = Campo(CTipodoc, QStringLiteral("TIDO_COD"), FieldType::ftInteger, 0, true, false, {});
    CTipodocTIDO_NOMCORTO = Campo(CTipodoc, QStringLiteral("TIDO_NOMCORTO"), FieldType::ftString, 8, true, false, {});
    CTipodocTIDO_NOMLARGO = Campo(CTipodoc, QStringLiteral("TIDO_NOMLARGO"), FieldType::ftString, 30, true, false, {});
    CTipodocTIDO_MODULO = Campo(CTipodoc, QStringLiteral("TIDO_MODULO"), FieldType::ftString, 20, false, false, {});
    auto indicador = [this](const char* nombre) {
        return Campo(CTipodoc, QString::fromLatin1(nombre), FieldType::ftString, 1, false, true, {});
    };
    CTipodocTIDO_INVE = indicador("TIDO_INVE");
    CTipodocTIDO_CART = indicador("TIDO_CART");
    CTipodocTIDO_CXP = indicador("TIDO_CXP");
    CTipodocTIDO_CAJA = indicador("TIDO_CAJA");
    CTipodocTIDO_BCOS = indicador("TIDO_BCOS");
    CTipodocTIDO_NOM = indicador("TIDO_NOM");
    CTipodocTIDO_IMP = indicador("TIDO_IMP");
    CTipodocTIDO_PROD = indicador("TIDO_PROD");

    CRepConfREPC_TIPO = Campo(CRepConf, QStringLiteral("REPC_TIPO"), FieldType::ftInteger, 0, true, false,
                              QStringLiteral("Tipo"));
    CRepConfREPC_PREF = Campo(CRepConf, QStringLiteral("REPC_PREF"), FieldType::ftString, 4, true, false,
                              QStringLiteral("Prefijo"));
    CRepConfREPC_REPLICA = Campo(CRepConf, QStringLiteral("REPC_REPLICA"), FieldType::ftString, 1, false, true,
                                 QStringLiteral("Replica"));
    CRepConfREPC_COMPANIA = Campo(CRepConf, QStringLiteral("REPC_COMPANIA"), FieldType::ftString, 3, true, false,
                                  QStringLiteral("Compañía"));
    CRepConfNomTipo = CRepConf->AddLookupField(QStringLiteral("NomTipo"), 60, QStringLiteral("REPC_TIPO"), CTipodoc,
                                               QStringLiteral("TIDO_COD"), QStringLiteral("TIDO_NOMCORTO"));
    CRepConfNomTipo->SetDisplayLabel(QStringLiteral("Tipo documento"));
    // A rejected change must not pass for a saved one: its text goes on to
    // the error that "Grabar" raises.
    CRepConf->OnReconcileError = [this](db::ClientDataSet*, const vcl::EDatabaseError& e, db::UpdateKind) {
        if (FRechazo.isEmpty())
            FRechazo = e.Message();
    };

    DBGridEh1->SetDataSource(DRepcomp);
    DBGridEh1->SetReadOnly(false);
    DBGridEh1->SetRowIndicator(true);
    DBGridEh1->AddColumn(QStringLiteral("NomTipo"), 301);
    DBGridEh1->AddColumn(QStringLiteral("REPC_PREF"), 35);
    DBGridEh1->AddColumn(QStringLiteral("REPC_REPLICA"), 43);
    DBGridEh1->AddColumn(QStringLiteral("REPC_COMPANIA"), 55);
    DBNavigator1->SetDataSource(DRepcomp);

    vcl::On(SpeedButton1, &QToolButton::clicked, this, [this](bool) { SpeedButton1Click(); });
    vcl::On(SpeedButton2, &QToolButton::clicked, this, [this](bool) { SpeedButton2Click(); });
    OnClose = [this](vcl::CloseAction& Action) { FormClose(Action); };
    OnCreate = [this] { FormCreate(); };
    DoCreate();
}

Tfrepdocs::~Tfrepdocs() {
    // The datasets go with the window's components, before its controls:
    // the grid and the navigator must not look at them on the way out.
    DBGridEh1->SetDataSource(nullptr);
    DBNavigator1->SetDataSource(nullptr);
    if (frepdocs == this)
        frepdocs = nullptr;
}

void Tfrepdocs::FormCreate() {
    CTipodoc->Open();
    CRepConf->Open();
}

void Tfrepdocs::FormClose(vcl::CloseAction&) {
    CRepConf->Close();
    CTipodoc->Close();
}

void Tfrepdocs::SpeedButton1Click() {
    EntregarEditor(DBGridEh1);
    FRechazo.clear();
    // The apply posts the row being edited first; a refused post stops the
    // save with the row still in editing.
    if (CRepConf->ApplyUpdates(0) != 0)
        // Rolled back: the changes stay here, to be corrected or discarded.
        throw vcl::EDatabaseError(FRechazo);
    Close();
}

void Tfrepdocs::SpeedButton2Click() {
    CRepConf->CancelUpdates();
    Close();
}
