#include "grid/dbgrideh.h"

#include "grid/dbnavigator.h"
#include "vcl/application.h"
#include "vcl/dialogs.h"
#include "vcl/sysutils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QValidator>

namespace grid {

namespace {

constexpr int kLookupRowRole = Qt::UserRole + 1;
constexpr int kIncSearchPause = 1500;

bool isNumeric(db::FieldType t) {
    switch (t) {
    case db::FieldType::ftSmallint:
    case db::FieldType::ftInteger:
    case db::FieldType::ftLargeint:
    case db::FieldType::ftFloat:
    case db::FieldType::ftFMTBcd:
        return true;
    default:
        return false;
    }
}

// What the person is told when a cell refuses characters that its field
// cannot store.
QString UnstorableCharactersMessage(const QStringList& characters) {
    const QString joined = characters.join(u' ');
    if (characters.size() == 1)
        return QStringLiteral("El carácter \"%1\" no se puede guardar: la base de datos solo admite los caracteres "
                              "de Windows-1252. El texto de la celda no se cambió.")
            .arg(joined);
    return QStringLiteral("Los caracteres \"%1\" no se pueden guardar: la base de datos solo admite los caracteres "
                          "de Windows-1252. El texto de la celda no se cambió.")
        .arg(joined);
}

} // namespace

// ---------------------------------------------------------------------------
// Model: the dataset's rows as they are held, plus the row being inserted,
// which the dataset keeps apart until it is posted. It follows the dataset's
// events row by row, so that the view keeps its selection and editor over a
// post; only a new set of rows (open, close, sort, rows re-read) resets it.

class GridModel : public QAbstractTableModel {
public:
    using Columns = std::vector<std::unique_ptr<ColumnEh>>;

    GridModel(const Columns& columns, const std::vector<int>& sortOrder, QObject* parent)
        : QAbstractTableModel(parent), columns_(columns), sortOrder_(sortOrder) {}

    void setDataSet(db::DataSet* ds) { ds_ = ds; }
    void setReadOnly(bool on) { readOnly_ = on; }
    // Whether the cells can be changed: an editable grid over a dataset that
    // allows changes.
    bool editable() const { return !readOnly_ && ds_ && ds_->Active() && ds_->CanModify(); }

    void reset() {
        beginResetModel();
        refreshFields();
        shownInsert_ = ds_ ? ds_->InsertPosition() : -1;
        rows_ = countRows();
        endResetModel();
    }

    // Follows a change of the rows or of the row being edited.
    void dataEvent(const db::DataChange& c) {
        switch (c.event) {
        case db::DataEvent::RowInserted:
            rowInserted(c.row);
            break;
        case db::DataEvent::RowDeleted:
            rowDeleted(c.row);
            break;
        case db::DataEvent::RowChanged:
            rowChanged(shownRow(c.row));
            break;
        case db::DataEvent::StateChanged:
            stateChanged();
            break;
        case db::DataEvent::RecordChanged:
            rowChanged(currentRow());
            break;
        default:
            break;
        }
        // Rows that no event accounted for: start again from the dataset.
        if (rows_ != countRows() || shownInsert_ != (ds_ ? ds_->InsertPosition() : -1))
            reset();
    }

    int countRows() const {
        if (!ds_ || !ds_->Active())
            return 0;
        return ds_->RecordCount() + (ds_->State() == db::DataSetState::dsInsert ? 1 : 0);
    }
    int rows() const { return rows_; }

    // The shown row that is being inserted, or -1.
    int insertRow() const { return shownInsert_; }
    int currentRow() const {
        if (!ds_ || !ds_->Active())
            return -1;
        if (shownInsert_ >= 0)
            return shownInsert_;
        return ds_->RecordCount() ? ds_->RecNo() - 1 : -1;
    }
    // Value shown at a row: the edit buffer for the row being edited.
    db::Value value(int row, int column) const { return valueOf(fields_.at(size_t(column)), row); }
    // The key a lookup column's cell was looked up by.
    db::Value lookupKey(int row, int column) const {
        db::Field* f = fields_.at(size_t(column));
        if (!f || !ds_ || f->Kind() != db::FieldKind::fkLookup)
            return {};
        return valueOf(ds_->FindField(f->KeyFieldName()), row);
    }
    db::Value valueOf(db::Field* f, int row) const {
        if (!f || !ds_)
            return {};
        if ((ds_->State() == db::DataSetState::dsEdit && row == ds_->RecNo() - 1) || row == shownInsert_)
            return f->AsVariant();
        const int dsRow = shownInsert_ >= 0 && row > shownInsert_ ? row - 1 : row;
        if (dsRow < 0 || dsRow >= ds_->RecordCount())
            return {};
        return f->ValueAt(dsRow);
    }
    db::Field* field(int column) const { return fields_.at(size_t(column)); }

