#include "db/clientdataset.h"

#include <QRegularExpression>
#include <algorithm>
#include <iterator>
#include <optional>

namespace db {

// Each row of the client's store carries one value more than its columns:
// a tag that ties the row to its cached change however the rows move.
struct ClientDataSet::Change {
    UpdateKind kind;
    int64_t id;
    std::vector<Value> original; // the row as read (modify, delete)
    int position = 0;            // where a deleted row stood
    std::vector<bool> assigned;  // insertions: the columns given a value
};

// The insertion statement of one set of columns of one table, built once
// and reused for every row that fills the same columns.
struct ClientDataSet::InsertPlan {
    Connection* conn = nullptr;
    QString table;
    std::vector<ColumnInfo> columns;
    std::vector<bool> given;     // the columns the row was given a value in
    std::vector<size_t> written; // those of the table itself, in order
    QString sql;
};

struct ClientDataSet::Cache {
    std::vector<Change> changes;
    int64_t nextId = 1;
    std::vector<bool> assigned; // columns given a value in the edit buffer
    std::optional<InsertPlan> insert;

    Change* find(int64_t id) {
        for (auto& c : changes)
            if (c.id == id)
                return &c;
        return nullptr;
    }
};

namespace {

[[noreturn]] void dbError(const QString& msg) { throw vcl::EDatabaseError(msg); }

// Every name goes quoted, exactly as the database stores it: a column named
// with a reserved word ("DATE", "ORDER") is taken like any other.
QString quoteIdent(const QString& name) {
    QString n = name;
    n.replace('"', QStringLiteral("\"\""));
    return '"' + n + '"';
}

// The name the database stores for a name written in a statement: a quoted
// one as it stands between its quotes, an unquoted one in upper case.
QString storedName(const QString& written) {
    const QString t = written.trimmed();
    if (t.size() >= 2 && t.startsWith('"') && t.endsWith('"'))
        return t.mid(1, t.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return t.toUpper();
}

// Columns that the database computes are read, never written.
void markComputed(Connection* conn, std::vector<ColumnInfo>& columns) {
    for (ColumnInfo& c : columns)
        if (!c.relation.isEmpty() && !c.origin.isEmpty())
            c.computed = conn->Relation(c.relation).computed.contains(c.origin);
}

} // namespace

Provider::Provider(vcl::Component* owner, QString name) : vcl::Component(owner, std::move(name)) {}

ClientDataSet::ClientDataSet(vcl::Component* owner, QString name)
    : DataSet(owner, std::move(name)), cache_(std::make_shared<Cache>()) {}

static Query* sourceOf(Provider* provider) {
    if (!provider || !provider->DataSet)
        dbError(QStringLiteral("Missing data provider or data packet"));
    return provider->DataSet;
}

// A provider that takes command text gives it, with its parameters, to its
// source as statement.
static void takeCommandText(Provider* provider, Query* src, const QString& commandText, std::vector<Value> params) {
    if (provider->AllowCommandText && !commandText.isEmpty()) {
        src->Close();
        src->SQL = QStringList{commandText};
        src->SetParams(std::move(params));
    }
}

void ClientDataSet::SetParams(std::vector<Value> values) {
    params_ = std::move(values);
    paramsText_ = CommandText;
}

std::vector<Value> ClientDataSet::commandParams() const {
    return CommandText == paramsText_ ? params_ : std::vector<Value>{};
}

ResultSet ClientDataSet::InternalOpen() {
    Query* src = sourceOf(provider);
    takeCommandText(provider, src, CommandText, commandParams());
    bool wasActive = src->Active();
    src->Open();
    ResultSet rs;
    rs.columns = src->Columns();
    markComputed(src->connection, rs.columns);
    // A source opened for this read hands its rows over; one that was open
    // already keeps its own.
    if (wasActive)
        rs.rows = src->Rows();
    else
        rs.rows = src->TakeRows();
    cache_->changes.clear();
    for (auto& row : rs.rows) {
        if (row.capacity() > row.size()) {
            row.push_back(Value::FromInteger(cache_->nextId++));
            continue;
        }
        // The tag gets its place without doubling the row's capacity.
        std::vector<Value> tagged;
        tagged.reserve(row.size() + 1);
        std::move(row.begin(), row.end(), std::back_inserter(tagged));
        tagged.push_back(Value::FromInteger(cache_->nextId++));
        row = std::move(tagged);
    }
    return rs;
}

void ClientDataSet::InternalClose() { cache_->changes.clear(); }

void ClientDataSet::Execute() {
    Query* src = sourceOf(provider);
    takeCommandText(provider, src, CommandText, commandParams());
    src->ExecSQL();
}

static int64_t rowId(const std::vector<Value>& row) { return row.back().integer(); }

void ClientDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    buffer_.assign(columns_.size(), Value());
    buffer_.push_back(Value::FromInteger(cache_->nextId++));
    cache_->assigned.assign(columns_.size(), false);
    insertPos_ = cursor_ < 0 ? 0 : cursor_;
    setState(DataSetState::dsInsert);
}

void ClientDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    buffer_.assign(columns_.size(), Value());
    buffer_.push_back(Value::FromInteger(cache_->nextId++));
    cache_->assigned.assign(columns_.size(), false);
    insertPos_ = int(rows_.size());
    setState(DataSetState::dsInsert);
}

