#pragma once
// Settings window: the rows of one replication table, edited in a grid and
// saved ("Grabar") or discarded ("Cancelar") as a whole. The company and the
// document settings are this window over their own query, fields and
// columns, which they add through CrearCampos and CrearColumnas.
#include "db/clientdataset.h"
#include "db/datasource.h"
#include "vcl/forms.h"

#include <QFrame>
#include <QToolButton>

namespace grid {
class DBGridEh;
class DBNavigator;
} // namespace grid

class TConfiguracion : public vcl::Form {
public:
    ~TConfiguracion() override;

    // --- Controls -----------------------------------------------------------
    grid::DBGridEh* DBGridEh1;
    grid::DBNavigator* DBNavigator1;
    QFrame* Panel2;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;

    // --- Data -----------------------------------------------------------------
    db::Provider* PRepcomp;
    db::DataSource* DRepcomp;

    // --- Handlers wired by the design ---------------------------------------
    // Open and close the edited rows; a window that reads more extends them.
    virtual void FormCreate();
    virtual void FormClose(vcl::CloseAction& Action);
    void SpeedButton1Click();
    void SpeedButton2Click();

protected:
    TConfiguracion(vcl::Component* owner, const QString& nombre);

    // Builds the window on the controls of its form and creates it; the
    // derived constructor calls this last. The edited rows come from
    // `consulta` into the window's dataset `datos`, created here under
    // `nombreDatos`; the hooks below run from here, where the derived window
    // is already what it is.
    template <class Forma>
    void Montar(Forma& ui, db::Query* consulta, db::ClientDataSet*& datos, const QString& nombreDatos) {
        ui.setupUi(this);
        Construir(ui.DBGridEh1, ui.DBNavigator1, ui.Panel2, ui.SpeedButton1, ui.SpeedButton2, consulta, datos,
                  nombreDatos);
    }

    // The fields (and any dataset they look up), before the grid shows them.
    virtual void CrearCampos() = 0;
    // The grid's columns, once the grid shows the edited rows.
    virtual void CrearColumnas() = 0;

    static db::Field* Campo(db::ClientDataSet* cds, const QString& nombre, db::FieldType tipo, int tamano,
                            bool requerido, bool fijo, const QString& etiqueta);

private:
    void Construir(grid::DBGridEh* rejilla, grid::DBNavigator* navegador, QFrame* panel2, QToolButton* grabar,
                   QToolButton* cancelar, db::Query* consulta, db::ClientDataSet*& datos, const QString& nombreDatos);

    // The edited rows: the derived window's own dataset.
    db::ClientDataSet* datos_ = nullptr;
    // What the database answered to the change it rejected in the last save.
    QString FRechazo;
};