    // Moves the dataset's cursor to a shown row. Leaving a row being edited
    // or inserted posts it first (or drops an untouched new row), which may
    // shift the rows below the new one.
    void moveCursorTo(int row) {
        if (!ds_ || !ds_->Active())
            return;
        const bool inserting = ds_->State() == db::DataSetState::dsInsert;
        const int insertAt = shownInsert_;
        if (ds_->State() != db::DataSetState::dsBrowse) {
            if (inserting && row == insertAt)
                return;
            const int before = ds_->RecordCount();
            ds_->SetRecNo(qMax(1, ds_->RecNo()));
            if (inserting && ds_->RecordCount() == before && row > insertAt)
                --row;
        }
        if (row + 1 != ds_->RecNo())
            ds_->SetRecNo(row + 1);
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(columns_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || size_t(index.column()) >= fields_.size())
            return {};
        const ColumnEh* col = columns_.at(size_t(index.column())).get();
        db::Field* f = fields_[size_t(index.column())];
        switch (role) {
        case Qt::DisplayRole:
            if (col->Checkboxes)
                return {};
            [[fallthrough]];
        case Qt::EditRole:
            return value(index.row(), index.column()).toString();
        case Qt::CheckStateRole: {
            if (!col->Checkboxes)
                return {};
            const QString v = value(index.row(), index.column()).toString();
            if (v == col->CheckedValue)
                return Qt::Checked;
            if (v == col->UncheckedValue)
                return Qt::Unchecked;
            return Qt::PartiallyChecked;
        }
        case Qt::TextAlignmentRole:
            if (f && isNumeric(f->DataType()))
                return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!index.isValid() || !editable())
            return fl;
        if (columns_.at(size_t(index.column()))->Checkboxes)
            return fl | Qt::ItemIsUserCheckable;
        return fl | Qt::ItemIsEditable;
    }

    bool setData(const QModelIndex& index, const QVariant& v, int role) override {
        bool done = false;
        vcl::App().Guard([&] { done = write(index, v, role); }, QObject::parent());
        return done;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        if (o == Qt::Vertical) {
            if (section != currentRow())
                return QString();
            if (ds_->State() == db::DataSetState::dsInsert)
                return QStringLiteral("*");
            if (ds_->State() == db::DataSetState::dsEdit)
                return QStringLiteral("I");
            return QStringLiteral("\u25B6");
        }
        if (section < 0 || section >= columnCount())
            return {};
        // The sort marker is painted by the header, not written into the title.
        return headerTitle(section);
    }

    // A column's title: its own, or its field's display label.
    QString headerTitle(int section) const {
        const ColumnEh* col = columns_.at(size_t(section)).get();
        if (!col->Title.isEmpty())
            return col->Title;
        db::Field* f = section < int(fields_.size()) ? fields_[size_t(section)] : nullptr;
        if (!f && ds_)
            f = ds_->FindField(col->FieldName);
        return f ? f->DisplayLabel() : col->FieldName;
    }

    void rowChanged(int row) {
        if (row < 0 || row >= rows_ || columnCount() == 0)
            return;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    void indicatorChanged() {
        if (rows_ > 0)
            emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }
    void titlesChanged() {
        if (columnCount() > 0)
            emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }

private:
    void refreshFields() {
        fields_.clear();
        for (const auto& col : columns_)
            fields_.push_back(ds_ && ds_->Active() ? ds_->FindField(col->FieldName) : nullptr);
    }
    // The shown row of a row of the dataset.
    int shownRow(int dsRow) const { return shownInsert_ >= 0 && dsRow >= shownInsert_ ? dsRow + 1 : dsRow; }

    void insertShownRow(int row) {
        beginInsertRows({}, row, row);
        ++rows_;
        endInsertRows();
    }
    void removeShownRow(int row) {
        beginRemoveRows({}, row, row);
        --rows_;
        endRemoveRows();
    }
    // A new row appears where it is being inserted, and goes when it is
    // dropped; a row put into or out of editing shows other values.
    void stateChanged() {
        const int ins = ds_ ? ds_->InsertPosition() : -1;
        if (shownInsert_ < 0 && ins >= 0 && ins <= rows_) {
            shownInsert_ = ins;
            insertShownRow(ins);
        } else if (shownInsert_ >= 0 && ins < 0) {
            const int gone = shownInsert_;
            shownInsert_ = -1;
            removeShownRow(gone);
        }
        // A row going into editing shows the values it showed: telling the
        // view would put the stored text back into the editor being typed in.
        if (ds_ && ds_->State() == db::DataSetState::dsBrowse)
            rowChanged(currentRow());
        indicatorChanged();
    }
    // A posted new row takes the place where it was shown while inserted.
    void rowInserted(int dsRow) {
        if (shownInsert_ >= 0) {
            const int was = shownInsert_;
            shownInsert_ = -1;
            if (was == dsRow) {
                rowChanged(dsRow);
                return;
            }
            removeShownRow(was);
        }
        if (dsRow >= 0 && dsRow <= rows_)
            insertShownRow(dsRow);
    }
    void rowDeleted(int dsRow) {
        const int row = shownRow(dsRow);
        if (row >= 0 && row < rows_)
            removeShownRow(row);
    }

    void goToRow(int row) {
        if (row != currentRow())
            moveCursorTo(row);
    }
    bool write(const QModelIndex& index, const QVariant& v, int role) {
        db::Field* f = fields_.at(size_t(index.column()));
        if (!editable() || !f)
            return false;
        const ColumnEh* col = columns_.at(size_t(index.column())).get();
        if (role == Qt::CheckStateRole) {
            if (!col->Checkboxes)
                return false;
            goToRow(index.row());
            const bool checked = f->AsString() == col->CheckedValue;
            ds_->Edit();
            f->SetAsString(checked ? col->UncheckedValue : col->CheckedValue);
            return true;
        }
        if (role == kLookupRowRole) {
            db::DataSet* lookup = f->LookupDataSet();
            const int row = v.toInt();
            if (!lookup || !lookup->Active() || row < 0 || row >= lookup->RecordCount())
                return false;
            // The choice is a row of the list, told by its key: short names
            // may repeat.
            const db::Value chosen = lookup->FieldByName(f->LookupKeyFieldName())->ValueAt(row);
            if (chosen == lookupKey(index.row(), index.column()))
                return false;
            goToRow(index.row());
            ds_->Edit();
            ds_->FieldByName(f->KeyFieldName())->SetAsVariant(chosen);
            return true;
        }
        if (role != Qt::EditRole)
            return false;
        // An editor closed on the text it opened with changed nothing; an
        // emptied one means no value.
        const QString text = v.toString();
        if (text == value(index.row(), index.column()).toString())
            return false;
        goToRow(index.row());
        ds_->Edit();
        if (text.isEmpty())
            f->Clear();
        else
            f->SetAsString(text);
        return true;
    }

    const Columns& columns_;
    const std::vector<int>& sortOrder_;
    db::DataSet* ds_ = nullptr;
    bool readOnly_ = false;
    std::vector<db::Field*> fields_;
    int rows_ = 0;
    int shownInsert_ = -1;
};

// ---------------------------------------------------------------------------
// What a person types, pastes or drops into a cell's line edit. A cell holds
// the one line that it shows: an inserted text with line breaks keeps its
// first line, as a one-line edit box keeps it. A character that the field
// cannot store refuses the whole insertion before any of it reaches the row,
// and the refusal is reported with the characters.

class CellTextValidator : public QValidator {
public:
    CellTextValidator(QLineEdit* editor, db::Field* field, std::function<void(const QStringList&)> refused)
        : QValidator(editor), field_(field), refused_(std::move(refused)) {
        connect(editor, &QLineEdit::textChanged, this, [this](const QString& text) { before_ = text; });
    }

