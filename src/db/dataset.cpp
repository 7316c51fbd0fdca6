/*
 * Holds the columns and rows that a subclass's InternalOpen returns, binds fields to those columns
 * at Open, and keeps a cursor over the rows with bof and eof flags. Every change is reported
 * through notify, first to subscribed observers and then to attached data sources. Lookup fields
 * have no column: their value comes from scanning another open data set for a key. The base class
 * refuses every write, while setCurrentValue fills buffer_ in the edit and insert states. Query
 * runs its statement text on its connection, passing parameters only when they were set for that
 * same text.
 */
#include "db/dataset.h"

#include "db/datasource.h"
#include "vcl/exceptions.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <optional>

namespace db {

namespace {

[[noreturn]] void dbError(const QString& msg) { throw vcl::EDatabaseError(msg); }

bool isText(FieldType t) { return t == FieldType::ftString || t == FieldType::ftFixedChar; }
bool isInt(FieldType t) { return t == FieldType::ftSmallint || t == FieldType::ftInteger; }
bool isBlob(FieldType t) { return t == FieldType::ftBlob || t == FieldType::ftMemo; }

// Which column types a declared field accepts.
bool compatible(FieldType field, FieldType column) {
    // Equal types always match. Otherwise text matches text, small and plain integers match each
    // other, and blob matches memo. For example, an ftString field binds to an ftFixedChar column
    // and an ftInteger field to an ftSmallint column.
    if (field == column)
        return true;
    if (isText(field))
        return isText(column);
    if (isInt(field))
        return isInt(column);
    if (isBlob(field))
        return isBlob(column);
    return false;
}

// Key matching for lookups and Locate: a text key matches whatever its
// text reads, numbers by value.
bool sameKey(const Value& a, const Value& b) {
    // A null never matches, not even another null, so Locate tests the both-null case itself.
    if (a.isNull() || b.isNull())
        return false;
    bool at = a.kind() == Value::Kind::Text, bt = b.kind() == Value::Kind::Text;
    // When one side is text and the other is not, their toString forms are compared, so the text
    // "12" meets a number whose text reads 12.
    if (at != bt)
        return a.toString() == b.toString();
    return Value::compare(a, b) == 0;
}

} // namespace

DataSet::DataSet(vcl::Component* owner, QString name) : vcl::Component(owner, std::move(name)) {}

// sources_ is moved out before the callbacks run, so a source that detaches itself during
// dataSetDestroyed edits an empty vector rather than the one being walked.
DataSet::~DataSet() {
    // The data sources over this data set, and the controls over them, stop
    // looking at it.
    const std::vector<DataSource*> sources = std::move(sources_);
    sources_.clear();
    for (DataSource* source : sources)
        source->dataSetDestroyed();
}

// Declaring a field makes the data set persistent: from then on Open binds the declared fields
// instead of building new ones. index_ is the field's place in declaration order.
Field* DataSet::AddField(const QString& name, FieldType type, int size, bool required) {
    auto f = std::make_unique<Field>(this, name, type, size, required);
    f->index_ = int(fields_.size());
    persistent_ = true;
    fields_.push_back(std::move(f));
    return fields_.back().get();
}

Field* DataSet::AddLookupField(const QString& name, int size, const QString& keyField, DataSet* lookupDataSet,
                               const QString& lookupKeyField, const QString& resultField) {
    Field* f = AddField(name, FieldType::ftString, size, false);
    f->SetLookup(keyField, lookupDataSet, lookupKeyField, resultField);
    return f;
}

// The statement runs before binding. If binding raises, the rows are dropped and InternalClose
// undoes the open, and state_ was never set, so the data set stays inactive.
void DataSet::Open() {
    if (Active())
        return;
    ResultSet rs = InternalOpen();
    columns_ = std::move(rs.columns);
    rows_ = std::move(rs.rows);
    try {
        bindFields();
    } catch (...) {
        columns_.clear();
        rows_.clear();
        InternalClose();
        throw;
    }
    buffer_.clear();
    state_ = DataSetState::dsBrowse;
    // The cursor starts on the first row with bof set, and eof is set only when there are no rows.
    cursor_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    notify(DataEvent::Opened);
}

void DataSet::Close() {
    if (!Active())
        return;
    // An unposted row is dropped, not posted.
    buffer_.clear();
    // InternalClose runs before the rows and columns are cleared.
    InternalClose();
    rows_.clear();
    columns_.clear();
    cursor_ = -1;
    eof_ = bof_ = true;
    state_ = DataSetState::dsInactive;
    notify(DataEvent::Closed);
}

// Persistent fields find their column by name, ignoring case. A missing column or an incompatible
// type raises, which Open turns into a closed data set.
void DataSet::bindFields() {
    if (persistent_) {
        for (auto& f : fields_) {
            // A field that is not a data field gets column -1, so StoredValue sends it through
            // lookupValue.
            if (f->kind_ != FieldKind::fkData) {
                f->column_ = -1;
                continue;
            }
            int col = -1;
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (columns_[i].name.compare(f->name_, Qt::CaseInsensitive) == 0) {
                    col = int(i);
                    break;
                }
            }
            if (col < 0)
                dbError(QStringLiteral("Field '%1' not found").arg(f->name_));
            const ColumnInfo& c = columns_[size_t(col)];
            if (!compatible(f->type_, c.type))
                dbError(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                            .arg(f->name_, FieldTypeName(f->type_), FieldTypeName(c.type)));
            f->column_ = col;
            f->readOnly_ = c.computed;
            // A declared size of 0 takes the column's size, for example 40. Because size_ is then
            // no longer 0, later opens keep that 40.
            if (f->size_ == 0)
                f->size_ = c.size;
        }
        return;
    }
    // Fields made from the columns: rebuilt at every open, so they follow
    // the statement of the moment.
    fields_.clear();
    for (size_t i = 0; i < columns_.size(); ++i) {
        const ColumnInfo& c = columns_[i];
        auto f = std::make_unique<Field>(this, c.name, c.type, c.size, c.required);
        f->index_ = int(i);
        f->column_ = int(i);
        f->readOnly_ = c.computed;
        fields_.push_back(std::move(f));
    }
}

