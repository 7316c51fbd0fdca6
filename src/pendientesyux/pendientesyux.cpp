/*
 * Builds the pending list: the shared event window over unsent type-236 events without an error
 * text, laid out from its form.
 */
#include "pendientesyux/pendientesyux.h"

#include "ui_fpendientesyux.h"

Tfpendientesyux* fpendientesyux = nullptr;

Tfpendientesyux::Tfpendientesyux(vcl::Component* owner)
    : TListaEventos(owner, QStringLiteral("fpendientesyux"),
                    QStringLiteral("select * from replica_eventos r WHERE R.rpev_fecrep IS NULL and r.rpev_error is "
                                   "null and rpev_tipo = 236 order by rpev_id"),
                    QStringLiteral("Pendientesreplica")) {
    Ui::Tfpendientesyux ui;
    Montar(ui);
    move(286, 214);
}

// Clears the global only while it still names this window.
Tfpendientesyux::~Tfpendientesyux() {
    if (fpendientesyux == this)
        fpendientesyux = nullptr;
}