    State validate(QString& text, int& cursor) const override {
        // The editor leaves its cursor after what was inserted; what follows
        // the cursor was there before.
        const qsizetype kept = qMin(text.size() - cursor, before_.size());
        const qsizetype limit = qMin(qsizetype(cursor), before_.size() - kept);
        qsizetype start = 0;
        while (start < limit && text.at(start) == before_.at(start))
            ++start;
        QString inserted = text.mid(start, cursor - start);
        const qsizetype lineEnd = firstLineBreak(inserted);
        if (lineEnd >= 0) {
            inserted.truncate(lineEnd);
            text = text.left(start) + inserted + text.mid(cursor);
            cursor = int(start + inserted.size());
        }
        const QStringList unstorable = field_->CharactersItCannotHold(inserted);
        if (!unstorable.isEmpty()) {
            refused_(unstorable);
            return Invalid;
        }
        return Acceptable;
    }

private:
    static qsizetype firstLineBreak(const QString& s) {
        for (qsizetype i = 0; i < s.size(); ++i)
            if (s.at(i) == u'\r' || s.at(i) == u'\n')
                return i;
        return -1;
    }

    db::Field* field_;
    std::function<void(const QStringList&)> refused_;
    QString before_;
};

// ---------------------------------------------------------------------------
// Editors: a drop-down list of the looked-up values for a lookup field, a
// line edit as long as the field for the others.

class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DBGridEh* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        db::Field* f = grid_->model_->field(index.column());
        if (f && f->Kind() == db::FieldKind::fkLookup) {
            auto* combo = new QComboBox(parent);
            db::DataSet* lookup = f->LookupDataSet();
            if (lookup && lookup->Active()) {
                db::Field* result = lookup->FieldByName(f->LookupResultFieldName());
                for (int r = 0; r < lookup->RecordCount(); ++r)
                    combo->addItem(result->ValueAt(r).toString(), r);
            }
            // A choice made by the person starts the row's editing.
            connect(combo, &QComboBox::activated, grid_, [g = grid_] { g->startEditing(); });
            return combo;
        }
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (f && (f->DataType() == db::FieldType::ftString || f->DataType() == db::FieldType::ftFixedChar) &&
                f->Size() > 0)
                edit->setMaxLength(f->Size());
            // The first key that changes the text starts the row's editing.
            connect(edit, &QLineEdit::textEdited, grid_, [g = grid_] { g->startEditing(); });
            if (f)
                edit->setValidator(new CellTextValidator(
                    edit, f, [g = grid_](const QStringList& characters) { g->refuseCharacters(characters); }));
        }
        return w;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setCurrentIndex(lookupRowOf(index));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            if (combo->currentIndex() >= 0)
                model->setData(index, combo->currentData(), kLookupRowRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    // The check box sits in the middle of its cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!isCheckColumn(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const Qt::CheckState state = cell.checkState;
        cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        cell.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        QStyleOptionViewItem box = cell;
        box.rect = checkRect(option);
        box.state &= ~QStyle::State_HasFocus;
        box.state |= state == Qt::Checked     ? QStyle::State_On
                     : state == Qt::Unchecked ? QStyle::State_Off
                                              : QStyle::State_NoChange;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, widget);
    }
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (!isCheckColumn(index))
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        const Qt::ItemFlags flags = model->flags(index);
        if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton || !checkRect(option).contains(me->position().toPoint()))
                return false;
            if (event->type() != QEvent::MouseButtonRelease)
                return true;
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
            break;
        }
        default:
            return false;
        }
        return model->setData(index, Qt::Checked, Qt::CheckStateRole);
    }

private:
    bool isCheckColumn(const QModelIndex& index) const {
        return index.column() >= 0 && index.column() < grid_->ColumnCount() &&
               grid_->Columns(index.column())->Checkboxes;
    }
    static QRect checkRect(const QStyleOptionViewItem& option) {
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QSize size(style->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget),
                         style->pixelMetric(QStyle::PM_IndicatorHeight, &option, widget));
        return QStyle::alignedRect(option.direction, Qt::AlignCenter, size, option.rect);
    }
    // The row of the drop-down list whose key is the one the cell was
    // looked up by; -1 when none is.
    int lookupRowOf(const QModelIndex& index) const {
        db::Field* f = grid_->model_->field(index.column());
        db::DataSet* lookup = f ? f->LookupDataSet() : nullptr;
        const db::Value key = grid_->model_->lookupKey(index.row(), index.column());
        if (!lookup || !lookup->Active() || key.isNull())
            return -1;
        db::Field* keys = lookup->FieldByName(f->LookupKeyFieldName());
        for (int r = 0; r < lookup->RecordCount(); ++r)
            if (keys->ValueAt(r) == key)
                return r;
        return -1;
    }

    DBGridEh* grid_;
};

