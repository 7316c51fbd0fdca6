#pragma once
// Pending list: the unsent events of document type 236 without an error
// text, in the order of their numbers, read anew at every activation, in a
// read-only grid that sorts, copies and exports its selection.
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
#include <memory>

namespace Ui {
class Tfpendientesyux;
}
namespace grid {
class DBGridEh;
class DBNavigator;
}

class Tfpendientesyux : public vcl::Form {
public:
    explicit Tfpendientesyux(vcl::Component* owner);
    ~Tfpendientesyux() override;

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

private:
    bool runSaveDialog(QString& fileName, int& filterIndex);
    std::unique_ptr<Ui::Tfpendientesyux> ui;
    int saveFilterIndex_ = 1;
};

extern Tfpendientesyux* fpendientesyux;
