#pragma once
// Dataset base: rows read whole at open and held in memory, a cursor, fields
// (persistent ones declared before open and bound by name, or made from the
// statement's columns), and the browse / edit / insert states.
#include "db/connection.h"
#include "db/field.h"
#include "vcl/component.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace db {

enum class DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class DataSource;

// What observers (grids, navigators, lookups) hear about.
enum class DataEvent {
    Opened,
    Closed,
    RowsChanged, // the rows as a whole: sorted, re-read, changes undone
    CursorMoved,
    StateChanged,   // browse / edit / insert
    RecordChanged,  // a value of the row being edited or inserted: row, field
    RowInserted,    // a posted new row now stands at row
    RowDeleted,     // the row that stood at row is gone
    RowChanged,     // the row at row holds posted values
    UpdateRecord,   // controls hand over what their editors hold, before a post
    DataSetChanged, // a data source now points at another data set (or none)
};

// One event with where it happened: the row index in the data set's rows
// (-1 when it concerns no one row) and the field, when one field changed.
struct DataChange {
    DataEvent event;
    int row = -1;
    const Field* field = nullptr;
    operator DataEvent() const { return event; }
};

class DataSet : public vcl::Component {
public:
    explicit DataSet(vcl::Component* owner = nullptr, QString name = {});
    ~DataSet() override;

    // Persistent fields, declared before the first open; they bind by name to
    // the statement's columns, and a missing column or another type raises
    // EDatabaseError at open.
    Field* AddField(const QString& name, FieldType type, int size = 0, bool required = false);
    Field* AddLookupField(const QString& name, int size, const QString& keyField, DataSet* lookupDataSet,
                          const QString& lookupKeyField, const QString& resultField);

    void Open();
    void Close();
    // Whether rows can be inserted, edited and deleted; the changing
    // operations below refuse otherwise.
    virtual bool CanModify() const { return false; }
    virtual void Insert();
    virtual void Append();
    virtual void Edit();
    virtual void Post();
    virtual void Cancel();
    virtual void Delete();
    // Reads the rows again.
    virtual void Refresh();
    // Asks the controls to hand over what their editors hold.
    void UpdateRecord();
    // Where the row being inserted will stand among the rows; -1 when none is.
    int InsertPosition() const { return state_ == DataSetState::dsInsert ? insertPos_ : -1; }
    // Whether a value was set since the row went into editing or inserting.
    bool Modified() const { return modified_; }
    bool Active() const { return state_ != DataSetState::dsInactive; }
    void SetActive(bool on) { on ? Open() : Close(); }
    DataSetState State() const { return state_; }

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    int RecordCount() const;
    int RecNo() const { return cursor_ + 1; } // 1-based; 0 when empty
    void SetRecNo(int recNo);
    // Locates the first row whose field equals the value; moves there.
    bool Locate(const QString& fieldName, const Value& value);

    int FieldCount() const { return int(fields_.size()); }
    Field* Fields(int index) const { return fields_.at(size_t(index)).get(); }
    Field* FindField(const QString& name) const;
    Field* FieldByName(const QString& name) const; // raises "Field 'X' not found"

    // Rows as held, for grids: stored value of a data field at a row.
    const Value& StoredValue(int row, const Field* field) const;
    // Reorders the rows in memory, stable, by (field, descending) keys in order;
    // the cursor goes to the first row.
    void SortRows(const std::vector<std::pair<Field*, bool>>& keys);

    int Subscribe(std::function<void(const DataChange&)> observer);
    void Unsubscribe(int id);

    // Raises "Cannot perform this operation on a closed dataset".
    void CheckActive() const;

    // Columns and rows as held, for providers. A client dataset's rows carry
    // one value more than its columns, its own tag of the row.
    const std::vector<ColumnInfo>& Columns() const { return columns_; }
    const std::vector<std::vector<Value>>& Rows() const { return rows_; }
    // Hands every row over to a provider's client and closes, so that the
    // rows are held once.
    std::vector<std::vector<Value>> TakeRows();

protected:
    // Fills the result to show: columns and rows.
    virtual ResultSet InternalOpen() = 0;
    virtual void InternalClose() {}
    void notify(DataEvent e, int row = -1, const Field* field = nullptr);
    void setState(DataSetState s);
    // Before the cursor moves or the dataset closes: datasets that edit post
    // or drop the row being edited here.
    virtual void CheckBrowseMode() {}
    // Where the cursor lands after rows changed: clamps it and sets Eof/Bof.
    void settleCursor(int row);
    // After a field's value, null included, was written into the edit buffer.
    virtual void valueWritten(int column) { (void)column; }

    // Row store, shared with the cached-update machinery of subclasses.
    std::vector<std::vector<Value>> rows_;
    std::vector<ColumnInfo> columns_;
    int cursor_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    DataSetState state_ = DataSetState::dsInactive;
    std::vector<std::unique_ptr<Field>> fields_;
    bool persistent_ = false;
    // Edit buffer of the current or inserted row.
    std::vector<Value> buffer_;
    int insertPos_ = 0;
    bool modified_ = false;

    friend class Field;
    Value currentValue(const Field* f) const;
    void setCurrentValue(Field* f, const Value& v);
    Value lookupValue(const Field* f, int row) const;

private:
    void bindFields();
    [[noreturn]] void readOnlyError() const;
    mutable Value scratch_;
    std::vector<std::pair<int, std::function<void(const DataChange&)>>> observers_;
    // The data sources over this data set, told of its events and of its end.
    friend class DataSource;
    std::vector<DataSource*> sources_;
    int nextObserver_ = 1;
};

// Query over a connection: SQL list cleared, filled, then opened or executed.
class Query : public DataSet {
public:
    explicit Query(vcl::Component* owner = nullptr, QString name = {});
    Connection* connection = nullptr;
    QStringList SQL;
    virtual QString StatementText() const { return SQL.join("\n"); }
    // Values of the statement's positional parameters ('?'), in order. They
    // belong to the text that the statement has when they are given: once
    // the SQL changes, it runs without them.
    void SetParams(std::vector<Value> values);
    void ExecSQL();
    int64_t RowsAffected() const { return laterCount_ ? laterCount_->Value() : rowsAffected_; }

protected:
    ResultSet InternalOpen() override;
    int64_t rowsAffected_ = -1;
    // The last ExecSQL's count, asked of the server only if read.
    std::shared_ptr<RowCount> laterCount_;

private:
    std::vector<Value> params_;
    QString paramsText_;
    std::vector<Value> paramsOf(const QString& text) const;
};

// Table component: "select * from" its table.
class Table : public Query {
public:
    using Query::Query;
    QString TableName;
    QString StatementText() const override;
};

} // namespace db
