/*
 * Builds the company replication settings window on the main window's QRepcomp query, shown
 * through CRepcomp. The constructor mounts the form, and the TConfiguracion overrides below supply
 * the fields and the grid columns.
 */
#include "repcompania/repcompania.h"

#include "grid/dbgrideh.h"
#include "principalyux/principalyux.h"
#include "ui_frepcompania.h"

Tfrepcompania* frepcompania = nullptr;

// fprincipalyux must already exist, since its QRepcomp is read here.
Tfrepcompania::Tfrepcompania(vcl::Component* owner) : TConfiguracion(owner, QStringLiteral("frepcompania")) {
    Ui::Tfrepcompania ui;
    Montar(ui, fprincipalyux->QRepcomp, CRepcomp, QStringLiteral("CRepcomp"));
}

Tfrepcompania::~Tfrepcompania() {
    // The global is cleared only while it still points at this window, so destroying another
    // instance leaves it alone.
    if (frepcompania == this)
        frepcompania = nullptr;
}

void Tfrepcompania::CrearCampos() {
    using db::FieldType;
    CRepcompRPCO_COD =
        Campo(CRepcomp, QStringLiteral("RPCO_COD"), FieldType::ftString, 3, true, true, QStringLiteral("Código"));
    CRepcompRPCP_NOMBRE = Campo(CRepcomp, QStringLiteral("RPCP_NOMBRE"), FieldType::ftString, 80, false, false,
                                QStringLiteral("Compañía"));
    CRepcompRPCO_SERVIDOR = Campo(CRepcomp, QStringLiteral("RPCO_SERVIDOR"), FieldType::ftString, 60, false, false,
                                  QStringLiteral("Servidor"));
    CRepcompRPCO_ERRO = Campo(CRepcomp, QStringLiteral("RPCO_ERRO"), FieldType::ftString, 1, false, true, {});
    CRepcompSUCU_ID = Campo(CRepcomp, QStringLiteral("SUCU_ID"), FieldType::ftInteger, 0, false, false, {});
    CRepcompRPCO_ACTIVA =
        Campo(CRepcomp, QStringLiteral("RPCO_ACTIVA"), FieldType::ftString, 1, false, true, QStringLiteral("Activa"));
}

void Tfrepcompania::CrearColumnas() {
    DBGridEh1->AddColumn(QStringLiteral("RPCO_COD"), 38);
    DBGridEh1->AddColumn(QStringLiteral("RPCP_NOMBRE"), 223);
    DBGridEh1->AddColumn(QStringLiteral("RPCO_SERVIDOR"), 262);
    // RPCO_ACTIVA is shown as a check box that stores S when checked and N when unchecked.
    grid::ColumnEh* activa = DBGridEh1->AddColumn(QStringLiteral("RPCO_ACTIVA"), 35);
    activa->Checkboxes = true;
    activa->CheckedValue = QStringLiteral("S");
    activa->UncheckedValue = QStringLiteral("N");
    // This is called once, after every column and the check-box settings are in place.
    DBGridEh1->ColumnsChanged();
}