void ClientDataSet::checkOperation(const std::function<void()>& op, const ErrorEvent& event) {
    for (;;) {
        try {
            op();
            return;
        } catch (const vcl::EDatabaseError& e) {
            DataAction action = DataAction::daFail;
            if (event)
                event(this, e, action);
            if (action == DataAction::daFail)
                throw;
            if (action == DataAction::daAbort)
                throw vcl::EAbort();
        }
    }
}

void ClientDataSet::Edit() {
    CheckActive();
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert)
        return;
    if (rows_.empty()) {
        Insert();
        return;
    }
    checkOperation(
        [this] {
            buffer_ = rows_.at(size_t(cursor_));
            cache_->assigned.assign(columns_.size(), false);
            setState(DataSetState::dsEdit);
        },
        OnEditError);
}

void ClientDataSet::Post() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    // What the controls' editors still hold belongs to the row.
    UpdateRecord();
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    const bool inserting = state_ == DataSetState::dsInsert;
    checkOperation(
        [this] {
            for (auto& f : fields_) {
                if (f->Kind() == FieldKind::fkData && f->Required() && f->AsVariant().isNull())
                    dbError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayLabel()));
            }
            int64_t id = rowId(buffer_);
            if (state_ == DataSetState::dsInsert) {
                int pos = std::clamp(insertPos_, 0, int(rows_.size()));
                rows_.insert(rows_.begin() + pos, buffer_);
                cache_->changes.push_back(Change{UpdateKind::ukInsert, id, {}, pos, cache_->assigned});
                cursor_ = pos;
            } else {
                auto& row = rows_.at(size_t(cursor_));
                Change* cached = cache_->find(id);
                // A row inserted and not yet applied gets the columns edited
                // since among those its insertion writes.
                if (cached && cached->kind == UpdateKind::ukInsert)
                    for (size_t i = 0; i < cache_->assigned.size() && i < cached->assigned.size(); ++i)
                        cached->assigned[i] = cached->assigned[i] || cache_->assigned[i];
                if (row != buffer_) {
                    if (!cached)
                        cache_->changes.push_back(Change{UpdateKind::ukModify, id, row, cursor_, {}});
                    row = buffer_;
                }
            }
        },
        OnPostError);
    buffer_.clear();
    eof_ = bof_ = false;
    // The row first, then the state: a control showing the new row in its
    // place sees it become a row of the data set.
    state_ = DataSetState::dsBrowse;
    modified_ = false;
    notify(inserting ? DataEvent::RowInserted : DataEvent::RowChanged, cursor_);
    notify(DataEvent::StateChanged);
}

void ClientDataSet::Cancel() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        return;
    buffer_.clear();
    settleCursor(cursor_);
    setState(DataSetState::dsBrowse);
}