// The base data set cannot be written: every editing call below raises this error.
void DataSet::readOnlyError() const { dbError(QStringLiteral("Cannot modify a read-only dataset")); }

void DataSet::Insert() { readOnlyError(); }
void DataSet::Append() { readOnlyError(); }
void DataSet::Edit() { readOnlyError(); }
void DataSet::Post() { readOnlyError(); }
void DataSet::Cancel() { readOnlyError(); }
void DataSet::Delete() { readOnlyError(); }

// Runs the statement again through Close and Open. An unposted row is dropped, and the cursor
// returns to the first row.
void DataSet::Refresh() {
    CheckActive();
    Close();
    Open();
}

void DataSet::UpdateRecord() {
    if (Active())
        notify(DataEvent::UpdateRecord);
}

void DataSet::CheckActive() const {
    if (!Active())
        dbError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

// Clamps the row into range and clears both flags, even at the ends. With 5 rows, 9 becomes 4 and
// -3 becomes 0.
void DataSet::settleCursor(int row) {
    if (rows_.empty()) {
        cursor_ = -1;
        eof_ = bof_ = true;
        return;
    }
    cursor_ = std::clamp(row, 0, int(rows_.size()) - 1);
    eof_ = bof_ = false;
}

void DataSet::First() {
    CheckActive();
    CheckBrowseMode();
    cursor_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    notify(DataEvent::CursorMoved);
}

// On the last row, Next keeps the cursor there and only sets eof_. With 3 rows and the cursor at
// 2, the first Next sets eof_ and notifies, and a second Next returns silently.
void DataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    if (eof_)
        return;
    bof_ = false;
    if (cursor_ + 1 < int(rows_.size()))
        ++cursor_;
    else
        eof_ = true;
    notify(DataEvent::CursorMoved);
}

// Mirrors Next: on the first row only bof_ is set, and the cursor stays at 0.
void DataSet::Prior() {
    CheckActive();
    CheckBrowseMode();
    if (bof_)
        return;
    eof_ = false;
    if (cursor_ > 0)
        --cursor_;
    else
        bof_ = true;
    notify(DataEvent::CursorMoved);
}

// Unlike Next, Last sets eof_ at once while on the last row. With no rows the cursor is -1 and
// both flags are set.
void DataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    cursor_ = int(rows_.size()) - 1;
    eof_ = true;
    bof_ = rows_.empty();
    notify(DataEvent::CursorMoved);
}

// A data set in insert state is not empty even when it has no stored rows.
bool DataSet::IsEmpty() const { return rows_.empty() && state_ != DataSetState::dsInsert; }

int DataSet::RecordCount() const { return int(rows_.size()); }

// Record numbers count from 1, so SetRecNo(1) selects row 0, and values out of range are clamped
// by settleCursor. On an empty data set nothing moves and nothing is notified.
void DataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    if (rows_.empty())
        return;
    settleCursor(recNo - 1);
    notify(DataEvent::CursorMoved);
}

