#include "grid/lookupcombo.h"

#include "vcl/application.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

namespace grid {

DBComboBoxEh::DBComboBoxEh(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
        if (OnChange)
            vcl::App().Guard([&] { OnChange(); }, this);
    });
}

// Set from code, the change handler runs inside the caller, so its errors
// end the caller's work too.
void DBComboBoxEh::SetText(const QString& text) {
    if (text == this->text())
        return;
    setText(text);
    if (OnChange)
        OnChange();
}

DBLookupComboBoxEh::DBLookupComboBoxEh(QWidget* parent) : QComboBox(parent), model_(new QStandardItemModel(this)) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setModel(model_);
    auto* view = new QTableView(this);
    view->verticalHeader()->hide();
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setShowGrid(false);
    setView(view);
    view->setMinimumWidth(200);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_ || index < 0)
            return;
        key_ = model_->item(index, 0)->text();
        vcl::App().Guard([&] { applyText(model_->item(index, listFieldIndex_)->text()); }, this);
    });
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (filling_)
            return;
        vcl::App().Guard([&] { applyText(text); }, this);
    });
}

DBLookupComboBoxEh::~DBLookupComboBoxEh() = default;

void DBLookupComboBoxEh::SetListSource(db::DataSource* source, const QString& keyField, const QStringList& listFields,
                                       int listFieldIndex, const QStringList& titles) {
    keyField_ = keyField;
    listFields_ = listFields;
    listFieldIndex_ = listFieldIndex;
    model_->setColumnCount(int(listFields.size()));
    model_->setHorizontalHeaderLabels(titles);
    setModelColumn(listFieldIndex);
    link_.SetDataSource(source);
}

void DBLookupComboBoxEh::refill() {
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

void DBLookupComboBoxEh::SetKeyValue(const QString& key) {
    key_ = key;
    int found = -1;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->item(row, 0)->text() == key) {
            found = row;
            break;
        }
    filling_ = true;
    setCurrentIndex(found);
    const QString text = found >= 0 ? model_->item(found, listFieldIndex_)->text() : QString();
    setEditText(text);
    filling_ = false;
    applyText(text);
}

void DBLookupComboBoxEh::applyText(const QString& text) {
    if (text == lastText_)
        return;
    lastText_ = text;
    if (OnChange)
        OnChange();
}

} // namespace grid

