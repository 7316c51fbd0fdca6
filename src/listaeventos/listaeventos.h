#pragma once
// Event list window: the unsent replication events that one statement picks,
// read anew at every activation, in a read-only grid that sorts, filters,
// copies and exports its selection. The error list and the pending list are
// this window over their own statement and form; a list with columns of its
// own adds them through ColumnasPropias.
#include "db/clientdataset.h"
#include "db/datasource.h"
#include "vcl/forms.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QMenu>
#include <QToolButton>
#include <functional>

namespace grid {
class DBGridEh;
class DBNavigator;
} // namespace grid

class TListaEventos : public vcl::Form {
public:
    ~TListaEventos() override;

    // --- Controls -----------------------------------------------------------
    QFrame* Panel2;
    QCheckBox* ckfiltro;
    grid::DBGridEh* DBGridEh1;
    grid::DBNavigator* DBNavigator1;
    QFrame* Panel1;
    QToolButton* PngSpeedButton1;
    QMenu* PopupMenu1;
    QAction* ppmCopy;
    QAction* ppmSelectAll;
    QAction* N1;
    QAction* ppmSaveSelection;
    QFileDialog* SaveDialog1;

    // --- Data -----------------------------------------------------------------
    db::Provider* PErorresenv;
    db::ClientDataSet* CErroresenv;
    db::Field* CErroresenvRPEV_ID;
    db::Field* CErroresenvRPEV_COMPANIA;
    db::Field* CErroresenvRPEV_TIPO;
    db::Field* CErroresenvRPEV_IDDOC;
    db::Field* CErroresenvRPEV_PREF;
    db::Field* CErroresenvRPEV_NUMERO;
    db::Field* CErroresenvRPEV_CODIGO;
    db::Field* CErroresenvRPEV_FECREG;
    db::Field* CErroresenvRPEV_HORAREG;
    db::Field* CErroresenvRPEV_FECREP;
    db::Field* CErroresenvRPEV_HORAREP;
    db::Field* CErroresenvRPEV_OPER;
    db::Field* CErroresenvRPEV_PREFDEST;
    db::Field* CErroresenvRPEV_PTVT;
    db::Field* CErroresenvRPEV_ERROR;
    db::Field* CErroresenvNomTipo;
    db::DataSource* DErroresenv;
    db::Provider* PTipodoc;
    db::ClientDataSet* CTipodoc;

    // --- Handlers wired by the design ---------------------------------------
    void FormActivate();
    void PngSpeedButton1Click();
    void ppmCopyClick();
    void ppmSelectAllClick();
    void ckfiltroClick();
    void ppmSaveSelectionClick();

    // Shows the save dialog. In: the file name and filter entry (1-based) it
    // offers; out: the person's choice. False when cancelled. Tests replace it.
    std::function<bool(QString& fileName, int& filterIndex)> ExecuteSaveDialog;
    // The filter entry that the dialog offers next.
    int SaveFilterIndex() const { return saveFilterIndex_; }

protected:
    // `sentencia` picks the events; `nombreExportacion` is the file name that
    // "Guardar selección" offers.
    TListaEventos(vcl::Component* owner, const QString& nombre, QString sentencia, QString nombreExportacion);

    // Builds the window on the controls of its form and creates it; the
    // derived constructor calls this last. The hooks below run from here,
    // where the derived window is already what it is.
    template <class Forma>
    void Montar(Forma& ui) {
        ui.setupUi(this);
        Construir(ui.Panel2, ui.ckfiltro, ui.DBGridEh1, ui.DBNavigator1, ui.Panel1, ui.PngSpeedButton1);
    }

    // Grid columns of the list's own, after the common ones.
    virtual void ColumnasPropias() {}

    // A field of the event dataset with its caption.
    db::Field* Campo(const QString& nombre, db::FieldType tipo, int tamano, bool requerido, const QString& etiqueta);

private:
    void Construir(QFrame* panel2, QCheckBox* filtro, grid::DBGridEh* rejilla, grid::DBNavigator* navegador,
                   QFrame* panel1, QToolButton* cerrar);
    bool runSaveDialog(QString& fileName, int& filterIndex);

    const QString sentencia_;
    const QString nombreExportacion_;
    int saveFilterIndex_ = 1;
};
