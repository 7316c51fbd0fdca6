#include "configuracion/configuracion.h"

#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "vcl/application.h"

#include <QApplication>
#include <QStyle>

TConfiguracion::TConfiguracion(vcl::Component* owner, const QString& nombre) : vcl::Form(owner, nombre) {}

TConfiguracion::~TConfiguracion() = default;

db::Field* TConfiguracion::Campo(db::ClientDataSet* cds, const QString& nombre, db::FieldType tipo, int tamano,
                                 bool requerido, bool fijo, const QString& etiqueta) {
    db::Field* f = cds->AddField(nombre, tipo, tamano, requerido);
    f->SetFixedChar(fijo);
    if (!etiqueta.isEmpty())
        f->SetDisplayLabel(etiqueta);
    return f;
}

void TConfiguracion::Construir(grid::DBGridEh* rejilla, grid::DBNavigator* navegador, QFrame* panel2,
                               QToolButton* grabar, QToolButton* cancelar, db::Query* consulta,
                               db::ClientDataSet*& datos, const QString& nombreDatos) {
    move(422, 199);
    DBGridEh1 = rejilla;
    DBNavigator1 = navegador;
    Panel2 = panel2;
    SpeedButton1 = grabar;
    SpeedButton2 = cancelar;
    QStyle* style = QApplication::style();
    SpeedButton1->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    SpeedButton2->setIcon(style->standardIcon(QStyle::SP_DialogCancelButton));

    PRepcomp = new db::Provider(this, QStringLiteral("PRepcomp"));
    PRepcomp->DataSet = consulta;
    datos_ = datos = new db::ClientDataSet(this, nombreDatos);
    datos_->provider = PRepcomp;
    datos_->ProviderName = PRepcomp->Name();
    DRepcomp = new db::DataSource(this, QStringLiteral("DRepcomp"));
    DRepcomp->SetDataSet(datos_);
    CrearCampos();
    // A rejected change must not pass for a saved one: its text goes on to
    // the error that "Grabar" raises.
    datos_->OnReconcileError = [this](db::ClientDataSet*, const vcl::EDatabaseError& e, db::UpdateKind) {
        if (FRechazo.isEmpty())
            FRechazo = e.Message();
    };

    DBGridEh1->SetDataSource(DRepcomp);
    DBGridEh1->SetReadOnly(false);
    DBGridEh1->SetRowIndicator(true);
    CrearColumnas();
    DBNavigator1->SetDataSource(DRepcomp);

    vcl::On(SpeedButton1, &QToolButton::clicked, this, [this](bool) { SpeedButton1Click(); });
    vcl::On(SpeedButton2, &QToolButton::clicked, this, [this](bool) { SpeedButton2Click(); });
    OnClose = [this](vcl::CloseAction& Action) { FormClose(Action); };
    OnCreate = [this] { FormCreate(); };
    DoCreate();
}

void TConfiguracion::FormCreate() { datos_->Open(); }

void TConfiguracion::FormClose(vcl::CloseAction&) { datos_->Close(); }

void TConfiguracion::SpeedButton1Click() {
    FRechazo.clear();
    // The apply posts the row being edited first, with the text still in the
    // grid's editor; a refused post stops the save with the row still in
    // editing.
    if (datos_->ApplyUpdates(0) != 0)
        // Rolled back: the changes stay here, to be corrected or discarded.
        throw vcl::EDatabaseError(FRechazo);
    Close();
}

void TConfiguracion::SpeedButton2Click() {
    datos_->CancelUpdates();
    Close();
}
