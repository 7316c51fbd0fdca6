#pragma once
// Document replication settings: the rows of REPLICACION_CONFIGURA, each
// document type shown by its short name, edited in a grid and saved or
// discarded as a whole.
#include "db/clientdataset.h"
#include "db/datasource.h"
#include "vcl/forms.h"

#include <QFrame>
#include <QToolButton>
#include <memory>

namespace Ui {
class Tfrepdocs;
}
namespace grid {
class DBGridEh;
class DBNavigator;
}

class Tfrepdocs : public vcl::Form {
public:
    explicit Tfrepdocs(vcl::Component* owner);
    ~Tfrepdocs() override;

    // --- Controls -----------------------------------------------------------
    grid::DBGridEh* DBGridEh1;
    grid::DBNavigator* DBNavigator1;
    QFrame* Panel2;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;

    // --- Data -----------------------------------------------------------------
    db::Provider* PRepcomp;
    db::ClientDataSet* CRepConf;
    db::DataSource* DRepcomp;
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
    void FormCreate();
    void FormClose(vcl::CloseAction& Action);
    void SpeedButton1Click();
    void SpeedButton2Click();

private:
    // What the database answered to the change it rejected in the last save.
    QString FRechazo;
    std::unique_ptr<Ui::Tfrepdocs> ui;
};

extern Tfrepdocs* frepdocs;
