#pragma once
// Data source: the link between a dataset and the controls that show it.
//
// Each side tells the other when it goes: a data set that is destroyed
// leaves its data sources pointing at nothing, a data source that is
// destroyed (or pointed at another data set) tells its links, and a link that
// is destroyed leaves its data source. So controls, data sources and data
// sets may be freed in any order.
#include "db/dataset.h"
#include "vcl/component.h"

#include <functional>
#include <vector>

namespace db {

class DataLink;

class DataSource : public vcl::Component {
public:
    explicit DataSource(vcl::Component* owner = nullptr, QString name = {});
    ~DataSource() override;

    db::DataSet* dataSet() const { return dataSet_; }
    // Points the data source, and every control over it, at another data set.
    void SetDataSet(db::DataSet* dataSet);

private:
    friend class db::DataSet;
    friend class DataLink;
    void dataEvent(const DataChange& change);
    void dataSetDestroyed();
    void attach(DataLink* link);
    void detach(DataLink* link);

    db::DataSet* dataSet_ = nullptr;
    std::vector<DataLink*> links_;
};

// Follows the dataset of a data source, as each control over one does: the
// handler hears the dataset's events until the link is pointed elsewhere or
// destroyed, and DataSetChanged when the data source's data set changes or
// goes.
class DataLink {
public:
    explicit DataLink(std::function<void(const DataChange&)> handler) : handler_(std::move(handler)) {}
    ~DataLink();
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    void SetDataSource(DataSource* source);
    DataSource* dataSource() const { return source_; }
    DataSet* dataSet() const { return source_ ? source_->dataSet() : nullptr; }

private:
    friend class DataSource;
    std::function<void(const DataChange&)> handler_;
    DataSource* source_ = nullptr;
};

// Transaction component of the general database's connection. Statements
// run in the connection's own short transactions, so it carries only its
// links.
class Transaction : public vcl::Component {
public:
    explicit Transaction(vcl::Component* owner = nullptr, QString name = {}) : vcl::Component(owner, std::move(name)) {}
    Connection* defaultDatabase = nullptr;
};

} // namespace db