// ---------------------------------------------------------------------------
// Titles and filter row

FilterHeader::FilterHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, [this] { syncEditors(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { syncEditors(); });
    connect(this, &QHeaderView::sectionCountChanged, this, [this] { syncEditors(); });
    connect(this, &QHeaderView::geometriesChanged, this, [this] { syncEditors(); });
}

int FilterHeader::filterHeight() const { return fontMetrics().height() + 8; }

QSize FilterHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    if (filterVisible_)
        s.setHeight(s.height() + filterHeight());
    return s;
}

void FilterHeader::SetFilterVisible(bool on) {
    if (filterVisible_ == on)
        return;
    filterVisible_ = on;
    syncEditors();
    updateGeometry();
    // The view lays its header out again from the new height.
    if (auto* view = qobject_cast<QAbstractItemView*>(parentWidget()))
        QMetaObject::invokeMethod(view, "updateGeometries");
    viewport()->update();
}

QLineEdit* FilterHeader::Editor(int logicalIndex) const {
    if (logicalIndex < 0 || logicalIndex >= int(editors_.size()))
        return nullptr;
    return editors_[size_t(logicalIndex)];
}

namespace {

constexpr int kMarkPadding = 2;
constexpr int kArrowWidth = 7;
constexpr int kArrowHeight = 4;

// The order number goes in a smaller font than the title.
QFont markNumberFont(const QFont& title) {
    QFont f = title;
    if (f.pixelSize() > 0)
        f.setPixelSize(qMax(6, f.pixelSize() * 3 / 4));
    else
        f.setPointSizeF(qMax(5.0, f.pointSizeF() * 0.75));
    return f;
}

} // namespace

// The arrow, with the order number above it, fills a narrow corner so that
// the title keeps as much room as it can.
int FilterHeader::markWidth(const SortMark& mark) const {
    if (mark.marker == SortMarker::None)
        return 0;
    int inner = kArrowWidth;
    if (mark.order > 0)
        inner = qMax(inner, QFontMetrics(markNumberFont(font())).horizontalAdvance(QString::number(mark.order)));
    return 1 + inner + kMarkPadding;
}

// The marker keeps the title's right corner whatever the column's width; the
// title gives way to it and is cut short with an ellipsis.
void FilterHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QRect r = rect;
    if (filterVisible_)
        r.setHeight(rect.height() - filterHeight());
    const SortMark mark = SortMarkOf ? SortMarkOf(logicalIndex) : SortMark{};
    if (mark.marker == SortMarker::None) {
        QHeaderView::paintSection(painter, r, logicalIndex);
        return;
    }
    painter->save();
    painter->setClipRect(r, Qt::IntersectClip);
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = r;
    opt.sortIndicator = QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);

    const int markW = markWidth(mark);
    QStyleOptionHeader label = opt;
    label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
    label.rect.setRight(qMin(label.rect.right(), r.right() - markW));
    if (label.rect.width() > 0) {
        label.text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, label.rect.width());
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    }
    paintMark(painter, r, mark, opt.palette.color(QPalette::ButtonText));
    painter->restore();
}

void FilterHeader::paintMark(QPainter* painter, const QRect& r, const SortMark& mark, const QColor& color) const {
    const QFont numberFont = markNumberFont(font());
    const QFontMetrics fm(numberFont);
    const QString number = mark.order > 0 ? QString::number(mark.order) : QString();
    const int numberHeight = number.isEmpty() ? 0 : fm.height();
    const int cornerRight = r.right() - kMarkPadding;
    const int cornerLeft = r.right() - markWidth(mark) + 2;
    const int top = r.top() + (r.height() - numberHeight - kArrowHeight) / 2;
    if (!number.isEmpty()) {
        painter->setFont(numberFont);
        painter->setPen(color);
        painter->drawText(QRect(cornerLeft, top, cornerRight - cornerLeft + 1, numberHeight), Qt::AlignCenter, number);
    }
    // Rows of widths 1, 3, 5, 7: the point up for ascending, down for descending.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    const int arrowLeft = cornerLeft + (cornerRight - cornerLeft + 1 - kArrowWidth) / 2;
    const int arrowTop = top + numberHeight;
    for (int row = 0; row < kArrowHeight; ++row) {
        const int width = 1 + 2 * (mark.marker == SortMarker::Up ? row : kArrowHeight - 1 - row);
        painter->drawRect(QRect(arrowLeft + (kArrowWidth - width) / 2, arrowTop + row, width, 1));
    }
}

bool FilterHeader::viewportEvent(QEvent* e) {
    // Clicks on the filter cells' strip are not title clicks.
    if (filterVisible_ && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                           e->type() == QEvent::MouseButtonDblClick)) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->position().y() >= height() - filterHeight())
            return true;
    }
    return QHeaderView::viewportEvent(e);
}

void FilterHeader::syncEditors() {
    const int n = count();
    while (int(editors_.size()) < n) {
        auto* edit = new QLineEdit(viewport());
        edit->setFrame(true);
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (OnApply)
                vcl::App().Guard([this] { OnApply(); }, this);
        });
        editors_.push_back(edit);
    }
    while (int(editors_.size()) > n) {
        delete editors_.back();
        editors_.pop_back();
    }
    const int h = filterHeight();
    const int y = height() - h;
    for (int i = 0; i < n; ++i) {
        QLineEdit* edit = editors_[size_t(i)];
        if (!filterVisible_ || isSectionHidden(i)) {
            edit->hide();
            continue;
        }
        edit->setGeometry(sectionViewportPosition(i), y, sectionSize(i), h);
        edit->show();
    }
}

