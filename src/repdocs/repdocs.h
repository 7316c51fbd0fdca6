#pragma once
// Document replication settings: the rows of REPLICACION_CONFIGURA, each
// document type shown by its short name.
#include "configuracion/configuracion.h"

class Tfrepdocs : public TConfiguracion {
public:
    explicit Tfrepdocs(vcl::Component* owner);
    ~Tfrepdocs() override;

    // --- Data -----------------------------------------------------------------
    db::ClientDataSet* CRepConf;
    db::Provider* PTipodoc;
    db::ClientDataSet* CTipodoc;
    db::Field* CRepConfREPC_TIPO;
    db::Field* CRepConfREPC_PREF;
    db::Field* CRepConfREPC_REPLICA;
    db::Field* CRepConfREPC_COMPANIA;
    db::Field* CRepConfNomTipo;
    db::Field* CTipodocTIDO_COD;
    db::Field* CTipodocTIDO_NOMCORTO;
    db::Field* CTipodocTIDO_NOMLARGO;
    db::Field* CTipodocTIDO_MODULO;
    db::Field* CTipodocTIDO_INVE;
    db::Field* CTipodocTIDO_CART;
    db::Field* CTipodocTIDO_CXP;
    db::Field* CTipodocTIDO_CAJA;
    db::Field* CTipodocTIDO_BCOS;
    db::Field* CTipodocTIDO_NOM;
    db::Field* CTipodocTIDO_IMP;
    db::Field* CTipodocTIDO_PROD;

    // --- Handlers wired by the design ---------------------------------------
    // The document types are read with the settings and let go with them.
    void FormCreate() override;
    void FormClose(vcl::CloseAction& Action) override;

protected:
    void CrearCampos() override;
    void CrearColumnas() override;
};

extern Tfrepdocs* frepdocs;
