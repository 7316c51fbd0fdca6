#pragma once
// Data grid of the grid pack: a table view over the rows that a dataset
// holds, reached through a data source and kept in step with it through the
// dataset's events. Read-only or editable; sorting by column title in memory
// with markers on several columns; a filter row under the titles; typing
// searches the current column; selections of rows, cell blocks, columns or
// everything, copied to the clipboard or exported to a file.
#include "db/datasource.h"
#include "grid/gridexport.h"

#include <QFlags>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;

namespace grid {

class DBGridEh;
class GridModel;

enum class SortMarker { None, Up, Down };

class ColumnEh {
public:
    QString FieldName;
    // The field's display label when empty.
    QString Title;
    int Width = 64;
    bool Visible = true;
    // Check box over a text field: CheckedValue shows ticked, UncheckedValue
    // cleared, anything else undetermined.
    bool Checkboxes = false;
    QString CheckedValue;
    QString UncheckedValue;

    SortMarker Marker() const { return marker_; }

private:
    friend class DBGridEh;
    SortMarker marker_ = SortMarker::None;
};

enum class EditAction { Copy = 1, SelectAll = 2 };
Q_DECLARE_FLAGS(EditActions, EditAction)

enum class SelectionKind { Rows = 1, RectangleBlock = 2, Columns = 4, All = 8 };
Q_DECLARE_FLAGS(SelectionKinds, SelectionKind)

// What is selected now; None means that copy and export take the current cell.
enum class SelectionType { None, Rows, RectangleBlock, Columns, All };

// Titles with the filter row of entry cells beneath them.
class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit FilterHeader(QWidget* parent);
    void SetFilterVisible(bool on);
    bool FilterVisible() const { return filterVisible_; }
    QLineEdit* Editor(int logicalIndex) const;
    QSize sizeHint() const override;
    std::function<void()> OnApply;

    // A column's sort marker as painted in its title's corner; order counts
    // from 1 when several columns carry markers, 0 otherwise.
    struct SortMark {
        SortMarker marker = SortMarker::None;
        int order = 0;
    };
    std::function<SortMark(int logicalIndex)> SortMarkOf;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    bool viewportEvent(QEvent* e) override;

private:
    int markWidth(const SortMark& mark) const;
    void paintMark(QPainter* painter, const QRect& r, const SortMark& mark, const QColor& color) const;
    void syncEditors();
    int filterHeight() const;
    bool filterVisible_ = false;
    std::vector<QLineEdit*> editors_;
};

class DBGridEh : public QTableView {
    Q_OBJECT
public:
    explicit DBGridEh(QWidget* parent = nullptr);
    ~DBGridEh() override;

    void SetDataSource(db::DataSource* source);
    db::DataSource* DataSource() const { return link_.dataSource(); }
    db::DataSet* DataSet() const { return link_.dataSet(); }

    // Columns, in their design order.
    ColumnEh* AddColumn(const QString& fieldName, int width = 64, const QString& title = {});
    int ColumnCount() const { return int(columns_.size()); }
    ColumnEh* Columns(int index) const { return columns_.at(size_t(index)).get(); }
    // Re-reads the columns' width, visibility and titles after they changed.
    void ColumnsChanged();

    // --- Settings -------------------------------------------------------------
    void SetReadOnly(bool on);
    bool ReadOnly() const { return readOnly_; }
    bool AutoSortMarking = false;  // a title click sets or turns over its marker
    bool MultiSortMarking = false; // Ctrl + title click keeps the other markers
    bool SortLocal = false;        // markers sort the rows in memory
    bool IncSearch = false;
    bool DialogFind = false; // Ctrl+F asks for a text to find
    bool EnterAsTab = false;
    EditActions EditActionsEh;
    SelectionKinds AllowedSelections = SelectionKinds(SelectionKind::Rows) | SelectionKind::RectangleBlock |
                                       SelectionKind::Columns | SelectionKind::All;
    void SetRowIndicator(bool on);

    // Filter row. Applying its values (Enter in one of its cells) runs
    // OnApplyFilter: the filter is not local, so the grid restricts nothing
    // itself and the owner of the data decides what to read.
    void SetFilterRowVisible(bool on);
    bool FilterRowVisible() const;
    QLineEdit* FilterEditor(int column) const;
    void ApplyFilter();
    std::function<void()> OnApplyFilter;

    // --- Sorting ----------------------------------------------------------------
    // What a click on a column's title does.
    void TitleClick(int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Marked columns in the order in which they sort.
    std::vector<int> SortMarkedColumns() const { return sortOrder_; }

    // --- Selection, copy, export ----------------------------------------------
    SelectionType Selection() const;
    void SelectAllEh();
    void SelectRows(int firstRow, int lastRow);
    void SelectColumns(int firstColumn, int lastColumn);
    void SelectBlock(int firstRow, int firstColumn, int lastRow, int lastColumn);
    void ClearSelection();
    // The selection as cells of the visible columns in their shown order,
    // with the titles; nothing selected gives the current cell alone.
    ExportTable SelectionTable(bool withTitles = true) const;
    void CopyToClipboard() const;
    // Raises vcl::EInOutError when the file cannot be created.
    void ExportSelection(ExportKind kind, const QString& fileName) const;

    // --- Editing ------------------------------------------------------------------
    void InsertRow();
    // Asks first, as the navigator does.
    void DeleteRow();

    // Current cell, as the grid shows it.
    int CurrentRow() const;
    int CurrentColumn() const;
    QString CellText(int row, int column) const;
    // The search text typed so far.
    QString IncSearchText() const { return incText_; }
    // Moves to the next row below the current one whose cell in the current
    // column contains the text (without regard to case); false when none.
    bool FindText(const QString& text);
    // The find dialog: asks for the text and finds it.
    void ShowFindDialog();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Tab and Shift+Tab, with or without a cell editor open, go where
    // tabTarget says.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    friend class GridDelegate;
    void onDataEvent(const db::DataChange& c);
    void handOverEditor();
    // A person's first change in a cell editor puts the row into editing.
    void startEditing();
    // Characters typed or pasted into a cell editor that its field cannot
    // store: the editor kept its text; the person is told why.
    void refuseCharacters(const QStringList& characters);
    void openContextMenuFromKeyboard();
    void resetRows();
    void syncCurrentToCursor();
    void applyColumnLayout();
    void applySort();
    void moveToCell(int row, int column);
    bool incSearch(const QString& text);
    void enterAsTab();
    // The cell that Tab (forward) or Shift+Tab goes to. Reaching another row
    // moves the dataset there, which posts the row being left; when that is
    // refused the current cell stays.
    QModelIndex tabTarget(bool forward);
    // A new row after the last one, unless the last is a new row that
    // nothing was typed into; false when none was added.
    bool appendRow();
    // The dataset when its rows can be changed here.
    db::DataSet* editableDataSet() const;
    std::vector<int> visibleColumnsInOrder() const;

    db::DataLink link_{[this](const db::DataChange& c) { onDataEvent(c); }};
    std::vector<std::unique_ptr<ColumnEh>> columns_;
    std::vector<int> sortOrder_;
    GridModel* model_;
    FilterHeader* header_;
    bool readOnly_ = false;
    bool syncing_ = false;
    // A right button pressed inside the selection, whose release is ignored too.
    bool keptSelection_ = false;
    bool handingOver_ = false;
    QString incText_;
    QString findText_;
    QTimer incTimer_;
};

} // namespace grid

Q_DECLARE_OPERATORS_FOR_FLAGS(grid::EditActions)
Q_DECLARE_OPERATORS_FOR_FLAGS(grid::SelectionKinds)
