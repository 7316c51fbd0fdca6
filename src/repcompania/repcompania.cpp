#include "repcompania/repcompania.h"

#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "principalyux/principalyux.h"
#include "ui_frepcompania.h"
#include "vcl/application.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QStyle>

Tfrepcompania* frepcompania = nullptr;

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

Tfrepcompania::Tfrepcompania(vcl::Component* owner)
    : vcl::Form(owner, QStringLiteral("frepcompania")), ui(std::make_unique<Ui::Tfrepcompania>()) {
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

    PRepcomp = new db::Provider(this, QStringLiteral("PRepcomp"));
    PRepcomp->DataSet = fprincipalyux->QRepcomp;
    CRepcomp = new db::ClientDataSet(this, QStringLiteral("CRepcomp"));
    CRepcomp->provider = PRepcomp;
    CRepcomp->ProviderName = PRepcomp->Name();
    using db::FieldType;
    CRepcompRPCO_COD = Campo(CRepcomp, QStringLiteral("RPCO_COD"), FieldType::ftString, 3, true, true,
                             QStringLiteral("Código"));
    CRepcompRPCP_NOMBRE = Campo(CRepcomp, QStringLiteral("RPCP_NOMBRE"), FieldType::ftString, 80, false, false,
                                QStringLiteral("Compañía"));
    CRepcompRPCO_SERVIDOR = Campo(CRepcomp, QStringLiteral("RPCO_SERVIDOR"), FieldType::ftString, 60, false, false,
                                  QStringLiteral("Servidor"));
    CRepcompRPCO_ERRO = Campo(CRepcomp, QStringLiteral("RPCO_ERRO"), FieldType::ftString, 1, false, true, {});
    CRepcompSUCU_ID = Campo(CRepcomp, QStringLiteral("SUCU_ID"), FieldType::ftInteger, 0, false, false, {});
    CRepcompRPCO_ACTIVA = Campo(CRepcomp, QStringLiteral("RPCO_ACTIVA"), FieldType::ftString, 1, false, true,
                                QStringLiteral("Activa"));
    // A rejected change must not pass for a saved one: its text goes on to
    // the error that "Grabar" raises.
    CRepcomp->OnReconcileError = [this](db::ClientDataSet*, const vcl::EDatabaseError& e, db::UpdateKind) {
        if (FRechazo.isEmpty())
            FRechazo = e.Message();
    };
    DRepcomp = new db::DataSource(this, QStringLiteral("DRepcomp"));
    DRepcomp->dataSet = CRepcomp;

    DBGridEh1->SetDataSource(DRepcomp);
    DBGridEh1->SetReadOnly(false);
    DBGridEh1->SetRowIndicator(true);
    DBGridEh1->AddColumn(QStringLiteral("RPCO_COD"), 38);
    DBGridEh1->AddColumn(QStringLiteral("RPCP_NOMBRE"), 223);
    DBGridEh1->AddColumn(QStringLiteral("RPCO_SERVIDOR"), 262);
    grid::ColumnEh* activa = DBGridEh1->AddColumn(QStringLiteral("RPCO_ACTIVA"), 35);
    activa->Checkboxes = true;
    activa->CheckedValue = QStringLiteral("S");
    activa->UncheckedValue = QStringLiteral("N");
    DBGridEh1->ColumnsChanged();
    DBNavigator1->SetDataSource(DRepcomp);

    vcl::On(SpeedButton1, &QToolButton::clicked, this, [this](bool) { SpeedButton1Click(); });
    vcl::On(SpeedButton2, &QToolButton::clicked, this, [this](bool) { SpeedButton2Click(); });
    OnClose = [this](vcl::CloseAction& Action) { FormClose(Action); };
    OnCreate = [this] { FormCreate(); };
    DoCreate();
}

Tfrepcompania::~Tfrepcompania() {
    // The datasets go with the window's components, before its controls:
    // the grid and the navigator must not look at them on the way out.
    DBGridEh1->SetDataSource(nullptr);
    DBNavigator1->SetDataSource(nullptr);
    if (frepcompania == this)
        frepcompania = nullptr;
}

void Tfrepcompania::FormCreate() {
    CRepcomp->Open();
}

void Tfrepcompania::FormClose(vcl::CloseAction&) {
    CRepcomp->Close();
}

void Tfrepcompania::SpeedButton1Click() {
    EntregarEditor(DBGridEh1);
    FRechazo.clear();
    // The apply posts the row being edited first; a refused post stops the
    // save with the row still in editing.
    if (CRepcomp->ApplyUpdates(0) != 0)
        // Rolled back: the changes stay here, to be corrected or discarded.
        throw vcl::EDatabaseError(FRechazo);
    Close();
}

void Tfrepcompania::SpeedButton2Click() {
    CRepcomp->CancelUpdates();
    Close();
}
