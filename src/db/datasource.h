#pragma once
// Data source: the link between a dataset and the controls that show it.
#include "db/dataset.h"
#include "vcl/component.h"

namespace db {

class DataSource : public vcl::Component {
public:
    explicit DataSource(vcl::Component* owner = nullptr, QString name = {}) : vcl::Component(owner, std::move(name)) {}
    DataSet* dataSet = nullptr;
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