// ---------------------------------------------------------------------------
// Grid

DBGridEh::DBGridEh(QWidget* parent) : QTableView(parent), model_(new GridModel(columns_, sortOrder_, this)) {
    header_ = new FilterHeader(this);
    setHorizontalHeader(header_);
    // A title click is the grid's (sorting), not the view's column selection.
    disconnect(header_, &QHeaderView::sectionPressed, nullptr, nullptr);
    disconnect(header_, &QHeaderView::sectionEntered, nullptr, nullptr);
    header_->OnApply = [this] { ApplyFilter(); };
    header_->SortMarkOf = [this](int column) {
        FilterHeader::SortMark mark;
        if (column < 0 || column >= ColumnCount())
            return mark;
        mark.marker = columns_[size_t(column)]->marker_;
        // Numbers only when several columns sort.
        if (mark.marker != SortMarker::None && sortOrder_.size() > 1)
            mark.order = int(std::find(sortOrder_.begin(), sortOrder_.end(), column) - sortOrder_.begin()) + 1;
        return mark;
    };
    setModel(model_);
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setTabKeyNavigation(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* v = verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(fontMetrics().height() + 4);
    v->setMinimumSectionSize(fontMetrics().height() + 4);
    v->setFixedWidth(14);
    v->setDefaultAlignment(Qt::AlignCenter);
    v->setVisible(false);
    connect(header_, &QHeaderView::sectionClicked, this, [this](int logical) {
        const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
        vcl::App().Guard(
            [&] {
                if (mods & Qt::ShiftModifier)
                    SelectColumns(logical, logical);
                else
                    TitleClick(logical, mods);
            },
            this);
    });
    incTimer_.setSingleShot(true);
    incTimer_.setInterval(kIncSearchPause);
    connect(&incTimer_, &QTimer::timeout, this, [this] { incText_.clear(); });
}

DBGridEh::~DBGridEh() {
    SetDataSource(nullptr);
    // The header and the model are children and go after this part of the
    // grid, while the window hides and deletes them: they must not call back
    // into it then.
    header_->OnApply = nullptr;
    header_->SortMarkOf = nullptr;
    setModel(nullptr);
}

void DBGridEh::SetDataSource(db::DataSource* source) {
    link_.SetDataSource(source);
    model_->setDataSet(link_.dataSet());
    resetRows();
}

ColumnEh* DBGridEh::AddColumn(const QString& fieldName, int width, const QString& title) {
    auto col = std::make_unique<ColumnEh>();
    col->FieldName = fieldName;
    col->Width = width;
    col->Title = title;
    columns_.push_back(std::move(col));
    ColumnsChanged();
    return columns_.back().get();
}

void DBGridEh::ColumnsChanged() {
    model_->reset();
    for (int i = 0; i < ColumnCount(); ++i) {
        setColumnWidth(i, columns_[size_t(i)]->Width);
        setColumnHidden(i, !columns_[size_t(i)]->Visible);
    }
    syncCurrentToCursor();
}

void DBGridEh::SetReadOnly(bool on) {
    readOnly_ = on;
    model_->setReadOnly(on);
    setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                       : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
}

void DBGridEh::SetRowIndicator(bool on) { verticalHeader()->setVisible(on); }

void DBGridEh::SetFilterRowVisible(bool on) { header_->SetFilterVisible(on); }

bool DBGridEh::FilterRowVisible() const { return header_->FilterVisible(); }

QLineEdit* DBGridEh::FilterEditor(int column) const { return header_->Editor(column); }

void DBGridEh::ApplyFilter() {
    if (OnApplyFilter)
        OnApplyFilter();
}

db::DataSet* DBGridEh::editableDataSet() const {
    db::DataSet* ds = DataSet();
    return ds && ds->CanModify() ? ds : nullptr;
}

// --- Keeping in step with the dataset ----------------------------------------

void DBGridEh::onDataEvent(const db::DataChange& c) {
    switch (c.event) {
    case db::DataEvent::DataSetChanged:
        model_->setDataSet(link_.dataSet());
        [[fallthrough]];
    case db::DataEvent::Opened:
    case db::DataEvent::Closed:
        // Rows read anew come in the statement's order.
        for (auto& c : columns_)
            c->marker_ = SortMarker::None;
        sortOrder_.clear();
        resetRows();
        break;
    case db::DataEvent::RowsChanged:
        resetRows();
        break;
    case db::DataEvent::CursorMoved:
        incText_.clear();
        syncCurrentToCursor();
        break;
    case db::DataEvent::UpdateRecord:
        handOverEditor();
        break;
    case db::DataEvent::StateChanged:
    case db::DataEvent::RecordChanged:
    case db::DataEvent::RowInserted:
    case db::DataEvent::RowDeleted:
    case db::DataEvent::RowChanged: {
        // Rows come and go under the view's current cell: the dataset's
        // cursor says where it belongs, not the view.
        const bool was = syncing_;
        syncing_ = true;
        model_->dataEvent(c);
        syncing_ = was;
        syncCurrentToCursor();
        break;
    }
    }
}

// Told once the editor has put its text back: a message box opened from
// inside the editor's change would take the focus while the refused text
// is still in it.
void DBGridEh::refuseCharacters(const QStringList& characters) {
    const QString text = UnstorableCharactersMessage(characters);
    QTimer::singleShot(0, this, [this, text] { vcl::App().Guard([&] { vcl::ShowMessage(text); }, this); });
}

void DBGridEh::startEditing() {
    db::DataSet* ds = editableDataSet();
    if (readOnly_ || !ds || !ds->Active() || ds->State() != db::DataSetState::dsBrowse)
        return;
    vcl::App().Guard([ds] { ds->Edit(); }, this);
}

// The text in the open cell editor belongs to the row being posted,
// whatever starts the post.
void DBGridEh::handOverEditor() {
    QWidget* editor = indexWidget(currentIndex());
    if (!editor || handingOver_)
        return;
    handingOver_ = true;
    commitData(editor);
    handingOver_ = false;
}

void DBGridEh::resetRows() {
    // A new set of rows keeps the columns as the person arranged them.
    const QByteArray layout = header_->saveState();
    const int column = qMax(0, currentIndex().column());
    model_->reset();
    header_->restoreState(layout);
    if (model_->rows() > 0) {
        const bool was = syncing_;
        syncing_ = true;
        selectionModel()->setCurrentIndex(model_->index(qMax(0, model_->currentRow()), column),
                                          QItemSelectionModel::NoUpdate);
        syncing_ = was;
    }
    syncCurrentToCursor();
    model_->titlesChanged();
}

void DBGridEh::syncCurrentToCursor() {
    const int row = model_->currentRow();
    if (row < 0 || row >= model_->rows())
        return;
    int column = currentIndex().column();
    if (column < 0 || isColumnHidden(column)) {
        const std::vector<int> cols = visibleColumnsInOrder();
        column = cols.empty() ? 0 : cols.front();
    }
    const QModelIndex idx = model_->index(row, column);
    model_->indicatorChanged();
    if (currentIndex() == idx)
        return;
    const bool was = syncing_;
    syncing_ = true;
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    scrollTo(idx);
    syncing_ = was;
}

void DBGridEh::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (syncing_ || !current.isValid())
        return;
    if (current.row() != model_->currentRow()) {
        vcl::App().Guard([&] { moveToCell(current.row(), current.column()); }, this);
        // A row that could not be left (a post refused) keeps the cursor.
        syncCurrentToCursor();
    }
    model_->indicatorChanged();
}