void ClientDataSet::Delete() {
    CheckActive();
    if (state_ == DataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (rows_.empty())
        dbError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const int pos = cursor_;
    checkOperation(
        [this, pos] {
            auto row = rows_.at(size_t(pos));
            int64_t id = rowId(row);
            if (Change* c = cache_->find(id)) {
                if (c->kind == UpdateKind::ukInsert) {
                    std::erase_if(cache_->changes, [id](const Change& x) { return x.id == id; });
                } else {
                    // Now a deletion of the row as read, placed after the changes
                    // made before it so that undoing them in reverse order puts
                    // every row back where it stood.
                    Change del{UpdateKind::ukDelete, id, c->original, pos, {}};
                    std::erase_if(cache_->changes, [id](const Change& x) { return x.id == id; });
                    cache_->changes.push_back(std::move(del));
                }
            } else {
                cache_->changes.push_back(Change{UpdateKind::ukDelete, id, row, pos, {}});
            }
            rows_.erase(rows_.begin() + pos);
        },
        OnDeleteError);
    buffer_.clear();
    const bool wasBrowsing = state_ == DataSetState::dsBrowse;
    state_ = DataSetState::dsBrowse;
    modified_ = false;
    settleCursor(cursor_);
    notify(DataEvent::RowDeleted, pos);
    if (!wasBrowsing)
        notify(DataEvent::StateChanged);
}

void ClientDataSet::valueWritten(int column) {
    if (column >= 0 && size_t(column) < cache_->assigned.size())
        cache_->assigned[size_t(column)] = true;
}

void ClientDataSet::CheckBrowseMode() {
    // Text still in a control's editor counts as typed into the row.
    UpdateRecord();
    if (state_ == DataSetState::dsEdit) {
        if (buffer_ != rows_.at(size_t(cursor_)))
            Post();
        else
            Cancel();
    } else if (state_ == DataSetState::dsInsert) {
        bool touched = std::any_of(buffer_.begin(), buffer_.end() - 1, [](const Value& v) { return !v.isNull(); });
        if (touched)
            Post();
        else
            Cancel();
    }
}

int ClientDataSet::ChangeCount() const { return int(cache_->changes.size()); }

QString ClientDataSet::updateTable() const {
    Query* src = sourceOf(provider);
    if (auto* t = dynamic_cast<Table*>(src))
        return storedName(t->TableName);
    static const QRegularExpression from(QStringLiteral(R"(\bfrom\s+("(?:[^"]|"")+"|[A-Za-z0-9_$]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    auto m = from.match(src->StatementText());
    if (!m.hasMatch())
        dbError(QStringLiteral("Unable to find the table to update"));
    return storedName(m.captured(1));
}

namespace {

// Columns of the table itself (its stored name): expressions, computed
// columns and columns of other tables are read, never written.
bool writable(const ColumnInfo& c, const QString& table) {
    if (c.origin.isEmpty() || c.computed)
        return false;
    return c.relation.isEmpty() || c.relation == table;
}

bool isBlob(const ColumnInfo& c) { return c.type == FieldType::ftBlob || c.type == FieldType::ftMemo; }

QString columnName(const ColumnInfo& c) { return quoteIdent(c.origin.isEmpty() ? c.name : c.origin); }

bool sameColumns(const std::vector<ColumnInfo>& a, const std::vector<ColumnInfo>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ColumnInfo& x, const ColumnInfo& y) {
        return x.name == y.name && x.origin == y.origin && x.relation == y.relation && x.type == y.type;
    });
}

} // namespace

const ClientDataSet::InsertPlan& ClientDataSet::insertPlan(Connection* conn, const QString& table,
                                                           const std::vector<bool>& given) {
    std::optional<InsertPlan>& plan = cache_->insert;
    if (plan && plan->conn == conn && plan->table == table && plan->given == given &&
        sameColumns(plan->columns, columns_))
        return *plan;
    std::vector<size_t> written;
    QStringList names, marks;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!given[i] || !writable(columns_[i], table))
            continue;
        written.push_back(i);
        names << columnName(columns_[i]);
        marks << QStringLiteral("?");
    }
    const QString target = quoteIdent(table);
    QString sql = names.isEmpty()
                      ? QStringLiteral("insert into %1 default values").arg(target)
                      : QStringLiteral("insert into %1 (%2) values (%3)")
                            .arg(target, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    plan = InsertPlan{conn, table, columns_, given, std::move(written), std::move(sql)};
    return *plan;
}

const std::vector<Value>* ClientDataSet::currentRow(const Change& change) const {
    const std::vector<Value>* current = nullptr;
    for (auto& r : rows_)
        if (rowId(r) == change.id)
            current = &r;
    return current;
}

// The terms that find a row by its values as read: every column of the
// table but its blobs, which a comparison cannot take.
QStringList ClientDataSet::rowTerms(const std::vector<Value>& row, const QString& table,
                                    std::vector<Value>& params) const {
    QStringList terms;
    for (size_t i = 0; i < columns_.size(); ++i) {
        const ColumnInfo& c = columns_[i];
        if (!writable(c, table) || isBlob(c))
            continue;
        if (row[i].isNull()) {
            terms << columnName(c) + QStringLiteral(" IS NULL");
        } else {
            terms << columnName(c) + QStringLiteral(" = ?");
            params.push_back(row[i]);
        }
    }
    return terms;
}

static QString whereOf(const QStringList& terms) {
    return terms.isEmpty() ? QString() : QStringLiteral(" where ") + terms.join(QStringLiteral(" and "));
}

QString ClientDataSet::writeStatement(Connection* conn, const QString& table, const Change& change,
                                      const std::vector<Value>& current, std::vector<Value>& params) {
    if (change.kind == UpdateKind::ukInsert) {
        // Every column given a value is written, a null too, so that a
        // default of the table never stands in for it.
        std::vector<bool> given(columns_.size(), false);
        for (size_t i = 0; i < columns_.size(); ++i)
            given[i] = (i < change.assigned.size() && change.assigned[i]) || !current[i].isNull();
        const InsertPlan& plan = insertPlan(conn, table, given);
        for (size_t i : plan.written)
            params.push_back(current[i]);
        return plan.sql;
    }
    QStringList sets;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!writable(columns_[i], table) || current[i] == change.original[i])
            continue;
        sets << columnName(columns_[i]) + QStringLiteral(" = ?");
        params.push_back(current[i]);
    }
    if (sets.isEmpty())
        return {};
    return QStringLiteral("update %1 set %2").arg(quoteIdent(table), sets.join(QStringLiteral(", "))) +
           whereOf(rowTerms(change.original, table, params));
}

