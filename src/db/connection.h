#pragma once
// Database connections over the Firebird client's object API. Two kinds, as
// the system uses them: IBDatabase (path in DatabaseName, parameters
// user_name and password) and SQLConnection (path in the "Database"
// parameter). Attach with no connection character set, dialect 3; a '\' in
// the path becomes '/' at attach time; user name, password and path go as
// UTF-8. Unless an explicit transaction is open, selects share one read-only
// transaction of the connection and every other statement runs in a
// transaction of its own, committed at once (all read committed, waiting on
// locks, as long as LockTimeout allows). Statements are prepared once per
// connection and reused. Client errors become EDatabaseError with the
// client's formatted status text, its primary error code and its SQLSTATE.
#include "db/field.h"
#include "db/value.h"
#include "vcl/component.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

namespace Firebird {
class FbException;
}

namespace db {

// name=value list: names match without regard to case, setting a name
// replaces its line, an empty value removes it.
class Params {
public:
    void Set(const QString& name, const QString& value);
    QString Value(const QString& name) const;
    bool Has(const QString& name) const;
    QStringList Lines() const { return lines_; }
    void Clear() { lines_.clear(); }

private:
    int indexOf(const QString& name) const;
    QStringList lines_;
};

struct ColumnInfo {
    QString name;     // the column's alias as the statement returns it
    QString origin;   // the column's name in its table (empty for expressions)
    QString relation; // table it comes from, when it is a table column
    FieldType type = FieldType::ftUnknown;
    int size = 0;          // characters (text), scale (scaled numbers)
    bool required = false; // NOT NULL
    int bytes = 0;         // length of the stored form (2, 4 or 8 for a number)
    bool computed = false; // a COMPUTED BY column: read, never written
};

// What the database says of one of its tables or views.
struct RelationInfo {
    bool found = false;
    bool view = false;
    QStringList computed; // the COMPUTED BY columns, by their stored names
};

// The rows that a write changed, asked of the server only when read:
// asking costs a round trip, and most writes never look.
class RowCount {
public:
    virtual ~RowCount() = default;
    virtual int64_t Value() = 0;
};

// When a write's count of changed rows is asked of the server.
enum class CountRows { Now, WhenRead };

struct ResultSet {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Value>> rows;
    int64_t rowsAffected = -1;            // -1 for a select, or a count left for later
    std::shared_ptr<RowCount> laterCount; // a write's count, with CountRows::WhenRead
};

class Connection : public vcl::Component {
public:
    explicit Connection(vcl::Component* owner = nullptr, QString name = {});
    ~Connection() override;

    Params& GetParams() { return params_; }
    const Params& GetParams() const { return params_; }
    // The database path as the system built it.
    virtual QString DatabasePath() const = 0;

    void Open();  // connect; raises EDatabaseError
    void Close(); // disconnect; never raises
    bool Connected() const;
    // Connect-on-demand: datasets call this before they run a statement.
    void EnsureConnected();

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Locks the rows that a SELECT ... WITH LOCK reads, in a transaction of
    // their own that does not wait, kept until ReleaseLock or Close (or the
    // attachment's end, on the server). True when it locked at least one row;
    // false when another transaction holds one of them, or none matched.
    bool TryLock(const QString& selectWithLock);
    void ReleaseLock() noexcept;

    // How long a write waits for a row that another transaction holds before
    // it fails with a lock conflict; 0 waits as long as the row is held.
    std::chrono::seconds LockTimeout{0};

    // Settings of the client for the next attachment, in its configuration
    // file's syntax (for one, which providers may open the database).
    QString ClientConfig;

    // Prepares and runs one statement with positional parameters ('?').
    // fetch: read every row of a result set. count: when a write's count
    // of changed rows is asked.
    ResultSet Execute(const QString& sql, const std::vector<Value>& params = {}, bool fetch = true,
                      CountRows count = CountRows::Now);
    // Prepares a statement without running it and gives the columns it
    // would return: a text the server cannot take is refused here.
    std::vector<ColumnInfo> Describe(const QString& sql);
    // A table or view by its stored name, read once per attachment.
    const RelationInfo& Relation(const QString& storedName);

    // Tests count attachments.
    static int AttachCount();

protected:
    virtual QString userName() const = 0;
    virtual QString password() const = 0;

private:
    // Every failed client call of the connection ends here: the error that
    // the caller sees is made from the client's status.
    [[noreturn]] void clientError(const Firebird::FbException& e);

    struct Impl;
    std::unique_ptr<Impl> d;
    Params params_;
};

// General database: InterBase Express style.
class IBDatabase : public Connection {
public:
    using Connection::Connection;
    QString DatabaseName;
    QString DatabasePath() const override { return DatabaseName; }

protected:
    QString userName() const override { return GetParams().Value("user_name"); }
    QString password() const override { return GetParams().Value("password"); }
};

// Company databases: dbExpress style, path in the "Database" parameter.
class SQLConnection : public Connection {
public:
    explicit SQLConnection(vcl::Component* owner = nullptr, QString name = {});
    QString DatabasePath() const override { return GetParams().Value("Database"); }

protected:
    QString userName() const override { return GetParams().Value("User_Name"); }
    QString password() const override { return GetParams().Value("Password"); }
};

} // namespace db
