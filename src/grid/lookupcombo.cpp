/*
 * Two editors whose change handlers run only on real changes. DBComboBoxEh is a line edit that
 * calls OnChange on typing and on SetText. DBLookupComboBoxEh fills a table-view drop-down from a
 * dataset's rows and maps a picked or typed display text back to a key. Every selection goes
 * through choose, which calls OnChange only when the text or key changed. The filling_ flag mutes
 * the signal handlers while the code itself sets the index or text.
 */
#include "grid/lookupcombo.h"

#include "vcl/application.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

namespace grid {

DBComboBoxEh::DBComboBoxEh(QWidget* parent) : QLineEdit(parent) {
    // textEdited fires only for typing, not for setText, so this handler and SetText never both
    // run for one change.
    connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
        if (OnChange)
            vcl::App().Guard([&] { OnChange(); }, this);
    });
}

// Set from code, the change handler runs inside the caller, so its errors
// end the caller's work too.
void DBComboBoxEh::SetText(const QString& text) {
    // The same text does nothing, so OnChange runs only on a real change.
    if (text == this->text())
        return;
    setText(text);
    if (OnChange)
        OnChange();
}

DBLookupComboBoxEh::DBLookupComboBoxEh(QWidget* parent) : QComboBox(parent), model_(new QStandardItemModel(this)) {
    setEditable(true);
    // Typed text never becomes a new row; it is only searched for.
    setInsertPolicy(QComboBox::NoInsert);
    setModel(model_);
    view_ = new QTableView(this);
    view_->verticalHeader()->hide();
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setShowGrid(false);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setView(view_);
    // A row picked from the list: Qt puts its text in the editor first and
    // moves the index after, so each signal settles the key before the
    // change runs.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_ || index < 0)
            return;
        vcl::App().Guard([&] { choose(keyAt(index), textAt(index)); }, this);
    });
    // Typed text is a search: only a text that names a row of the list (or no
    // text at all) is a choice.
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (filling_)
            return;
        // Text that names no row leaves the last choice in place.
        const int row = text.isEmpty() ? -1 : rowOfText(text);
        if (text.isEmpty() || row >= 0)
            vcl::App().Guard([&] { choose(row >= 0 ? keyAt(row) : QString(), text); }, this);
    });
}

DBLookupComboBoxEh::~DBLookupComboBoxEh() = default;

void DBLookupComboBoxEh::SetListSource(db::DataSource* source, const QString& keyField, const QStringList& listFields,
                                       int listFieldIndex, const QStringList& titles) {
    keyField_ = keyField;
    listFields_ = listFields;
    listFieldIndex_ = listFieldIndex;
    // A key field missing from listFields gives -1, which clamps to column 0.
    keyColumn_ = qMax(0, int(listFields.indexOf(keyField)));
    model_->setColumnCount(int(listFields.size()));
    model_->setHorizontalHeaderLabels(titles);
    setModelColumn(listFieldIndex);
    link_.SetDataSource(source);
}

void DBLookupComboBoxEh::refill() {
    // Keeps the typed text across the rebuild; with filling_ set, resetting the index and text
    // chooses nothing, so key_ is unchanged.
    filling_ = true;
    const QString text = currentText();
    model_->removeRows(0, model_->rowCount());
    db::DataSet* ds = link_.dataSet();
    if (ds && ds->Active()) {
        std::vector<db::Field*> fields;
        for (const QString& name : listFields_)
            fields.push_back(ds->FieldByName(name));
        for (int row = 0; row < ds->RecordCount(); ++row) {
            QList<QStandardItem*> items;
            for (db::Field* f : fields) {
                auto* item = new QStandardItem(f->ValueAt(row).toString());
                item->setEditable(false);
                items << item;
            }
            model_->appendRow(items);
        }
    }
    setCurrentIndex(-1);
    setEditText(text);
    filling_ = false;
}

void DBLookupComboBoxEh::SetListWidths(int listWidth, const std::vector<int>& columnWidths) {
    listWidth_ = listWidth;
    for (size_t c = 0; c < columnWidths.size(); ++c)
        view_->setColumnWidth(int(c), columnWidths[c]);
}

void DBLookupComboBoxEh::showPopup() {
    // Row height is set to one text line each time the list opens, following the current font.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height());
    QComboBox::showPopup();
    if (listWidth_ <= 0)
        return;
    // Only the width changes; Qt's position and height stay.
    QWidget* popup = view_->window();
    popup->setGeometry(popup->x(), popup->y(), listWidth_, popup->height());
}

void DBLookupComboBoxEh::SetKeyValue(const QString& key) {
    // Linear search; an unknown key leaves no row selected and empty text, but key_ still takes
    // the given key.
    int found = -1;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (keyAt(row) == key) {
            found = row;
            break;
        }
    const QString text = found >= 0 ? textAt(found) : QString();
    filling_ = true;
    setCurrentIndex(found);
    setEditText(text);
    filling_ = false;
    choose(key, text);
}

int DBLookupComboBoxEh::rowOfText(const QString& text) const {
    // The first match wins when display texts repeat.
    for (int row = 0; row < model_->rowCount(); ++row)
        if (textAt(row) == text)
            return row;
    return -1;
}

QString DBLookupComboBoxEh::keyAt(int row) const { return model_->item(row, keyColumn_)->text(); }

QString DBLookupComboBoxEh::textAt(int row) const { return model_->item(row, listFieldIndex_)->text(); }

void DBLookupComboBoxEh::choose(const QString& key, const QString& text) {
    // Changed when the text differs, or when a non-empty text comes with a new key. Example:
    // SetKeyValue with an unknown key while the text is already empty sets key_ but calls no
    // OnChange.
    const bool changed = text != lastText_ || (!text.isEmpty() && key != key_);
    key_ = key;
    lastText_ = text;
    if (changed && OnChange)
        OnChange();
}

// Search text left in the editor gives way to the chosen company's name.
void DBLookupComboBoxEh::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    // Set under filling_ so the restored text is not taken as a new search.
    if (currentText() != lastText_) {
        filling_ = true;
        setEditText(lastText_);
        filling_ = false;
    }
}

} // namespace grid
