#pragma once
// Combo boxes of the grid pack: DBComboBoxEh (a text box that may carry a
// list; the main window uses it read-only, without a button or items) and
// DBLookupComboBoxEh (a key value looked up in a list dataset; its text is
// the list field of the row whose key field equals the key).
#include "db/datasource.h"

#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <vector>

class QStandardItemModel;
class QTableView;

namespace grid {

class DBComboBoxEh : public QLineEdit {
    Q_OBJECT
public:
    explicit DBComboBoxEh(QWidget* parent = nullptr);
    QString Text() const { return text(); }
    // Runs OnChange when the text changes; set from code, inside the caller.
    void SetText(const QString& text);
    std::function<void()> OnChange;
};

class DBLookupComboBoxEh : public QComboBox {
    Q_OBJECT
public:
    explicit DBLookupComboBoxEh(QWidget* parent = nullptr);
    ~DBLookupComboBoxEh() override;

    // The list: rows of the data source's dataset, refilled whenever it opens.
    void SetListSource(db::DataSource* source, const QString& keyField, const QStringList& listFields,
                       int listFieldIndex, const QStringList& titles);

    // The list's width and its columns' widths.
    void SetListWidths(int listWidth, const std::vector<int>& columnWidths);

    // The text of the chosen row (the list field of the row whose key field
    // equals the key); what is being typed is a search until it names a row.
    QString Text() const { return lastText_; }
    QString KeyValue() const { return key_; }
    // Looks the key up in the list; the text becomes the list field of the
    // row found, or empty when none. OnChange runs, inside the caller, when
    // the text changes.
    void SetKeyValue(const QString& key);
    std::function<void()> OnChange;

    // The list opens at its own width, left-aligned with the box, with rows
    // of the font's height.
    void showPopup() override;

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    void refill();
    void choose(const QString& key, const QString& text);
    int rowOfText(const QString& text) const;
    QString keyAt(int row) const;
    QString textAt(int row) const;
    db::DataLink link_{[this](const db::DataChange& c) {
        if (c.event == db::DataEvent::Opened || c.event == db::DataEvent::Closed ||
            c.event == db::DataEvent::RowsChanged || c.event == db::DataEvent::DataSetChanged)
            refill();
    }};
    QString keyField_;
    QStringList listFields_;
    int listFieldIndex_ = 0;
    int keyColumn_ = 0;
    QString key_;
    QString lastText_;
    QStandardItemModel* model_;
    QTableView* view_ = nullptr;
    int listWidth_ = 0; // 0: as wide as the box
    bool filling_ = false;
};

} // namespace grid
