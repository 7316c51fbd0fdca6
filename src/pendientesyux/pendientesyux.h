#pragma once
// Pending list: the unsent events of document type 236 without an error
// text, in the order of their numbers.
#include "listaeventos/listaeventos.h"

class Tfpendientesyux : public TListaEventos {
public:
    explicit Tfpendientesyux(vcl::Component* owner);
    ~Tfpendientesyux() override;
};

extern Tfpendientesyux* fpendientesyux;
