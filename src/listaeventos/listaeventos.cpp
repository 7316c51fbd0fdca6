/*
 * Builds the shared event list window in code. Construir takes the controls of the derived form,
 * creates the menu, the save dialog, and the event and document type datasets with their fields,
 * then wires the grid, the navigator and the handlers. Each activation closes the event dataset,
 * sets its statement and reopens it. Saving a selection goes through ExecuteSaveDialog, which by
 * default shows SaveDialog1. The chosen 1-based filter entry then picks a kTipos entry for the
 * export kind and extension. NombreEscrito is attached to the dialog when its name box and type
 * box are found, and keeps a typed extension when the type is changed.
 */
#include "listaeventos/listaeventos.h"

#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "principalyux/principalyux.h"
#include "vcl/application.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>

namespace {

// One save type: the dialog's filter text, the extension that is checked against and appended to
// the name, and the export kind handed to the grid.
struct TipoExportacion {
    QString filtro;
    QString extension;
    grid::ExportKind clase;
};

// Order matters: the dialog's filters are built from this array in this order, and dialog entry n
// (1-based) selects kTipos[n - 1].
const TipoExportacion kTipos[] = {
    {QStringLiteral("Text files (*.txt)"), QStringLiteral("txt"), grid::ExportKind::Text},
    {QStringLiteral("Comma separated values (*.csv)"), QStringLiteral("csv"), grid::ExportKind::Csv},
    {QStringLiteral("HTML file (*.htm)"), QStringLiteral("htm"), grid::ExportKind::Html},
    {QStringLiteral("Rich Text Format (*.rtf)"), QStringLiteral("rtf"), grid::ExportKind::Rtf},
    {QStringLiteral("Microsoft Excel Workbook (*.xls)"), QStringLiteral("xls"), grid::ExportKind::Xls},
};

// The file dialog changes the extension of the name typed in it when
// another type is picked ("informe.txt" becomes "informe.csv"); the window's
// own rule decides the extension from the name as typed, whatever was done
// first. The name is noted as the person turns to the type box, and put
// back when the dialog has rewritten it.
class NombreEscrito : public QObject {
public:
    // Parented to the dialog, so it lives and dies with it; only the name box is kept, and the
    // type box is needed just to install the filters.
    NombreEscrito(QFileDialog* dialogo, QLineEdit* nombre, QComboBox* tipos) : QObject(dialogo), nombre_(nombre) {
        // The combo, its popup list and the list's viewport are all watched, because a mouse pick
        // in the open list reaches the viewport, not the combo.
        for (QObject* o : {static_cast<QObject*>(tipos), static_cast<QObject*>(tipos->view()),
                           static_cast<QObject*>(tipos->view()->viewport())})
            o->installEventFilter(this);
        connect(dialogo, &QFileDialog::filterSelected, this, &NombreEscrito::restaurar);
    }

protected:
    // Notes the name on a press, release, key or wheel over the type box, before the dialog reacts
    // to the new type; the event is passed on to the base filter, never consumed.
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            anotado_ = nombre_->text();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    // Only the dialog's own rewrite of the noted name is undone.
    void restaurar(const QString& filtro) {
        const QString ahora = nombre_->text();
        const QString sufijo = QFileInfo(anotado_).suffix();
        // A noted name with no suffix gives the dialog nothing to rewrite, and a name still equal
        // to the noted one needs nothing.
        if (sufijo.isEmpty() || ahora == anotado_)
            return;
        static const QRegularExpression patron(QStringLiteral("\\(\\*\\.([^ )]*)"));
        const QString nuevo = patron.match(filtro).captured(1);
        // Example: "informe.txt" is noted, then CSV is picked; the pattern takes "csv" from "Comma
        // separated values (*.csv)", and the dialog has written "informe.csv", which equals
        // "informe." plus "csv", so "informe.txt" is put back. A name edited after the pick
        // differs and is left alone.
        if (ahora == anotado_.left(anotado_.size() - sufijo.size()) + nuevo)
            nombre_->setText(anotado_);
    }

    QLineEdit* nombre_;
    QString anotado_;
};

} // namespace

// The statement and export name are fixed for the window's life; the statement is applied at each
// activation, not here.
TListaEventos::TListaEventos(vcl::Component* owner, const QString& nombre, QString sentencia, QString nombreExportacion)
    : vcl::Form(owner, nombre), sentencia_(std::move(sentencia)), nombreExportacion_(std::move(nombreExportacion)) {}