// Scans from the first row, and the first match wins. An unknown field name raises. When nothing
// matches, the cursor stays where it was and the result is false.
bool DataSet::Locate(const QString& fieldName, const Value& value) {
    CheckActive();
    CheckBrowseMode();
    Field* f = FieldByName(fieldName);
    for (int r = 0; r < int(rows_.size()); ++r) {
        Value v = f->ValueAt(r);
        if ((v.isNull() && value.isNull()) || sameKey(v, value)) {
            settleCursor(r);
            notify(DataEvent::CursorMoved);
            return true;
        }
    }
    return false;
}

Field* DataSet::FindField(const QString& name) const {
    for (auto& f : fields_)
        if (f->name_.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field* DataSet::FieldByName(const QString& name) const {
    Field* f = FindField(name);
    if (!f)
        dbError(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

// A lookup value is computed into scratch_, so the reference returned for it is overwritten by the
// next lookup read.
const Value& DataSet::StoredValue(int row, const Field* field) const {
    if (field->column_ < 0) {
        scratch_ = lookupValue(field, row);
        return scratch_;
    }
    if (row < 0 || row >= int(rows_.size()))
        dbError(QStringLiteral("Row %1 out of range").arg(row));
    return rows_[size_t(row)][size_t(field->column_)];
}

// Each key is a field and a descending flag. Afterwards the cursor is on the first row, and rows
// that tie on every key keep their earlier order.
void DataSet::SortRows(const std::vector<std::pair<Field*, bool>>& keys) {
    CheckActive();
    CheckBrowseMode();
    // Keys read once per row, lookups included, then a stable sort of the
    // row order.
    std::vector<std::vector<Value>> k(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r)
        for (auto& [f, desc] : keys)
            k[r].push_back(f->ValueAt(int(r)));
    // Text sorts as the workstation's locale reads it (accented letters with
    // their letter, case only breaking ties), through collation keys built
    // once per value rather than at every comparison.
    const QCollator collator{QLocale()};
    std::vector<std::vector<std::optional<QCollatorSortKey>>> textKeys(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r) {
        textKeys[r].reserve(keys.size());
        for (const Value& v : k[r])
            textKeys[r].push_back(v.kind() == Value::Kind::Text ? std::optional(collator.sortKey(v.toString()))
                                                                : std::nullopt);
    }
    auto compareKey = [&](size_t a, size_t b, size_t i) {
        const auto& ka = textKeys[a][i];
        const auto& kb = textKeys[b][i];
        // A difference in collation decides. Equal collation keys, or any key that is not text,
        // fall through to Value::compare, which then breaks ties such as case.
        if (ka && kb)
            if (const int c = ka->compare(*kb); c != 0)
                return c;
        return Value::compare(k[a][i], k[b][i]);
    };
    std::vector<size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t i = 0; i < keys.size(); ++i) {
            int c = compareKey(a, b, i);
            if (c != 0)
                return keys[i].second ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<std::vector<Value>> sorted;
    sorted.reserve(rows_.size());
    for (size_t i : order)
        sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    cursor_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    notify(DataEvent::RowsChanged);
}

// The rows leave before Close, so the caller gets them and Close clears an already empty vector.
// Observers still receive Closed.
std::vector<std::vector<Value>> DataSet::TakeRows() {
    std::vector<std::vector<Value>> rows = std::move(rows_);
    rows_.clear();
    Close();
    return rows;
}

// Ids come from a counter that only grows, so an id is never handed out twice. Unsubscribing an
// unknown id does nothing.
int DataSet::Subscribe(std::function<void(const DataChange&)> observer) {
    int id = nextObserver_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void DataSet::Unsubscribe(int id) {
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

// Observers are called from a copy, so subscribing or unsubscribing inside a callback is allowed,
// and an observer removed mid-dispatch still gets this event. A source removed mid-dispatch is
// skipped because membership is checked again.
void DataSet::notify(DataEvent e, int row, const Field* field) {
    const DataChange change{e, row, field};
    auto copy = observers_;
    for (auto& [id, fn] : copy)
        if (fn)
            fn(change);
    const std::vector<DataSource*> sources = sources_;
    for (DataSource* source : sources)
        if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
            source->dataEvent(change);
}

// Setting the current state again does nothing. Any real change clears modified_ and notifies.
void DataSet::setState(DataSetState s) {
    if (state_ == s)
        return;
    state_ = s;
    modified_ = false;
    notify(DataEvent::StateChanged);
}

// Lookup fields are handled first. In edit and insert states the value comes from buffer_,
// otherwise from the cursor's row, and with no current row it is null.
Value DataSet::currentValue(const Field* f) const {
    if (f->kind_ == FieldKind::fkLookup)
        return lookupValue(f, -1);
    if (f->column_ < 0 || !Active())
        return {};
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert)
        return buffer_.at(size_t(f->column_));
    if (cursor_ < 0 || cursor_ >= int(rows_.size()))
        return {};
    return rows_[size_t(cursor_)][size_t(f->column_)];
}

void DataSet::setCurrentValue(Field* f, const Value& v) {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        dbError(QStringLiteral("Dataset not in edit or insert mode"));
    // A null value, or a lookup data set that is missing or closed, clears the key. Otherwise the
    // key takes the lookup key of the first row whose result matches, and no match leaves the key
    // unchanged.
    if (f->kind_ == FieldKind::fkLookup) {
        // Choosing a looked-up value sets the key it was looked up by.
        Field* key = FieldByName(f->keyField_);
        DataSet* ld = f->lookupDataSet_;
        if (v.isNull() || !ld || !ld->Active()) {
            key->Clear();
            return;
        }
        Field* lk = ld->FieldByName(f->lookupKeyField_);
        Field* res = ld->FieldByName(f->lookupResultField_);
        for (int r = 0; r < ld->RecordCount(); ++r)
            if (sameKey(res->ValueAt(r), v)) {
                key->SetAsVariant(lk->ValueAt(r));
                return;
            }
        return;
    }
    // The row reported is insertPos_ while inserting and the cursor otherwise.
    buffer_.at(size_t(f->column_)) = v;
    valueWritten(f->column_);
    modified_ = true;
    notify(DataEvent::RecordChanged, state_ == DataSetState::dsInsert ? insertPos_ : cursor_, f);
}

// A row below 0 means the current record, buffer included. A field name that cannot be found gives
// null here instead of raising.
Value DataSet::lookupValue(const Field* f, int row) const {
    Field* key = FindField(f->keyField_);
    DataSet* ld = f->lookupDataSet_;
    if (!key || !ld || !ld->Active())
        return {};
    Value k = row < 0 ? currentValue(key) : key->ValueAt(row);
    if (k.isNull())
        return {};
    Field* lk = ld->FindField(f->lookupKeyField_);
    Field* res = ld->FindField(f->lookupResultField_);
    if (!lk || !res)
        return {};
    for (int r = 0; r < ld->RecordCount(); ++r)
        if (sameKey(lk->ValueAt(r), k))
            return res->ValueAt(r);
    return {};
}

// ---------------------------------------------------------------- Query

Query::Query(vcl::Component* owner, QString name) : DataSet(owner, std::move(name)) {}

ResultSet Query::InternalOpen() {
    if (!connection)
        dbError(QStringLiteral("Missing SQLConnection property"));
    connection->EnsureConnected();
    // A select leaves rowsAffected_ at the -1 its result set carries.
    laterCount_.reset();
    const QString text = StatementText();
    ResultSet rs = connection->Execute(text, paramsOf(text), true);
    rowsAffected_ = rs.rowsAffected;
    return rs;
}

void Query::ExecSQL() {
    if (!connection)
        dbError(QStringLiteral("Missing SQLConnection property"));
    connection->EnsureConnected();
    // The count of the run before is nobody's any more: not asked for.
    laterCount_.reset();
    // Cleared before Execute, so a statement that raises does not leave the previous run's count
    // behind.
    rowsAffected_ = -1;
    const QString text = StatementText();
    // With fetch false and CountRows::WhenRead, rowsAffected_ may stay -1 while laterCount_ holds
    // the count for whenever it is read.
    ResultSet rs = connection->Execute(text, paramsOf(text), false, CountRows::WhenRead);
    rowsAffected_ = rs.rowsAffected;
    laterCount_ = std::move(rs.laterCount);
}

// The parameters are tied to the statement text current at this moment.
void Query::SetParams(std::vector<Value> values) {
    params_ = std::move(values);
    paramsText_ = StatementText();
}

// Parameters count only for the text they were set with. Once the text changes, the statement runs
// with an empty list.
std::vector<Value> Query::paramsOf(const QString& text) const {
    return text == paramsText_ ? params_ : std::vector<Value>{};
}

// TableName is appended as it stands, so "ITEMS" gives "select * from ITEMS".
QString Table::StatementText() const { return QStringLiteral("select * from ") + TableName; }

} // namespace db
