#pragma once
// Data source: the link between a dataset and the controls that show it.
#include "db/dataset.h"
#include "vcl/component.h"

#include <functional>

namespace db {

class DataSource : public vcl::Component {
public:
    explicit DataSource(vcl::Component* owner = nullptr, QString name = {}) : vcl::Component(owner, std::move(name)) {}
    DataSet* dataSet = nullptr;
};

// Follows the dataset of a data source, as each control over one does: the
// handler hears the dataset's events until the link is pointed elsewhere or
// destroyed.
class DataLink {
public:
    explicit DataLink(std::function<void(DataEvent)> handler) : handler_(std::move(handler)) {}
    ~DataLink() { SetDataSource(nullptr); }
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    void SetDataSource(DataSource* source) {
        if (observed_ && observer_)
            observed_->Unsubscribe(observer_);
        observed_ = nullptr;
        observer_ = 0;
        source_ = source;
        if (source_ && source_->dataSet) {
            observed_ = source_->dataSet;
            observer_ = observed_->Subscribe([this](DataEvent e) { handler_(e); });
        }
    }
    DataSource* dataSource() const { return source_; }
    DataSet* dataSet() const { return source_ ? source_->dataSet : nullptr; }

private:
    std::function<void(DataEvent)> handler_;
    DataSource* source_ = nullptr;
    DataSet* observed_ = nullptr;
    int observer_ = 0;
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