void DBGridEh::moveToCell(int row, int column) {
    model_->moveCursorTo(row);
    Q_UNUSED(column);
}

// --- Sorting -------------------------------------------------------------------

void DBGridEh::TitleClick(int column, Qt::KeyboardModifiers modifiers) {
    if (!AutoSortMarking || column < 0 || column >= ColumnCount())
        return;
    ColumnEh* col = columns_[size_t(column)].get();
    const bool keepOthers = MultiSortMarking && (modifiers & Qt::ControlModifier);
    if (!keepOthers) {
        for (int i = 0; i < ColumnCount(); ++i)
            if (i != column)
                columns_[size_t(i)]->marker_ = SortMarker::None;
        std::erase_if(sortOrder_, [column](int c) { return c != column; });
    }
    if (col->marker_ == SortMarker::None) {
        col->marker_ = SortMarker::Up;
        sortOrder_.push_back(column);
    } else {
        col->marker_ = col->marker_ == SortMarker::Up ? SortMarker::Down : SortMarker::Up;
    }
    model_->titlesChanged();
    if (SortLocal)
        applySort();
}

void DBGridEh::applySort() {
    db::DataSet* ds = DataSet();
    if (!ds || !ds->Active() || sortOrder_.empty())
        return;
    std::vector<std::pair<db::Field*, bool>> keys;
    for (int c : sortOrder_)
        keys.emplace_back(ds->FieldByName(columns_[size_t(c)]->FieldName),
                          columns_[size_t(c)]->marker_ == SortMarker::Down);
    // The dataset reports the new order and puts its cursor on the first row.
    ds->SortRows(keys);
    syncCurrentToCursor();
}

// --- Keys ----------------------------------------------------------------------

void DBGridEh::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    db::DataSet* ds = DataSet();
    const bool active = ds && ds->Active();
    bool handled = true;
    vcl::App().Guard(
        [&] {
            if ((ctrl && key == Qt::Key_C) || (ctrl && key == Qt::Key_Insert)) {
                if (EditActionsEh.testFlag(EditAction::Copy) && active)
                    CopyToClipboard();
            } else if (ctrl && key == Qt::Key_A) {
                if (EditActionsEh.testFlag(EditAction::SelectAll) && AllowedSelections.testFlag(SelectionKind::All) &&
                    active && !ds->IsEmpty())
                    SelectAllEh();
            } else if (ctrl && key == Qt::Key_F) {
                if (DialogFind && active)
                    ShowFindDialog();
            } else if (ctrl && key == Qt::Key_Delete) {
                if (!readOnly_)
                    DeleteRow();
            } else if (mods == Qt::NoModifier && key == Qt::Key_Insert) {
                if (!readOnly_)
                    InsertRow();
            } else if (mods == Qt::NoModifier && key == Qt::Key_Escape && active &&
                       ds->State() != db::DataSetState::dsBrowse && editableDataSet()) {
                editableDataSet()->Cancel();
            } else if (mods == Qt::NoModifier && key == Qt::Key_Down && !readOnly_ && active && editableDataSet() &&
                       model_->currentRow() == model_->rows() - 1) {
                // Down from the last row appends one; from a new row that
                // nothing was typed into, it goes nowhere.
                appendRow();
            } else if (((key == Qt::Key_Tab && mods == Qt::NoModifier) || key == Qt::Key_Backtab) &&
                       tabKeyNavigation()) {
                // Taken here, wherever it goes: a Tab that stays put must not
                // be offered again, to the grid or to the next control.
                const QModelIndex target = tabTarget(key == Qt::Key_Tab);
                if (target.isValid() && target != currentIndex())
                    selectionModel()->setCurrentIndex(target, QItemSelectionModel::Clear);
            } else if (key == Qt::Key_F10 && mods == Qt::ShiftModifier) {
                openContextMenuFromKeyboard();
            } else if (EnterAsTab && (key == Qt::Key_Return || key == Qt::Key_Enter) && (mods == Qt::NoModifier)) {
                enterAsTab();
            } else if (IncSearch && readOnly_ && active && !(mods & (Qt::ControlModifier | Qt::AltModifier)) &&
                       (key == Qt::Key_Backspace || (!e->text().isEmpty() && e->text().at(0).isPrint()))) {
                if (key == Qt::Key_Backspace) {
                    incText_.chop(1);
                    incTimer_.start();
                } else if (!incSearch(e->text())) {
                    vcl::Beep();
                }
            } else {
                handled = false;
            }
        },
        this);
    if (handled)
        return;
    incText_.clear();
    QTableView::keyPressEvent(e);
}