TListaEventos::~TListaEventos() = default;

// Adds to CErroresenv, so it can only be called after Construir has created that dataset.
db::Field* TListaEventos::Campo(const QString& nombre, db::FieldType tipo, int tamano, bool requerido,
                                const QString& etiqueta) {
    db::Field* f = CErroresenv->AddField(nombre, tipo, tamano, requerido);
    f->SetDisplayLabel(etiqueta);
    return f;
}

// The control pointers are stored first, because ColumnasPropias and the handlers reach the
// controls through these members.
void TListaEventos::Construir(QFrame* panel2, QCheckBox* filtro, grid::DBGridEh* rejilla, grid::DBNavigator* navegador,
                              QFrame* panel1, QToolButton* cerrar) {
    Panel2 = panel2;
    ckfiltro = filtro;
    DBGridEh1 = rejilla;
    DBNavigator1 = navegador;
    Panel1 = panel1;
    PngSpeedButton1 = cerrar;
    PngSpeedButton1->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ppmCopy = PopupMenu1->addAction(QStringLiteral("&Copiar"));
    ppmSelectAll = PopupMenu1->addAction(QStringLiteral("Se&lecccionar todo"));
    N1 = PopupMenu1->addSeparator();
    ppmSaveSelection = PopupMenu1->addAction(QStringLiteral("&Guardar selección"));

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filtros;
    for (const TipoExportacion& t : kTipos)
        filtros << t.filtro;
    SaveDialog1->setNameFilters(filtros);
    // The first entry matches saveFilterIndex_'s starting value of 1.
    SaveDialog1->selectNameFilter(filtros.first());
    // These look up the dialog's own child widgets by object name; when either is not found, the
    // typed extension is not protected, and saving still works.
    auto* nombre = SaveDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* tipos = SaveDialog1->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (nombre && tipos)
        new NombreEscrito(SaveDialog1, nombre, tipos);

    // The provider reads through the main window's QErroresenv, so fprincipalyux must exist before
    // any list is built; command text is allowed because FormActivate supplies the statement.
    PErorresenv = new db::Provider(this, QStringLiteral("PErorresenv"));
    PErorresenv->DataSet = fprincipalyux->QErroresenv;
    PErorresenv->AllowCommandText = true;

    PTipodoc = new db::Provider(this, QStringLiteral("PTipodoc"));
    PTipodoc->DataSet = fprincipalyux->TTipodoc;
    // CTipodoc is created before the event fields because the NomTipo lookup below refers to it.
    CTipodoc = new db::ClientDataSet(this, QStringLiteral("CTipodoc"));
    CTipodoc->provider = PTipodoc;
    CTipodoc->ProviderName = PTipodoc->Name();

    CErroresenv = new db::ClientDataSet(this, QStringLiteral("CErroresenv"));
    CErroresenv->provider = PErorresenv;
    CErroresenv->ProviderName = QStringLiteral("PErorresenv");
    using db::FieldType;
    CErroresenvRPEV_ID = Campo(QStringLiteral("RPEV_ID"), FieldType::ftInteger, 0, true, {});
    CErroresenvRPEV_COMPANIA =
        Campo(QStringLiteral("RPEV_COMPANIA"), FieldType::ftString, 60, true, QStringLiteral("Servidor"));
    CErroresenvRPEV_TIPO = Campo(QStringLiteral("RPEV_TIPO"), FieldType::ftInteger, 0, true, {});
    CErroresenvRPEV_IDDOC = Campo(QStringLiteral("RPEV_IDDOC"), FieldType::ftInteger, 0, false, {});
    CErroresenvRPEV_PREF = Campo(QStringLiteral("RPEV_PREF"), FieldType::ftString, 4, false, QStringLiteral("Pref"));
    CErroresenvRPEV_NUMERO =
        Campo(QStringLiteral("RPEV_NUMERO"), FieldType::ftString, 6, false, QStringLiteral("Número"));
    CErroresenvRPEV_CODIGO =
        Campo(QStringLiteral("RPEV_CODIGO"), FieldType::ftString, 20, false, QStringLiteral("Código"));
    CErroresenvRPEV_FECREG = Campo(QStringLiteral("RPEV_FECREG"), FieldType::ftDate, 0, false, QStringLiteral("Fecha"));
    CErroresenvRPEV_HORAREG =
        Campo(QStringLiteral("RPEV_HORAREG"), FieldType::ftTime, 0, false, QStringLiteral("Hora"));
    CErroresenvRPEV_FECREP = Campo(QStringLiteral("RPEV_FECREP"), FieldType::ftDate, 0, false, {});
    CErroresenvRPEV_HORAREP = Campo(QStringLiteral("RPEV_HORAREP"), FieldType::ftTime, 0, false, {});
    CErroresenvRPEV_OPER = Campo(QStringLiteral("RPEV_OPER"), FieldType::ftString, 1, false, QStringLiteral("Op"));
    CErroresenvRPEV_OPER->SetFixedChar(true);
    CErroresenvRPEV_PREFDEST =
        Campo(QStringLiteral("RPEV_PREFDEST"), FieldType::ftString, 4, false, QStringLiteral("Prefd"));
    CErroresenvRPEV_PTVT = Campo(QStringLiteral("RPEV_PTVT"), FieldType::ftInteger, 0, false, QStringLiteral("PtVt"));
    // Both lists read the error text; only the error list shows it.
    CErroresenvRPEV_ERROR =
        Campo(QStringLiteral("RPEV_ERROR"), FieldType::ftString, 2048, false, QStringLiteral("Mensaje de error"));
    // NomTipo shows TIDO_NOMCORTO of the CTipodoc row whose TIDO_COD equals the event's RPEV_TIPO.
    CErroresenvNomTipo =
        CErroresenv->AddLookupField(QStringLiteral("NomTipo"), 10, QStringLiteral("RPEV_TIPO"), CTipodoc,
                                    QStringLiteral("TIDO_COD"), QStringLiteral("TIDO_NOMCORTO"));
    CErroresenvNomTipo->SetDisplayLabel(QStringLiteral("Tipo doc"));

    DErroresenv = new db::DataSource(this, QStringLiteral("DErroresenv"));
    DErroresenv->SetDataSet(CErroresenv);

    // Common columns in display order; ColumnasPropias appends after them, and before the data
    // source is set.
    DBGridEh1->AddColumn(QStringLiteral("NomTipo"), 70);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_PREF"), 40);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_NUMERO"), 55);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_CODIGO"), 110);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_COMPANIA"), 70);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_FECREG"), 75);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_HORAREG"), 65);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_OPER"), 30);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_PREFDEST"), 45);
    DBGridEh1->AddColumn(QStringLiteral("RPEV_PTVT"), 45);
    ColumnasPropias();
    DBGridEh1->SetDataSource(DErroresenv);
    DBGridEh1->SetReadOnly(true);
    DBGridEh1->AutoSortMarking = true;
    DBGridEh1->MultiSortMarking = true;
    DBGridEh1->SortLocal = true;
    // Only copy and select-all are enabled, which the menu handlers test before acting.
    DBGridEh1->EditActionsEh = grid::EditActions(grid::EditAction::Copy) | grid::EditAction::SelectAll;
    DBGridEh1->IncSearch = true;
    DBGridEh1->DialogFind = true;
    DBGridEh1->EnterAsTab = true;
    DBGridEh1->SetRowIndicator(true);
    DBGridEh1->SetFilterRowVisible(false);
    // The filter row is not local and the dataset passes no filter on: the
    // list is read again with the same statement.
    DBGridEh1->OnApplyFilter = [this] {
        CErroresenv->Close();
        CErroresenv->Open();
    };
    DBGridEh1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGridEh1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(DBGridEh1->viewport()->mapToGlobal(pos)); });
    DBGridEh1->setFocus();

    DBNavigator1->SetDataSource(DErroresenv);
    // No insert, delete or edit buttons, matching the read-only grid; refresh rereads with the
    // current statement.
    DBNavigator1->SetVisibleButtons({grid::NavigateBtn::nbFirst, grid::NavigateBtn::nbPrior, grid::NavigateBtn::nbNext,
                                     grid::NavigateBtn::nbLast, grid::NavigateBtn::nbRefresh});
    DBNavigator1->SetFlat(true);

    // This is the default hook; ppmSaveSelectionClick calls only the hook, so a replacement takes
    // the dialog's place entirely.
    ExecuteSaveDialog = [this](QString& fileName, int& filterIndex) { return runSaveDialog(fileName, filterIndex); };

    OnActivate = [this] { FormActivate(); };
    vcl::On(PngSpeedButton1, &QToolButton::clicked, this, [this](bool) { PngSpeedButton1Click(); });
    vcl::On(ckfiltro, &QCheckBox::toggled, this, [this](bool) { ckfiltroClick(); });
    vcl::On(ppmCopy, &QAction::triggered, this, [this](bool) { ppmCopyClick(); });
    vcl::On(ppmSelectAll, &QAction::triggered, this, [this](bool) { ppmSelectAllClick(); });
    vcl::On(ppmSaveSelection, &QAction::triggered, this, [this](bool) { ppmSaveSelectionClick(); });
    // DoCreate comes last, once every component and handler is in place.
    DoCreate();
}

