#pragma once
// Company replication settings: the rows of REPLICA_COMPANIA, for each
// destination company its name, its server and whether events go to it.
#include "configuracion/configuracion.h"

class Tfrepcompania : public TConfiguracion {
public:
    explicit Tfrepcompania(vcl::Component* owner);
    ~Tfrepcompania() override;

    // --- Data -----------------------------------------------------------------
    db::ClientDataSet* CRepcomp;
    db::Field* CRepcompRPCO_COD;
    db::Field* CRepcompRPCP_NOMBRE;
    db::Field* CRepcompRPCO_SERVIDOR;
    db::Field* CRepcompRPCO_ERRO;
    db::Field* CRepcompSUCU_ID;
    db::Field* CRepcompRPCO_ACTIVA;

protected:
    void CrearCampos() override;
    void CrearColumnas() override;
};

extern Tfrepcompania* frepcompania;
