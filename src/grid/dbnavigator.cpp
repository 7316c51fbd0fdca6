/*
 * Builds a row of ten tool buttons that drive the dataset behind a data source, and keeps each
 * button's enabled state in step with that dataset. Clicks go through BtnClick, which acts on
 * whatever dataset the link holds at that moment. The link's change callback and SetDataSource
 * both call updateButtons, which recomputes every button's enabled flag. Before a delete, BtnClick
 * asks through Confirm, whose replaceable hook lets tests answer instead of the modal box.
 */
#include "grid/dbnavigator.h"

#include "vcl/application.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QStyle>

namespace grid {

namespace {

// Empty until SetConfirmHook is called; while it is empty, Confirm shows the modal box.
ConfirmHook confirmHook;

} // namespace

void SetConfirmHook(ConfirmHook hook) { confirmHook = std::move(hook); }

// Returns true only for OK; closing the box any other way counts as Cancel.
bool Confirm(const QString& text) {
    if (confirmHook)
        return confirmHook(text);
    QMessageBox box;
    box.setWindowTitle(vcl::App().Title());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

QString DeleteRecordQuestion() { return QStringLiteral("Delete record?"); }

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QStyle* style = QApplication::style();
    struct Face {
        QStyle::StandardPixmap icon;
        const char* hint;
    };
    // Indexed by position, and each position is cast to NavigateBtn below, so this order must
    // match the enum order: entry 5 is nbDelete.
    const Face faces[kNavigateButtons] = {
        {QStyle::SP_MediaSkipBackward, "First record"},     {QStyle::SP_MediaSeekBackward, "Prior record"},
        {QStyle::SP_MediaSeekForward, "Next record"},       {QStyle::SP_MediaSkipForward, "Last record"},
        {QStyle::SP_FileDialogNewFolder, "Insert record"},  {QStyle::SP_TrashIcon, "Delete record"},
        {QStyle::SP_FileDialogDetailedView, "Edit record"}, {QStyle::SP_DialogApplyButton, "Post edit"},
        {QStyle::SP_DialogCancelButton, "Cancel edit"},     {QStyle::SP_BrowserReload, "Refresh data"},
    };
    for (int i = 0; i < kNavigateButtons; ++i) {
        auto* b = new QToolButton(this);
        b->setIcon(style->standardIcon(faces[i].icon));
        b->setToolTip(QString::fromLatin1(faces[i].hint));
        // No focus, so pressing a button leaves keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
        buttons_[i] = b;
        visible_[i] = true;
        const auto which = NavigateBtn(i);
        vcl::On(b, &QToolButton::clicked, this, [this, which](bool) { BtnClick(which); });
    }
    // Run once here so that, with no data source yet, every button starts in the state
    // updateButtons computes for no dataset.
    updateButtons();
}

DBNavigator::~DBNavigator() = default;

void DBNavigator::SetDataSource(db::DataSource* source) {
    link_.SetDataSource(source);
    updateButtons();
}

void DBNavigator::SetVisibleButtons(std::initializer_list<NavigateBtn> buttons) {
    // Every button is hidden first, so any button missing from the list ends hidden; list order
    // and duplicates do not matter because the layout order is fixed.
    for (int i = 0; i < kNavigateButtons; ++i)
        visible_[i] = false;
    for (NavigateBtn b : buttons)
        visible_[int(b)] = true;
    for (int i = 0; i < kNavigateButtons; ++i)
        buttons_[i]->setVisible(visible_[i]);
}

bool DBNavigator::ButtonVisible(NavigateBtn b) const { return visible_[int(b)]; }

void DBNavigator::SetFlat(bool flat) {
    for (QToolButton* b : buttons_)
        b->setAutoRaise(flat);
}

// Also runs for a disabled button when called from code, and does nothing without a dataset. Moves
// and Refresh ignore CanModify, while the five changing actions need it.
void DBNavigator::BtnClick(NavigateBtn b) {
    db::DataSet* ds = link_.dataSet();
    if (!ds)
        return;
    const bool editable = ds->CanModify();
    switch (b) {
    case NavigateBtn::nbFirst:
        ds->First();
        break;
    case NavigateBtn::nbPrior:
        ds->Prior();
        break;
    case NavigateBtn::nbNext:
        ds->Next();
        break;
    case NavigateBtn::nbLast:
        ds->Last();
        break;
    case NavigateBtn::nbInsert:
        if (editable)
            ds->Insert();
        break;
    case NavigateBtn::nbDelete:
        // The question is asked only when the dataset can be modified and ConfirmDelete is set;
        // Cancel skips the delete.
        if (editable && (!ConfirmDelete || Confirm(DeleteRecordQuestion())))
            ds->Delete();
        break;
    case NavigateBtn::nbEdit:
        if (editable)
            ds->Edit();
        break;
    case NavigateBtn::nbPost:
        if (editable)
            ds->Post();
        break;
    case NavigateBtn::nbCancel:
        if (editable)
            ds->Cancel();
        break;
    case NavigateBtn::nbRefresh:
        ds->Refresh();
        break;
    }
}

// Every entry needs an active dataset (editable implies active), so a closed dataset disables all
// ten. Example: with three records and RecNo 3, eof holds, so Next and Last go off while First and
// Prior stay on.
void DBNavigator::updateButtons() {
    db::DataSet* ds = link_.dataSet();
    const bool active = ds && ds->Active();
    const bool editable = active && ds->CanModify();
    const bool browsing = active && ds->State() == db::DataSetState::dsBrowse;
    // Any state other than browsing counts as editing, which is what Post and Cancel need.
    const bool editing = active && !browsing;
    const bool empty = !active || ds->IsEmpty();
    const bool bof = !active || ds->Bof() || ds->RecNo() <= 1;
    const bool eof = !active || ds->Eof() || ds->RecNo() >= ds->RecordCount();
    const bool enabled[kNavigateButtons] = {
        active && !bof,
        active && !bof,
        active && !eof,
        active && !eof,
        editable && browsing,
        editable && !empty,
        editable && browsing && !empty,
        editable && editing,
        editable && editing,
        active && browsing,
    };
    for (int i = 0; i < kNavigateButtons; ++i)
        buttons_[i]->setEnabled(enabled[i]);
}

} // namespace grid