// A row of a table is deleted by its DB_KEY, so that of rows alike in every
// value exactly the one read goes. Blobs, which the search cannot compare,
// tell apart rows alike in everything else.
void ClientDataSet::deleteRowRead(Connection* conn, const QString& table, const Change& change) {
    std::vector<Value> params;
    const QStringList terms = rowTerms(change.original, table, params);
    QStringList blobs;
    std::vector<size_t> blobColumns;
    for (size_t i = 0; i < columns_.size(); ++i)
        if (writable(columns_[i], table) && isBlob(columns_[i])) {
            blobs << columnName(columns_[i]);
            blobColumns.push_back(i);
        }
    const QString target = quoteIdent(table);
    const QString select = QStringLiteral("select RDB$DB_KEY") +
                           (blobs.isEmpty() ? QString() : QStringLiteral(", ") + blobs.join(QStringLiteral(", "))) +
                           QStringLiteral(" from ") + target + whereOf(terms);
    const ResultSet found = conn->Execute(select, params);
    const Value* key = nullptr;
    for (const auto& row : found.rows) {
        bool same = true;
        for (size_t k = 0; same && k < blobColumns.size(); ++k)
            same = row[k + 1] == change.original[blobColumns[k]];
        if (same) {
            key = &row[0];
            break;
        }
    }
    if (!key)
        dbError(QStringLiteral("Record not found or changed by another user"));
    // The values again: a row changed since the search is not taken.
    std::vector<Value> keyed{*key};
    keyed.insert(keyed.end(), params.begin(), params.end());
    QStringList keyTerms{QStringLiteral("RDB$DB_KEY = ?")};
    keyTerms << terms;
    const ResultSet rs = conn->Execute(QStringLiteral("delete from ") + target + whereOf(keyTerms), keyed, false);
    if (rs.rowsAffected != 1)
        dbError(QStringLiteral("Record not found or changed by another user"));
}

void ClientDataSet::applyChange(Connection* conn, const QString& table, const Change& change) {
    QString sql;
    std::vector<Value> params;
    if (change.kind == UpdateKind::ukDelete) {
        const RelationInfo& relation = conn->Relation(table);
        if (relation.found && !relation.view) {
            deleteRowRead(conn, table, change);
            return;
        }
        sql =
            QStringLiteral("delete from %1").arg(quoteIdent(table)) + whereOf(rowTerms(change.original, table, params));
    } else {
        const std::vector<Value>* current = currentRow(change);
        if (!current)
            return;
        sql = writeStatement(conn, table, change, *current, params);
        if (sql.isEmpty())
            return;
    }
    // The server counts one row for an INSERT of one row's values that
    // raised no error, through a view whose trigger writes nothing too:
    // only updates and deletes have a count worth a round trip.
    if (change.kind == UpdateKind::ukInsert) {
        conn->Execute(sql, params, false, CountRows::WhenRead);
        return;
    }
    ResultSet rs = conn->Execute(sql, params, false);
    if (rs.rowsAffected == 0)
        dbError(QStringLiteral("Record not found or changed by another user"));
    if (rs.rowsAffected > 1)
        dbError(QStringLiteral("Update affected more than one record."));
}