void TListaEventos::FormActivate() {
    // Closed before the statement is set, so the new text takes effect at the next Open.
    CErroresenv->Close();
    CErroresenv->CommandText = sentencia_;
    // The document types are read once per window, at its first reading.
    if (!CTipodoc->Active())
        CTipodoc->Open();
    // Opened after CTipodoc, so the lookup field can find the type names.
    CErroresenv->Open();
}

void TListaEventos::PngSpeedButton1Click() { Close(); }

void TListaEventos::ppmCopyClick() {
    // Acts on whichever grid has focus, not DBGridEh1 by name; with focus elsewhere or the dataset
    // closed, nothing happens.
    auto* g = qobject_cast<grid::DBGridEh*>(focusWidget());
    if (g && g->DataSet() && g->DataSet()->Active() && g->EditActionsEh.testFlag(grid::EditAction::Copy))
        g->CopyToClipboard();
}

void TListaEventos::ppmSelectAllClick() {
    auto* g = qobject_cast<grid::DBGridEh*>(focusWidget());
    // Select-all also needs rows, and a grid that allows selecting everything.
    if (g && g->DataSet() && g->DataSet()->Active() && !g->DataSet()->IsEmpty() &&
        g->AllowedSelections.testFlag(grid::SelectionKind::All) &&
        g->EditActionsEh.testFlag(grid::EditAction::SelectAll))
        g->SelectAllEh();
}

