#include "db/datasource.h"

#include <algorithm>

namespace db {

DataSource::DataSource(vcl::Component* owner, QString name) : vcl::Component(owner, std::move(name)) {}

DataSource::~DataSource() {
    SetDataSet(nullptr);
    // The links now follow no data source; they have already heard that the
    // data set is gone.
    for (DataLink* link : links_)
        link->source_ = nullptr;
}

void DataSource::SetDataSet(db::DataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    if (dataSet_)
        std::erase(dataSet_->sources_, this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->sources_.push_back(this);
    dataEvent({DataEvent::DataSetChanged});
}

void DataSource::dataSetDestroyed() {
    dataSet_ = nullptr;
    dataEvent({DataEvent::DataSetChanged});
}

void DataSource::dataEvent(const DataChange& change) {
    // A handler may point its control elsewhere while the event travels.
    const std::vector<DataLink*> links = links_;
    for (DataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end() && link->handler_)
            link->handler_(change);
}

void DataSource::attach(DataLink* link) { links_.push_back(link); }

void DataSource::detach(DataLink* link) { std::erase(links_, link); }

DataLink::~DataLink() {
    if (source_)
        source_->detach(this);
}

void DataLink::SetDataSource(DataSource* source) {
    if (source == source_)
        return;
    if (source_)
        source_->detach(this);
    source_ = source;
    if (source_)
        source_->attach(this);
}

} // namespace db