void ClientDataSet::PrepareUpdates() {
    CheckActive();
    CheckBrowseMode();
    if (cache_->changes.empty())
        return;
    Query* src = sourceOf(provider);
    Connection* conn = src->connection;
    if (!conn)
        dbError(QStringLiteral("Missing SQLConnection property"));
    const QString table = updateTable();
    conn->EnsureConnected();
    for (const Change& change : cache_->changes) {
        const std::vector<Value>* current = currentRow(change);
        if (change.kind == UpdateKind::ukDelete || !current)
            continue;
        std::vector<Value> params;
        const QString sql = writeStatement(conn, table, change, *current, params);
        if (!sql.isEmpty())
            conn->Describe(sql);
    }
}

int ClientDataSet::ApplyUpdates(int maxErrors) {
    CheckActive();
    CheckBrowseMode();
    if (cache_->changes.empty())
        return 0;
    Query* src = sourceOf(provider);
    Connection* conn = src->connection;
    if (!conn)
        dbError(QStringLiteral("Missing SQLConnection property"));
    QString table = updateTable();
    conn->EnsureConnected();
    bool own = !conn->InTransaction();
    if (own)
        conn->StartTransaction();

    int errors = 0;
    bool aborted = false;
    std::vector<size_t> applied;
    std::vector<std::pair<vcl::EDatabaseError, UpdateKind>> rejected;
    try {
        for (size_t i = 0; i < cache_->changes.size(); ++i) {
            if (aborted || (maxErrors >= 0 && errors > maxErrors))
                break;
            const Change& change = cache_->changes[i];
            std::optional<vcl::EDatabaseError> error;
            try {
                applyChange(conn, table, change);
            } catch (const vcl::EDatabaseError& e) {
                // A lost link (the connection dropped its attachment) is no
                // rejection of the change by the database: the apply ends
                // with it, and the change stays cached for the next apply.
                if (!conn->Connected())
                    throw;
                error = e;
            }
            if (!error) {
                applied.push_back(i);
                continue;
            }
            ++errors;
            rejected.emplace_back(*error, change.kind);
            ResolverResponse response = ResolverResponse::rrSkip;
            if (provider->OnUpdateError)
                provider->OnUpdateError(provider, this, *error, change.kind, response);
            if (response == ResolverResponse::rrAbort)
                aborted = true;
        }
    } catch (...) {
        if (own) {
            try {
                conn->Rollback();
            } catch (...) {
            }
        }
        throw;
    }

    bool commit = !aborted && (maxErrors < 0 || errors <= maxErrors);
    if (own) {
        if (commit) {
            try {
                conn->Commit();
            } catch (...) {
                try {
                    conn->Rollback();
                } catch (...) {
                }
                throw;
            }
        } else {
            conn->Rollback();
        }
    }
    if (commit) {
        // Written changes leave the cache; their rows already hold the new values.
        for (auto it = applied.rbegin(); it != applied.rend(); ++it)
            cache_->changes.erase(cache_->changes.begin() + std::ptrdiff_t(*it));
    }
    if (OnReconcileError)
        for (auto& [e, kind] : rejected)
            OnReconcileError(this, e, kind);
    return errors;
}

void ClientDataSet::CancelUpdates() {
    CheckActive();
    buffer_.clear();
    if (state_ != DataSetState::dsBrowse)
        setState(DataSetState::dsBrowse);
    auto& ch = cache_->changes;
    for (auto it = ch.rbegin(); it != ch.rend(); ++it) {
        auto pos = std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return rowId(r) == it->id; });
        switch (it->kind) {
        case UpdateKind::ukModify:
            if (pos != rows_.end())
                *pos = it->original;
            break;
        case UpdateKind::ukInsert:
            if (pos != rows_.end())
                rows_.erase(pos);
            break;
        case UpdateKind::ukDelete: {
            int at = std::clamp(it->position, 0, int(rows_.size()));
            rows_.insert(rows_.begin() + at, it->original);
            break;
        }
        }
    }
    ch.clear();
    settleCursor(cursor_);
    notify(DataEvent::RowsChanged);
}

void ClientDataSet::Refresh() {
    CheckActive();
    CheckBrowseMode();
    if (ChangeCount() > 0)
        dbError(QStringLiteral("Must apply updates before refreshing data"));
    int recNo = RecNo();
    Close();
    Open();
    if (recNo > 0 && !rows_.empty())
        SetRecNo(recNo);
}

} // namespace db
