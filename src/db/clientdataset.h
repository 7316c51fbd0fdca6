#pragma once
// Dataset provider and client dataset with cached updates.
//
// Open: the provider runs its source's statement (the client's command text
// when the provider allows it) and hands every row over; the client keeps
// them after the source is closed and the connection dropped.
// Insert / Edit / Post / Delete / Cancel change the client's cache only.
// ApplyUpdates(maxErrors) writes the cache through the provider in a
// transaction of its own on the source's connection, one parameterised
// statement per change against the table that the source's statement names,
// every name quoted as the database stores it; rows are found by the values
// of all their non-blob columns as read, and a change that touches no row or
// more than one is rejected, but a deletion from a table takes exactly the
// row read (by its DB_KEY) even among identical rows. An insertion writes
// every column that was given a value, null included, and leaves the others
// to the table's defaults; computed columns are never written.
#include "db/dataset.h"
#include "vcl/exceptions.h"

#include <functional>

namespace db {

class ClientDataSet;

enum class UpdateKind { ukModify, ukInsert, ukDelete };
enum class ResolverResponse { rrSkip = 0, rrAbort = 1, rrMerge = 2, rrApply = 3, rrIgnore = 4 };
enum class DataAction { daFail = 0, daAbort = 1, daRetry = 2 };

class Provider : public vcl::Component {
public:
    explicit Provider(vcl::Component* owner = nullptr, QString name = {});
    Query* DataSet = nullptr;
    bool AllowCommandText = false;
    // Called for each change the database rejects during an apply. Response
    // starts as rrSkip; rrAbort writes no further change and rolls back.
    std::function<void(Provider* sender, ClientDataSet* dataSet, const vcl::EDatabaseError& e, UpdateKind kind,
                       ResolverResponse& response)>
        OnUpdateError;
};

class ClientDataSet : public DataSet {
public:
    explicit ClientDataSet(vcl::Component* owner = nullptr, QString name = {});

    Provider* provider = nullptr;
    QString ProviderName;
    QString CommandText;
    // Values of the command text's positional parameters ('?'), handed to
    // the provider's source with the text. They belong to the command text
    // of the moment: once it changes, it runs without them.
    void SetParams(std::vector<Value> values);

    // Runs the command text (or the source's statement) without rows.
    void Execute();

    bool CanModify() const override { return true; }
    void Insert() override;
    void Append() override;
    void Edit() override;
    void Post() override;
    void Cancel() override;
    void Delete() override;
    // Navigating away from an edited row posts it first.

    int ChangeCount() const;
    // Prepares at the database, without running them, the statements that
    // the cached insertions and modifications will run: a statement that the
    // database cannot take raises here, before anything is written.
    void PrepareUpdates();
    // Returns the number of rejected changes; raises nothing for them.
    int ApplyUpdates(int maxErrors);
    void CancelUpdates();
    // Reads the rows again and returns to the same row number; refused with
    // "Must apply updates before refreshing data" while changes are cached.
    void Refresh() override;

    // Edit, post and delete errors of the dataset-error family pass through
    // these; daAbort turns the error into EAbort, daFail lets it go on.
    using ErrorEvent = std::function<void(DataSet* dataSet, const vcl::EDatabaseError& e, DataAction& action)>;
    ErrorEvent OnEditError, OnPostError, OnDeleteError;
    // After an apply, once for each change that was rejected.
    std::function<void(ClientDataSet* dataSet, const vcl::EDatabaseError& e, UpdateKind kind)> OnReconcileError;

protected:
    ResultSet InternalOpen() override;
    void InternalClose() override;
    void CheckBrowseMode() override;
    void valueWritten(int column) override;

private:
    struct Change;
    struct Cache;
    std::shared_ptr<Cache> cache_;
    std::vector<Value> params_;
    QString paramsText_;
    std::vector<Value> commandParams() const;
    void checkOperation(const std::function<void()>& op, const ErrorEvent& event);
    QString updateTable() const;
    void applyChange(Connection* conn, const QString& table, const Change& change);
    const std::vector<Value>* currentRow(const Change& change) const;
    QStringList rowTerms(const std::vector<Value>& row, const QString& table, std::vector<Value>& params) const;
    QString writeStatement(Connection* conn, const QString& table, const Change& change,
                           const std::vector<Value>& current, std::vector<Value>& params);
    void deleteRowRead(Connection* conn, const QString& table, const Change& change);
    struct InsertPlan;
    const InsertPlan& insertPlan(Connection* conn, const QString& table, const std::vector<bool>& given);
};

} // namespace db
