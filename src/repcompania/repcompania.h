#pragma once
// Company replication settings: the rows of REPLICA_COMPANIA (for each
// destination company its name, its server and whether events go to it),
// edited in a grid and saved or discarded as a whole.
#include "db/clientdataset.h"
#include "db/datasource.h"
#include "vcl/forms.h"

#include <QFrame>
#include <QToolButton>
#include <memory>

namespace Ui {
class Tfrepcompania;
}
namespace grid {
class DBGridEh;
class DBNavigator;
}

class Tfrepcompania : public vcl::Form {
public:
    explicit Tfrepcompania(vcl::Component* owner);
    ~Tfrepcompania() override;

    // --- Controls -----------------------------------------------------------
    grid::DBGridEh* DBGridEh1;
    grid::DBNavigator* DBNavigator1;
    QFrame* Panel2;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;

    // --- Data -----------------------------------------------------------------
    db::Provider* PRepcomp;
    db::ClientDataSet* CRepcomp;
    db::DataSource* DRepcomp;
    db::Field* CRepcompRPCO_COD;
    db::Field* CRepcompRPCP_NOMBRE;
    db::Field* CRepcompRPCO_SERVIDOR;
    db::Field* CRepcompRPCO_ERRO;
    db::Field* CRepcompSUCU_ID;
    db::Field* CRepcompRPCO_ACTIVA;

    // --- Handlers wired by the design ---------------------------------------
    void FormCreate();
    void FormClose(vcl::CloseAction& Action);
    void SpeedButton1Click();
    void SpeedButton2Click();

private:
    // What the database answered to the change it rejected in the last save.
    QString FRechazo;
    std::unique_ptr<Ui::Tfrepcompania> ui;
};

extern Tfrepcompania* frepcompania;
