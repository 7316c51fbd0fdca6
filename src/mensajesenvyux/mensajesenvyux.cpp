#include "mensajesenvyux/mensajesenvyux.h"

#include "grid/dbgrideh.h"
#include "ui_fmensajesenvyux.h"

#include <QHeaderView>

Tfmensajesenvyux* fmensajesenvyux = nullptr;

Tfmensajesenvyux::Tfmensajesenvyux(vcl::Component* owner)
    : TListaEventos(owner, QStringLiteral("fmensajesenvyux"),
                    QStringLiteral("select * from replica_eventos r WHERE R.rpev_fecrep IS NULL and r.rpev_error is "
                                   "not null and rpev_tipo = 236"),
                    QStringLiteral("Erroresreplica")) {
    Ui::Tfmensajesenvyux ui;
    Montar(ui);
}

Tfmensajesenvyux::~Tfmensajesenvyux() {
    if (fmensajesenvyux == this)
        fmensajesenvyux = nullptr;
}

void Tfmensajesenvyux::CamposPropios() {
    CErroresenvRPEV_ERROR =
        Campo(QStringLiteral("RPEV_ERROR"), db::FieldType::ftString, 2048, false, QStringLiteral("Mensaje de error"));
}

void Tfmensajesenvyux::ColumnasPropias() {
    DBGridEh1->AddColumn(QStringLiteral("RPEV_ERROR"));
    // The message takes whatever room is left; a longer one ends in an ellipsis.
    DBGridEh1->horizontalHeader()->setStretchLastSection(true);
}
