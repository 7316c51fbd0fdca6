/*
 * Builds the error list: the shared event window over unsent type-236 events that carry an error
 * text, laid out from its form, plus a final message column.
 */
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
    move(134, 199);
}

// Clears the global only while it still names this window, since each button press points it at a
// newer one.
Tfmensajesenvyux::~Tfmensajesenvyux() {
    if (fmensajesenvyux == this)
        fmensajesenvyux = nullptr;
}

void Tfmensajesenvyux::ColumnasPropias() {
    DBGridEh1->AddColumn(QStringLiteral("RPEV_ERROR"));
    // The message takes whatever room is left; a longer one ends in an ellipsis.
    DBGridEh1->horizontalHeader()->setStretchLastSection(true);
}