void TListaEventos::ckfiltroClick() { DBGridEh1->SetFilterRowVisible(ckfiltro->isChecked()); }

void TListaEventos::ppmSaveSelectionClick() {
    QString archivo = nombreExportacion_;
    SaveDialog1->selectFile(archivo);
    auto* g = qobject_cast<grid::DBGridEh*>(focusWidget());
    if (!g)
        return;
    int filtro = saveFilterIndex_;
    // filtro goes in as the last entry used and comes back as the one picked; a cancel leaves
    // saveFilterIndex_ unchanged.
    if (!ExecuteSaveDialog(archivo, filtro))
        return;
    // Kept even when out of range; runSaveDialog then leaves the dialog's current filter selected.
    saveFilterIndex_ = filtro;
    // A 0 comes back when the chosen filter is not among the dialog's filters, and nothing is
    // exported then.
    if (filtro < 1 || filtro > int(std::size(kTipos)))
        return;
    const TipoExportacion& tipo = kTipos[filtro - 1];
    // Only the last three characters count: no dot is looked for.
    if (archivo.right(3).compare(tipo.extension, Qt::CaseInsensitive) != 0) {
        archivo += QLatin1Char('.') + tipo.extension;
        // The dialog is given the final name, so it offers the name actually written next time.
        SaveDialog1->selectFile(archivo);
    }
    g->ExportSelection(tipo.clase, archivo);
}

bool TListaEventos::runSaveDialog(QString& fileName, int& filterIndex) {
    const QStringList filtros = SaveDialog1->nameFilters();
    // The offered filter is selected only when the index names one; otherwise the dialog keeps the
    // filter it had.
    if (filterIndex >= 1 && filterIndex <= filtros.size())
        SaveDialog1->selectNameFilter(filtros.at(filterIndex - 1));
    SaveDialog1->selectFile(fileName);
    if (SaveDialog1->exec() != QDialog::Accepted)
        return false;
    // An accepted dialog with no file yields an empty name, which is reported as false.
    fileName = SaveDialog1->selectedFiles().value(0);
    // indexOf gives -1 for an unknown filter, so filterIndex comes back as 0.
    filterIndex = int(filtros.indexOf(SaveDialog1->selectedNameFilter())) + 1;
    return !fileName.isEmpty();
}
