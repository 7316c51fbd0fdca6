#pragma once
// Error list: the unsent events of document type 236 that carry an error
// text, with that text in a last column that takes the room left.
#include "listaeventos/listaeventos.h"

class Tfmensajesenvyux : public TListaEventos {
public:
    explicit Tfmensajesenvyux(vcl::Component* owner);
    ~Tfmensajesenvyux() override;

protected:
    void ColumnasPropias() override;
};

extern Tfmensajesenvyux* fmensajesenvyux;