bool DBGridEh::incSearch(const QString& text) {
    const int column = currentIndex().column();
    if (column < 0)
        return false;
    const QString wanted = incText_ + text;
    const int rows = model_->rows();
    for (int r = 0; r < rows; ++r) {
        if (model_->value(r, column).toString().startsWith(wanted, Qt::CaseInsensitive)) {
            moveToCell(r, column);
            syncCurrentToCursor();
            // After the move, which ends any earlier search.
            incText_ = wanted;
            incTimer_.start();
            return true;
        }
    }
    return false;
}

bool DBGridEh::FindText(const QString& text) {
    const int column = currentIndex().column();
    if (column < 0 || text.isEmpty())
        return false;
    const int rows = model_->rows();
    for (int r = qMax(0, currentIndex().row() + 1); r < rows; ++r) {
        if (model_->value(r, column).toString().contains(text, Qt::CaseInsensitive)) {
            moveToCell(r, column);
            syncCurrentToCursor();
            return true;
        }
    }
    return false;
}

void DBGridEh::ShowFindDialog() {
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, tr("Find"), tr("Text to find:"), QLineEdit::Normal, findText_, &ok);
    if (!ok)
        return;
    findText_ = text;
    if (!FindText(text))
        vcl::Beep();
}

// Enter goes where Tab goes, keeping the selection.
void DBGridEh::enterAsTab() {
    const std::vector<int> cols = visibleColumnsInOrder();
    if (cols.empty() || model_->rows() == 0)
        return;
    const QModelIndex target = currentIndex().isValid() ? tabTarget(true) : model_->index(0, cols.front());
    // Moving, as an arrow key does, selects nothing.
    if (target.isValid() && target != currentIndex())
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
}

// Tab goes through the row's visible cells in their shown order, then on to
// the next row's first cell; past the last row it appends a row, as Down
// does there. Shift+Tab goes back to the previous row's last cell and stops
// at the first row. The grid never wraps around to the other end.
QModelIndex DBGridEh::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if (action == MoveNext || action == MovePrevious)
        return tabTarget(action == MoveNext);
    return QTableView::moveCursor(action, modifiers);
}

QModelIndex DBGridEh::tabTarget(bool forward) {
    const QModelIndex cur = currentIndex();
    const std::vector<int> cols = visibleColumnsInOrder();
    if (!cur.isValid() || cols.empty())
        return cur;
    const auto at = std::find(cols.begin(), cols.end(), cur.column());
    if (at != cols.end()) {
        if (forward && std::next(at) != cols.end())
            return model_->index(cur.row(), *std::next(at));
        if (!forward && at != cols.begin())
            return model_->index(cur.row(), *std::prev(at));
    }
    const int row = cur.row() + (forward ? 1 : -1);
    const int column = forward ? cols.front() : cols.back();
    if (row < 0)
        return cur;
    bool moved = false;
    vcl::App().Guard(
        [&] {
            if (row < model_->rows())
                model_->moveCursorTo(row);
            else if (!appendRow())
                return;
            moved = true;
        },
        this);
    syncCurrentToCursor();
    if (!moved)
        return currentIndex();
    return model_->index(model_->currentRow(), column);
}

bool DBGridEh::appendRow() {
    db::DataSet* ds = editableDataSet();
    if (readOnly_ || !ds || !ds->Active())
        return false;
    if (ds->State() == db::DataSetState::dsInsert && !ds->Modified())
        return false;
    ds->Append();
    return true;
}

// Shift+F10 asks for the context menu at the current cell, as the Menu key
// does.
void DBGridEh::openContextMenuFromKeyboard() {
    const QModelIndex cur = currentIndex();
    const QPoint at = cur.isValid() ? visualRect(cur).center() : QPoint(0, 0);
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at), Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport(), &menu);
}

// --- Mouse -------------------------------------------------------------------------

// The pop-up menu acts on the selection: a right button pressed inside it
// leaves the selection and the current cell as they are. Pressed elsewhere,
// it moves the current cell as a left button would.
void DBGridEh::mousePressEvent(QMouseEvent* e) {
    keptSelection_ = false;
    if (e->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(e->position().toPoint());
        if (index.isValid() && selectionModel()->isSelected(index)) {
            keptSelection_ = true;
            e->accept();
            return;
        }
    }
    QTableView::mousePressEvent(e);
}

void DBGridEh::mouseReleaseEvent(QMouseEvent* e) {
    if (keptSelection_ && e->button() == Qt::RightButton) {
        keptSelection_ = false;
        e->accept();
        return;
    }
    QTableView::mouseReleaseEvent(e);
}

// --- Selection -------------------------------------------------------------------

QItemSelectionModel::SelectionFlags DBGridEh::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    // A plain click or a plain move only moves the current cell: a selection
    // is made by dragging, with Shift or Ctrl, or from the row indicator.
    if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
        Qt::KeyboardModifiers mods;
        if (event->type() == QEvent::KeyPress)
            mods = static_cast<const QKeyEvent*>(event)->modifiers();
        else
            mods = static_cast<const QMouseEvent*>(event)->modifiers();
        if (!(mods & (Qt::ShiftModifier | Qt::ControlModifier)))
            return QItemSelectionModel::Clear;
    }
    return QTableView::selectionCommand(index, event);
}

SelectionType DBGridEh::Selection() const {
    const QItemSelection sel = selectionModel()->selection();
    if (sel.isEmpty())
        return SelectionType::None;
    const int rows = model_->rows(), cols = model_->columnCount();
    bool allRows = true, allCols = true;
    for (const QItemSelectionRange& r : sel) {
        allRows = allRows && r.top() == 0 && r.bottom() == rows - 1;
        allCols = allCols && r.left() == 0 && r.right() == cols - 1;
    }
    if (allRows && allCols)
        return SelectionType::All;
    if (allCols)
        return SelectionType::Rows;
    if (allRows)
        return SelectionType::Columns;
    return SelectionType::RectangleBlock;
}

void DBGridEh::SelectAllEh() {
    if (model_->rows() == 0 || model_->columnCount() == 0)
        return;
    selectionModel()->select(
        QItemSelection(model_->index(0, 0), model_->index(model_->rows() - 1, model_->columnCount() - 1)),
        QItemSelectionModel::ClearAndSelect);
}

void DBGridEh::SelectRows(int firstRow, int lastRow) { SelectBlock(firstRow, 0, lastRow, model_->columnCount() - 1); }

void DBGridEh::SelectColumns(int firstColumn, int lastColumn) {
    if (model_->rows() == 0)
        return;
    SelectBlock(0, firstColumn, model_->rows() - 1, lastColumn);
}

void DBGridEh::SelectBlock(int firstRow, int firstColumn, int lastRow, int lastColumn) {
    selectionModel()->select(QItemSelection(model_->index(firstRow, firstColumn), model_->index(lastRow, lastColumn)),
                             QItemSelectionModel::ClearAndSelect);
}

void DBGridEh::ClearSelection() { selectionModel()->clearSelection(); }

std::vector<int> DBGridEh::visibleColumnsInOrder() const {
    std::vector<int> cols;
    for (int v = 0; v < header_->count(); ++v) {
        const int logical = header_->logicalIndex(v);
        if (logical >= 0 && !isColumnHidden(logical))
            cols.push_back(logical);
    }
    return cols;
}

int DBGridEh::CurrentRow() const { return currentIndex().row(); }

int DBGridEh::CurrentColumn() const { return currentIndex().column(); }

QString DBGridEh::CellText(int row, int column) const {
    if (row < 0 || row >= model_->rows() || column < 0 || column >= model_->columnCount())
        return {};
    return model_->value(row, column).toString();
}

ExportTable DBGridEh::SelectionTable(bool withTitles) const {
    ExportTable t;
    auto cell = [&](int row, int column) {
        ExportCell c;
        const db::Value v = model_->value(row, column);
        c.text = v.toString();
        db::Field* f = model_->field(column);
        if (f && isNumeric(f->DataType()) && !v.isNull()) {
            c.isNumber = true;
            c.number = v.toDouble();
        }
        return c;
    };
    const QItemSelection sel = selectionModel()->selection();
    if (sel.isEmpty()) {
        const QModelIndex cur = currentIndex();
        if (cur.isValid() && cur.row() < model_->rows())
            t.rows.push_back({cell(cur.row(), cur.column())});
        return t;
    }
    std::vector<char> rowMarked(size_t(model_->rows()), 0), colMarked(size_t(model_->columnCount()), 0);
    for (const QItemSelectionRange& r : sel) {
        for (int i = r.top(); i <= r.bottom(); ++i)
            rowMarked[size_t(i)] = 1;
        for (int i = r.left(); i <= r.right(); ++i)
            colMarked[size_t(i)] = 1;
    }
    std::vector<int> cols;
    for (int c : visibleColumnsInOrder())
        if (colMarked[size_t(c)])
            cols.push_back(c);
    if (withTitles)
        for (int c : cols)
            t.titles << model_->headerTitle(c);
    const bool single = sel.size() == 1;
    for (int r = 0; r < model_->rows(); ++r) {
        if (!rowMarked[size_t(r)])
            continue;
        std::vector<ExportCell> line;
        line.reserve(cols.size());
        for (int c : cols) {
            if (single || sel.contains(model_->index(r, c)))
                line.push_back(cell(r, c));
            else
                line.push_back({});
        }
        t.rows.push_back(std::move(line));
    }
    return t;
}

void DBGridEh::CopyToClipboard() const {
    // The current cell alone goes without its title.
    const bool nothingSelected = selectionModel()->selection().isEmpty();
    const ExportTable t = SelectionTable(!nothingSelected);
    if (t.rows.empty())
        return;
    QApplication::clipboard()->setMimeData(MakeClipboardData(t));
}

void DBGridEh::ExportSelection(ExportKind kind, const QString& fileName) const {
    WriteExportFile(kind, fileName, SelectionTable(true));
}

// --- Editing ----------------------------------------------------------------------

void DBGridEh::InsertRow() {
    if (db::DataSet* cds = editableDataSet()) {
        cds->Insert();
        syncCurrentToCursor();
    }
}

void DBGridEh::DeleteRow() {
    db::DataSet* cds = editableDataSet();
    if (!cds || !cds->Active() || cds->IsEmpty())
        return;
    if (Confirm(DeleteRecordQuestion()))
        cds->Delete();
}

} // namespace grid
