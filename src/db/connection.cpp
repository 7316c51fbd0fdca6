#include "db/connection.h"

#include "db/netfault.h"
#include "db/watchdog.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <firebird/Interface.h>

#include <QStringDecoder>
#include <netdb.h>
#include <netinet/in.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

using namespace Firebird;

namespace db {

// ---------------------------------------------------------------- Params

int Params::indexOf(const QString& name) const {
    for (int i = 0; i < lines_.size(); ++i) {
        const QString& l = lines_[i];
        int eq = l.indexOf('=');
        QString n = eq < 0 ? l : l.left(eq);
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void Params::Set(const QString& name, const QString& value) {
    int i = indexOf(name);
    if (value.isEmpty()) {
        if (i >= 0)
            lines_.removeAt(i);
        return;
    }
    QString line = name + '=' + value;
    if (i >= 0)
        lines_[i] = line;
    else
        lines_.append(line);
}

QString Params::Value(const QString& name) const {
    int i = indexOf(name);
    if (i < 0)
        return {};
    const QString& l = lines_[i];
    return l.mid(l.indexOf('=') + 1);
}

bool Params::Has(const QString& name) const { return indexOf(name) >= 0; }

// ---------------------------------------------------------------- client

namespace {

std::atomic<int> g_attachCount{0};

// The server's port when none is named (the service gds_db).
constexpr int kDefaultServerPort = 3050;

int portNamed(const QString& text) {
    if (text.isEmpty())
        return kDefaultServerPort;
    bool number = false;
    const int port = text.toInt(&number);
    if (number)
        return port;
    const servent* service = ::getservbyname(text.toLatin1().constData(), "tcp");
    return service ? ntohs(service->s_port) : kDefaultServerPort;
}

// The TCP port of the server that a database path names: "host:path",
// "host/port:path" (or a service's name in place of the port),
// "[ipv6]/port:path", "inet://host:port/path". A path without a host is
// opened by the engine itself or through the local server, on its port.
int serverPort(const QString& path) {
    for (const char* scheme : {"inet://", "inet4://", "inet6://"}) {
        if (!path.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            continue;
        const QString rest = path.mid(qsizetype(std::strlen(scheme)));
        const QString host = rest.left(rest.indexOf('/'));
        const qsizetype colon = host.lastIndexOf(':');
        if (colon < 0 || host.indexOf(']', colon) >= 0)
            return kDefaultServerPort;
        return portNamed(host.mid(colon + 1));
    }
    const qsizetype hostEnd = path.startsWith('[') ? path.indexOf(']') : 0;
    const qsizetype colon = path.indexOf(':', std::max<qsizetype>(hostEnd, 0));
    if (colon <= 0 || path.startsWith('/'))
        return kDefaultServerPort;
    const QString host = path.left(colon);
    const qsizetype slash = host.indexOf('/', std::max<qsizetype>(hostEnd, 0));
    return slash < 0 ? kDefaultServerPort : portNamed(host.mid(slash + 1));
}

IMaster* master() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

// Status holder that raises FbException on error; one per call.
struct Status {
    Status() : st(master()->getStatus()), w(st) {}
    ~Status() { st->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    IStatus* st;
    ThrowStatusWrapper w;
    ThrowStatusWrapper* operator&() { return &w; }
};

// How a client object is let go when nobody ended it: a cursor is closed,
// a statement freed, a transaction rolled back, an attachment detached; when
// that fails (a lost connection) the object is only released. Metadata and
// blobs are released.
void letGo(IResultSet* p) {
    try {
        Status s;
        p->close(&s);
    } catch (...) {
        p->release();
    }
}
void letGo(IStatement* p) {
    try {
        Status s;
        p->free(&s);
    } catch (...) {
        p->release();
    }
}
void letGo(ITransaction* p) {
    try {
        Status s;
        p->rollback(&s);
    } catch (...) {
        p->release();
    }
}
void letGo(IAttachment* p) {
    try {
        Status s;
        p->detach(&s);
    } catch (...) {
        p->release();
    }
}
void letGo(IReferenceCounted* p) { p->release(); }
void letGo(IDisposable* p) { p->dispose(); }

// Owns one client object and lets it go unless a call that ends it (close,
// free, commit, detach: each releases the object itself) succeeded and
// ended() said so.
template <typename T>
class Held {
public:
    Held() = default;
    explicit Held(T* p) : p_(p) {}
    ~Held() { reset(); }
    Held(Held&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Held& operator=(Held&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void ended() { p_ = nullptr; }
    // Lets go of the object without a word to the server.
    void drop() {
        if (p_)
            std::exchange(p_, nullptr)->release();
    }
    void reset() {
        if (p_)
            letGo(std::exchange(p_, nullptr));
    }

private:
    T* p_ = nullptr;
};

// A text of the status vector: names and paths come as UTF-8 (we send the
// path, user and password as UTF-8 and the server keeps its names in
// UTF-8); values of the data in columns of character set NONE come as the
// bytes stored, Windows-1252 text. Bytes that are not well-formed UTF-8
// are taken as the latter.
QString statusArgument(const QByteArray& bytes) {
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (!ascii) {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = utf8(bytes);
        if (!utf8.hasError())
            return text;
    }
    return vcl::FromAnsi(bytes);
}

// The client's own text for a status vector: every message of it, one per
// line, as its tools print them; each of its texts decoded on its own.
QString statusText(IStatus* st) {
    std::vector<QByteArray> texts;
    std::vector<intptr_t> vector;
    for (const intptr_t* v = st->getErrors(); *v != isc_arg_end;) {
        intptr_t kind = *v++;
        switch (kind) {
        case isc_arg_string:
        case isc_arg_interpreted:
        case isc_arg_sql_state:
            texts.push_back(statusArgument(QByteArray(reinterpret_cast<const char*>(*v++))).toUtf8());
            break;
        case isc_arg_cstring: {
            qsizetype len = qsizetype(*v++);
            texts.push_back(statusArgument(QByteArray(reinterpret_cast<const char*>(*v++), len)).toUtf8());
            kind = isc_arg_string;
            break;
        }
        default:
            vector.push_back(kind);
            vector.push_back(*v++);
            continue;
        }
        vector.push_back(kind);
        vector.push_back(reinterpret_cast<intptr_t>(texts.back().constData()));
    }
    vector.push_back(isc_arg_end);
    Status copy;
    copy.st->setErrors(vector.data());
    std::vector<char> buf(16384);
    master()->getUtilInterface()->formatStatus(buf.data(), unsigned(buf.size()), copy.st);
    QString s = QString::fromUtf8(buf.data());
    while (s.endsWith('\n'))
        s.chop(1);
    return s;
}

vcl::EDatabaseError databaseError(IStatus* st) {
    const intptr_t* v = st->getErrors();
    long code = v[0] == isc_arg_gds ? long(v[1]) : 0;
    char sqlState[6] = {};
    fb_sqlstate(sqlState, v);
    return vcl::EDatabaseError(statusText(st), code, QString::fromLatin1(sqlState));
}

constexpr unsigned kSegment = 32000;

QByteArray readBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id) {
    Status s;
    Held<IBlob> blob(att->openBlob(&s, tra, &id, 0, nullptr));
    QByteArray out;
    char buf[kSegment];
    for (;;) {
        unsigned len = 0;
        int rc = blob->getSegment(&s, sizeof buf, buf, &len);
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
            out.append(buf, int(len));
        else
            break;
    }
    blob->close(&s);
    blob.ended();
    return out;
}

ISC_QUAD writeBlob(IAttachment* att, ITransaction* tra, const QByteArray& bytes) {
    Status s;
    ISC_QUAD id{};
    Held<IBlob> blob(att->createBlob(&s, tra, &id, 0, nullptr));
    for (qsizetype off = 0; off < bytes.size(); off += kSegment) {
        unsigned n = unsigned(std::min<qsizetype>(kSegment, bytes.size() - off));
        blob->putSegment(&s, n, bytes.constData() + off);
    }
    blob->close(&s);
    blob.ended();
    return id;
}

FieldType columnType(unsigned type, int subType, int scale) {
    switch (type) {
    case SQL_VARYING:
        return FieldType::ftString;
    case SQL_TEXT:
        return FieldType::ftFixedChar;
    case SQL_SHORT:
        return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftSmallint;
    case SQL_LONG:
        return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftInteger;
    case SQL_INT64:
        return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FieldType::ftFloat;
    case SQL_TYPE_DATE:
        return FieldType::ftDate;
    case SQL_TYPE_TIME:
        return FieldType::ftTime;
    case SQL_TIMESTAMP:
        return FieldType::ftTimeStamp;
    case SQL_BLOB:
        return subType == 1 ? FieldType::ftMemo : FieldType::ftBlob;
    case SQL_BOOLEAN:
        return FieldType::ftBoolean;
    default:
        return FieldType::ftUnknown;
    }
}

// Bytes per character of the server's character sets that use more than one.
int bytesPerChar(unsigned charSet) {
    switch (charSet & 0xFF) {
    case 3:
        return 3; // UNICODE_FSS
    case 4:
        return 4; // UTF8
    case 5:
    case 6:
    case 8:
    case 44:
    case 56:
    case 57:
    case 64:
    case 67:
    case 68:
    case 69:
        return 2; // the two-byte Asian sets
    default:
        return 1;
    }
}

struct Column {
    unsigned type, offset, nullOffset, length;
    int scale;
};

std::vector<Column> layout(IMessageMetadata* meta) {
    Status s;
    unsigned n = meta->getCount(&s);
    std::vector<Column> cols(n);
    for (unsigned i = 0; i < n; ++i) {
        cols[i].type = meta->getType(&s, i);
        cols[i].offset = meta->getOffset(&s, i);
        cols[i].nullOffset = meta->getNullOffset(&s, i);
        cols[i].length = meta->getLength(&s, i);
        cols[i].scale = meta->getScale(&s, i);
    }
    return cols;
}

std::vector<ColumnInfo> describe(IMessageMetadata* meta) {
    Status s;
    unsigned n = meta->getCount(&s);
    std::vector<ColumnInfo> columns;
    columns.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        ColumnInfo ci;
        ci.name = vcl::FromAnsi(meta->getAlias(&s, i));
        ci.origin = vcl::FromAnsi(meta->getField(&s, i));
        ci.relation = vcl::FromAnsi(meta->getRelation(&s, i));
        unsigned t = meta->getType(&s, i);
        int scale = meta->getScale(&s, i);
        ci.type = columnType(t, meta->getSubType(&s, i), scale);
        if (t == SQL_VARYING || t == SQL_TEXT)
            ci.size = int(meta->getLength(&s, i)) / bytesPerChar(meta->getCharSet(&s, i));
        else if (ci.type == FieldType::ftFMTBcd)
            ci.size = -scale;
        ci.required = !meta->isNullable(&s, i);
        ci.bytes = int(meta->getLength(&s, i));
        columns.push_back(ci);
    }
    return columns;
}

template <typename T>
T get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void put(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

Value readValue(IAttachment* att, ITransaction* tra, const Column& c, const unsigned char* buf) {
    if (get<short>(buf + c.nullOffset))
        return {};
    const unsigned char* p = buf + c.offset;
    auto number = [&](int64_t v) { return c.scale < 0 ? Value::FromScaled(v, c.scale) : Value::FromInteger(v); };
    switch (c.type) {
    case SQL_VARYING:
        return Value::FromText(QByteArray(reinterpret_cast<const char*>(p) + 2, get<uint16_t>(p)));
    case SQL_TEXT:
        return Value::FromText(QByteArray(reinterpret_cast<const char*>(p), int(c.length)));
    case SQL_SHORT:
        return number(get<int16_t>(p));
    case SQL_LONG:
        return number(get<int32_t>(p));
    case SQL_INT64:
        return number(get<int64_t>(p));
    case SQL_FLOAT:
        return Value::FromDouble(get<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return Value::FromDouble(get<double>(p));
    case SQL_TYPE_DATE:
        return Value::FromIscDate(get<int32_t>(p));
    case SQL_TYPE_TIME:
        return Value::FromIscTime(get<uint32_t>(p));
    case SQL_TIMESTAMP:
        return Value::FromIscTimestamp(get<int32_t>(p), get<uint32_t>(p + 4));
    case SQL_BLOB:
        return Value::FromBlob(readBlob(att, tra, get<ISC_QUAD>(p)));
    case SQL_BOOLEAN:
        return Value::FromBoolean(*p != 0);
    default:
        return {};
    }
}

// Input metadata typed from the values given; a null keeps the type that
// the server described for its place.
Held<IMessageMetadata> inputMetadata(IMessageMetadata* described, const std::vector<Value>& params) {
    Status s;
    // The builder keeps a place's length when its type changes, so every
    // typed place gets its length too.
    Held<IMetadataBuilder> b(described->getBuilder(&s));
    for (unsigned i = 0; i < params.size(); ++i) {
        const Value& v = params[i];
        bool blobPlace = described->getType(&s, i) == SQL_BLOB;
        switch (v.kind()) {
        case Value::Kind::Null:
            break;
        case Value::Kind::Integer:
            b->setType(&s, i, SQL_INT64);
            b->setLength(&s, i, 8);
            b->setScale(&s, i, 0);
            break;
        case Value::Kind::Scaled:
            b->setType(&s, i, SQL_INT64);
            b->setLength(&s, i, 8);
            b->setScale(&s, i, v.scale());
            break;
        case Value::Kind::Double:
            b->setType(&s, i, SQL_DOUBLE);
            b->setLength(&s, i, 8);
            break;
        case Value::Kind::Text:
        case Value::Kind::Blob:
            if (blobPlace || v.bytes().size() > 32765) {
                b->setType(&s, i, SQL_BLOB);
                b->setLength(&s, i, 8);
                if (!blobPlace)
                    b->setSubType(&s, i, v.kind() == Value::Kind::Text ? 1 : 0);
            } else {
                b->setType(&s, i, SQL_VARYING);
                b->setLength(&s, i, unsigned(std::max<qsizetype>(1, v.bytes().size())));
                b->setCharSet(&s, i, 0);
            }
            break;
        case Value::Kind::Date:
            b->setType(&s, i, SQL_TYPE_DATE);
            b->setLength(&s, i, 4);
            break;
        case Value::Kind::Time:
            b->setType(&s, i, SQL_TYPE_TIME);
            b->setLength(&s, i, 4);
            break;
        case Value::Kind::Timestamp:
            b->setType(&s, i, SQL_TIMESTAMP);
            b->setLength(&s, i, 8);
            break;
        case Value::Kind::Boolean:
            b->setType(&s, i, SQL_BOOLEAN);
            b->setLength(&s, i, 1);
            break;
        }
    }
    return Held<IMessageMetadata>(b->getMetadata(&s));
}

// The input message of the values; text goes with its length, as bytes.
std::vector<unsigned char> inputMessage(IAttachment* att, ITransaction* tra, IMessageMetadata* meta,
                                        const std::vector<Column>& cols, const std::vector<Value>& params) {
    Status s;
    std::vector<unsigned char> buf(meta->getMessageLength(&s), 0);
    for (size_t i = 0; i < params.size(); ++i) {
        const Value& v = params[i];
        const Column& c = cols[i];
        unsigned char* p = buf.data() + c.offset;
        put<short>(buf.data() + c.nullOffset, v.isNull() ? -1 : 0);
        if (v.isNull())
            continue;
        switch (c.type) {
        case SQL_INT64:
            put<int64_t>(p, v.integer());
            break;
        case SQL_DOUBLE:
            put<double>(p, v.dbl());
            break;
        case SQL_VARYING:
            put<uint16_t>(p, uint16_t(v.bytes().size()));
            std::memcpy(p + 2, v.bytes().constData(), size_t(v.bytes().size()));
            break;
        case SQL_BLOB:
            put<ISC_QUAD>(p, writeBlob(att, tra, v.bytes()));
            break;
        case SQL_TYPE_DATE:
            put<int32_t>(p, v.iscDate());
            break;
        case SQL_TYPE_TIME:
            put<uint32_t>(p, v.iscTime());
            break;
        case SQL_TIMESTAMP:
            put<int32_t>(p, v.iscDate());
            put<uint32_t>(p + 4, v.iscTime());
            break;
        case SQL_BOOLEAN:
            *p = v.integer() ? 1 : 0;
            break;
        default:
            break;
        }
    }
    return buf;
}

// ReadWriteNoWait meets a locked row with a lock conflict at once.
enum class Access { ReadOnly, ReadWrite, ReadWriteNoWait };

// Read committed (the newest committed version). A transfer starts two
// transactions per event: their parameter blocks are constants, not built
// anew each time.
// A write transaction with a lock timeout waits that long for a row that
// another transaction holds, then fails with a lock conflict.
Held<ITransaction> startTransaction(IAttachment* att, Access access,
                                    std::chrono::seconds lockTimeout = std::chrono::seconds{0}) {
    static const unsigned char blocks[][5] = {
        {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait, isc_tpb_read},
        {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait, isc_tpb_write},
        {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_write},
    };
    const unsigned char* tpb = blocks[static_cast<int>(access)];
    Status s;
    if (access != Access::ReadWrite || lockTimeout.count() <= 0)
        return Held<ITransaction>(att->startTransaction(&s, sizeof blocks[0], tpb));
    const uint32_t seconds = uint32_t(std::min<int64_t>(lockTimeout.count(), 0x7fffffff));
    unsigned char timed[sizeof blocks[0] + 6];
    std::memcpy(timed, tpb, sizeof blocks[0]);
    unsigned char* p = timed + sizeof blocks[0];
    *p++ = isc_tpb_lock_timeout;
    *p++ = 4;
    for (int shift = 0; shift < 32; shift += 8)
        *p++ = static_cast<unsigned char>(seconds >> shift);
    return Held<ITransaction>(att->startTransaction(&s, sizeof timed, timed));
}

// The count of a write's changed rows, asked of its statement when read;
// or before the statement runs again or is freed, while someone may still
// read it, so that it is always the count of that run.
class StatementRowCount : public RowCount {
public:
    StatementRowCount(IAttachment* att, IStatement* statement) : att_(att), statement_(statement) {}

    int64_t Value() override {
        if (!value_ && statement_) {
            CallWatch watch(att_);
            try {
                Status s;
                value_ = int64_t(statement_->getAffectedRecords(&s));
            } catch (const FbException& e) {
                throw databaseError(e.getStatus());
            }
            statement_ = nullptr;
        }
        return value_.value_or(-1);
    }

    // The statement is to run again or to go: the count is asked now.
    void Settle() noexcept {
        try {
            Value();
        } catch (const vcl::Exception&) {
            // The link failed; what the statement does next reports it.
        }
        statement_ = nullptr;
    }

    // The attachment is gone: there is no one left to ask.
    void Lose() noexcept { statement_ = nullptr; }

private:
    IAttachment* att_;
    IStatement* statement_;
    std::optional<int64_t> value_;
};

// A statement as prepared, with what its runs need of it.
struct Prepared {
    Held<IStatement> statement;
    Held<IMessageMetadata> input; // as the server described it
    Held<IMessageMetadata> output;
    std::vector<ColumnInfo> columns;
    std::vector<Column> outColumns;
    unsigned outLength = 0;
    bool select = false;                         // runs as a cursor
    bool readOnly = false;                       // a plain select: the shared read-only transaction serves
    std::weak_ptr<StatementRowCount> laterCount; // of the last run, while someone holds it
    // The input layout typed from the last run's values, kept while the
    // values keep their kinds, scales and text lengths.
    std::vector<uint64_t> inputShape;
    Held<IMessageMetadata> typedInput;
    std::vector<Column> typedColumns;

    IMessageMetadata* inputFor(const std::vector<Value>& params) {
        Status s;
        std::vector<uint64_t> shape;
        shape.reserve(params.size());
        for (unsigned i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            // A text's length types its place, unless the place is a blob.
            const bool text = v.kind() == Value::Kind::Text || v.kind() == Value::Kind::Blob;
            const bool sized = text && input->getType(&s, i) != SQL_BLOB;
            shape.push_back(uint64_t(v.kind()) | uint64_t(uint8_t(v.scale())) << 8 |
                            uint64_t(sized ? v.bytesView().size() : 0) << 16);
        }
        if (!typedInput || shape != inputShape) {
            typedInput = inputMetadata(input.get(), params);
            typedColumns = layout(typedInput.get());
            inputShape = std::move(shape);
        }
        return typedInput.get();
    }

    void settleCount() noexcept {
        if (auto c = laterCount.lock())
            c->Settle();
        laterCount.reset();
    }
    void loseCount() noexcept {
        if (auto c = laterCount.lock())
            c->Lose();
        laterCount.reset();
    }
};

// Prepared statements of one connection by their text, the least recently
// used one freed when the cache is full.
class StatementCache {
public:
    static constexpr size_t kCapacity = 64;

    Prepared* find(const QByteArray& text) {
        auto it = index_.find(text);
        if (it == index_.end())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return entries_.front().second.get();
    }
    Prepared* add(const QByteArray& text, std::unique_ptr<Prepared> p) {
        if (entries_.size() >= kCapacity) {
            entries_.back().second->settleCount();
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(text, std::move(p));
        index_[text] = entries_.begin();
        return entries_.front().second.get();
    }
    void remove(const QByteArray& text) {
        auto it = index_.find(text);
        if (it == index_.end())
            return;
        it->second->second->settleCount();
        entries_.erase(it->second);
        index_.erase(it);
    }
    void clear() {
        for (auto& e : entries_)
            e.second->settleCount();
        index_.clear();
        entries_.clear();
    }
    // Lets go of every statement without a word to the server (its
    // attachment is gone).
    void drop() {
        for (auto& e : entries_) {
            e.second->loseCount();
            e.second->statement.drop();
        }
        clear();
    }

private:
    using Entry = std::pair<QByteArray, std::unique_ptr<Prepared>>;
    std::list<Entry> entries_;
    std::unordered_map<QByteArray, std::list<Entry>::iterator> index_;
};

} // namespace

// ---------------------------------------------------------------- Connection

struct Connection::Impl {
    Held<IAttachment> att;
    Held<ITransaction> tra;     // explicit transaction, when one is open
    Held<ITransaction> reads;   // the read-only transaction that selects share
    Held<ITransaction> lockTra; // holds the rows of TryLock
    StatementCache statements;
    std::map<QString, RelationInfo> relations;

    ITransaction* readTransaction() {
        if (!reads)
            reads = startTransaction(att.get(), Access::ReadOnly);
        return reads.get();
    }

    Prepared* prepare(const QByteArray& text, ITransaction* tra) {
        if (Prepared* p = statements.find(text))
            return p;
        Status s;
        auto p = std::make_unique<Prepared>();
        p->statement = Held<IStatement>(
            att->prepare(&s, tra, unsigned(text.size()), text.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
        unsigned type = p->statement->getType(&s);
        p->select = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        p->readOnly = type == isc_info_sql_stmt_select;
        p->input = Held<IMessageMetadata>(p->statement->getInputMetadata(&s));
        p->output = Held<IMessageMetadata>(p->statement->getOutputMetadata(&s));
        p->columns = describe(p->output.get());
        p->outColumns = layout(p->output.get());
        p->outLength = p->columns.empty() ? 0 : p->output->getMessageLength(&s);
        return statements.add(text, std::move(p));
    }
};

Connection::Connection(vcl::Component* owner, QString name)
    : vcl::Component(owner, std::move(name)), d(std::make_unique<Impl>()) {}

Connection::~Connection() { Close(); }

int Connection::AttachCount() { return g_attachCount.load(); }

bool Connection::Connected() const { return bool(d->att); }

void Connection::clientError(const FbException& e) {
    vcl::EDatabaseError error = databaseError(e.getStatus());
    // A lost link cannot serve another call: drop the attachment so that
    // the next use reconnects.
    if (IsNetworkError(e.getStatus()->getErrors()))
        Close();
    throw error;
}

void Connection::Open() {
    if (d->att)
        return;
    QString path = DatabasePath();
    path.replace('\\', '/');
    try {
        Status s;
        Held<IXpbBuilder> dpb(master()->getUtilInterface()->getXpbBuilder(&s, IXpbBuilder::DPB, nullptr, 0));
        // Names, password and path as UTF-8, each with its length: the
        // client would otherwise convert them from the system's character
        // set, and a zero byte would cut them.
        dpb->insertTag(&s, isc_dpb_utf8_filename);
        QByteArray user = userName().toUtf8();
        QByteArray pass = password().toUtf8();
        if (!user.isEmpty())
            dpb->insertBytes(&s, isc_dpb_user_name, user.constData(), unsigned(user.size()));
        if (!pass.isEmpty())
            dpb->insertBytes(&s, isc_dpb_password, pass.constData(), unsigned(pass.size()));
        dpb->insertInt(&s, isc_dpb_sql_dialect, 3);
        dpb->insertInt(&s, isc_dpb_connect_timeout, ConnectTimeoutSeconds());
        if (!ClientConfig.isEmpty()) {
            QByteArray config = ClientConfig.toUtf8();
            dpb->insertBytes(&s, isc_dpb_config, config.constData(), unsigned(config.size()));
        }
        Held<IProvider> provider(master()->getDispatcher());
        ConnectWatch watch(serverPort(path));
        d->att = Held<IAttachment>(
            provider->attachDatabase(&s, path.toUtf8().constData(), dpb->getBufferLength(&s), dpb->getBuffer(&s)));
        ++g_attachCount;
    } catch (const FbException& e) {
        clientError(e);
    }
}

void Connection::Close() {
    CallWatch watch(d->att.get());
    ReleaseLock();
    d->statements.clear();
    d->relations.clear();
    d->tra.reset();
    if (d->reads) {
        try {
            Status s;
            d->reads->commit(&s);
            d->reads.ended();
        } catch (const FbException&) {
            d->reads.drop();
        }
    }
    // A lost connection cannot detach; dropping it is all there is to do.
    d->att.reset();
}

void Connection::EnsureConnected() {
    if (!d->att)
        Open();
}

static void notConnected() { throw vcl::EDatabaseError(QStringLiteral("Database not connected")); }

void Connection::StartTransaction() {
    EnsureConnected();
    if (d->tra)
        throw vcl::EDatabaseError(QStringLiteral("Transaction is already active"));
    CallWatch watch(d->att.get());
    try {
        d->tra = startTransaction(d->att.get(), Access::ReadWrite, LockTimeout);
    } catch (const FbException& e) {
        clientError(e);
    }
}

void Connection::Commit() {
    if (!d->tra)
        return;
    CallWatch watch(d->att.get());
    try {
        Status s;
        d->tra->commit(&s);
        d->tra.ended();
    } catch (const FbException& e) {
        clientError(e);
    }
}

void Connection::Rollback() {
    if (!d->tra)
        return;
    CallWatch watch(d->att.get());
    try {
        Status s;
        d->tra->rollback(&s);
        d->tra.ended();
    } catch (const FbException& e) {
        // The transaction is over for us either way.
        Held<ITransaction> failed = std::move(d->tra);
        failed.drop();
        clientError(e);
    }
}

bool Connection::InTransaction() const { return bool(d->tra); }

ResultSet Connection::Execute(const QString& sql, const std::vector<Value>& params, bool fetch, CountRows count) {
    if (!d->att)
        notConnected();
    IAttachment* att = d->att.get();
    CallWatch watch(att);
    const QByteArray text = vcl::ToAnsi(sql);
    ResultSet result;
    try {
        Status s;
        Prepared* p = d->prepare(text, d->tra ? d->tra.get() : d->readTransaction());
        unsigned expected = p->input->getCount(&s);
        if (expected != params.size())
            throw vcl::EDatabaseError(
                QStringLiteral("Statement expects %1 parameters, %2 given").arg(expected).arg(params.size()));

        // Outside an explicit transaction a select reads in the shared
        // read-only one, and anything else writes in one of its own that
        // commits at once.
        Held<ITransaction> own;
        ITransaction* tra = d->tra.get();
        if (!tra) {
            if (p->readOnly) {
                tra = d->readTransaction();
            } else {
                own = startTransaction(att, Access::ReadWrite, LockTimeout);
                tra = own.get();
            }
        }

        IMessageMetadata* inMeta = nullptr;
        std::vector<unsigned char> inBuf;
        if (!params.empty()) {
            inMeta = p->inputFor(params);
            inBuf = inputMessage(att, tra, inMeta, p->typedColumns, params);
        }

        result.columns = p->columns;
        IMessageMetadata* outMeta = p->columns.empty() ? nullptr : p->output.get();
        std::vector<unsigned char> outBuf(p->outLength);
        auto takeRow = [&] {
            std::vector<Value> row;
            row.reserve(p->outColumns.size() + 1); // room for a client dataset's row tag
            for (const Column& c : p->outColumns)
                row.push_back(readValue(att, tra, c, outBuf.data()));
            result.rows.push_back(std::move(row));
        };
        if (p->select) {
            Held<IResultSet> cursor(
                p->statement->openCursor(&s, tra, inMeta, inBuf.empty() ? nullptr : inBuf.data(), outMeta, 0));
            if (fetch) {
                while (cursor->fetchNext(&s, outBuf.data()) == IStatus::RESULT_OK)
                    takeRow();
            }
            cursor->close(&s);
            cursor.ended();
        } else {
            p->settleCount();
            p->statement->execute(&s, tra, inMeta, inBuf.empty() ? nullptr : inBuf.data(), outMeta,
                                  outMeta ? outBuf.data() : nullptr);
            if (outMeta && fetch)
                takeRow();
            if (count == CountRows::Now) {
                result.rowsAffected = int64_t(p->statement->getAffectedRecords(&s));
            } else {
                auto later = std::make_shared<StatementRowCount>(att, p->statement.get());
                p->laterCount = later;
                result.laterCount = std::move(later);
            }
        }
        if (own) {
            own->commit(&s);
            own.ended();
        }
    } catch (const FbException& e) {
        // A statement that failed is prepared anew next time: what it
        // stands on may have changed.
        d->statements.remove(text);
        clientError(e);
    }
    return result;
}

std::vector<ColumnInfo> Connection::Describe(const QString& sql) {
    EnsureConnected();
    CallWatch watch(d->att.get());
    const QByteArray text = vcl::ToAnsi(sql);
    try {
        return d->prepare(text, d->tra ? d->tra.get() : d->readTransaction())->columns;
    } catch (const FbException& e) {
        d->statements.remove(text);
        clientError(e);
    }
}

const RelationInfo& Connection::Relation(const QString& storedName) {
    EnsureConnected();
    if (auto it = d->relations.find(storedName); it != d->relations.end())
        return it->second;
    const ResultSet rs =
        Execute(QStringLiteral(
                    "select r.RDB$VIEW_BLR is not null, trim(f.RDB$FIELD_NAME), s.RDB$COMPUTED_BLR is not null "
                    "from RDB$RELATIONS r left join RDB$RELATION_FIELDS f on f.RDB$RELATION_NAME = r.RDB$RELATION_NAME "
                    "left join RDB$FIELDS s on s.RDB$FIELD_NAME = f.RDB$FIELD_SOURCE where r.RDB$RELATION_NAME = ?"),
                {Value::FromString(storedName)});
    RelationInfo info;
    for (const auto& row : rs.rows) {
        info.found = true;
        info.view = row[0].integer() != 0;
        if (!row[2].isNull() && row[2].integer() != 0)
            info.computed << row[1].toString();
    }
    return d->relations.emplace(storedName, std::move(info)).first->second;
}

// ---------------------------------------------------------------- row locks

namespace {

// Another transaction holds the row (or changed it since): what a
// transaction that does not wait is told.
bool heldByAnother(IStatus* st) {
    const intptr_t* v = st->getErrors();
    while (v && v[0] != isc_arg_end) {
        if (v[0] == isc_arg_gds && (v[1] == isc_lock_conflict || v[1] == isc_update_conflict))
            return true;
        v += v[0] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

} // namespace

bool Connection::TryLock(const QString& selectWithLock) {
    EnsureConnected();
    ReleaseLock();
    CallWatch watch(d->att.get());
    const QByteArray text = vcl::ToAnsi(selectWithLock);
    try {
        Status s;
        Held<ITransaction> tra = startTransaction(d->att.get(), Access::ReadWriteNoWait);
        int locked = 0;
        {
            Held<IResultSet> cursor(d->att->openCursor(&s, tra.get(), unsigned(text.size()), text.constData(), 3,
                                                       nullptr, nullptr, nullptr, nullptr, 0));
            Held<IMessageMetadata> meta(cursor->getMetadata(&s));
            std::vector<unsigned char> row(meta->getMessageLength(&s));
            // Each row is locked as it is fetched.
            while (cursor->fetchNext(&s, row.data()) == IStatus::RESULT_OK)
                ++locked;
            cursor->close(&s);
            cursor.ended();
        }
        if (locked == 0)
            return false; // the transaction rolls back as it goes
        d->lockTra = std::move(tra);
        return true;
    } catch (const FbException& e) {
        if (heldByAnother(e.getStatus()))
            return false;
        clientError(e);
    }
}

void Connection::ReleaseLock() noexcept { d->lockTra.reset(); }

// ---------------------------------------------------------------- SQLConnection

SQLConnection::SQLConnection(vcl::Component* owner, QString name) : Connection(owner, std::move(name)) {
    // The driver's parameter list as the connection component fills it;
    // the empty ones are absent, an empty value removing its line.
    Params& p = GetParams();
    p.Set("BlobSize", "-1");
    p.Set("CommitRetain", "False");
    p.Set("Database", "");
    p.Set("ErrorResourceFile", "");
    p.Set("LocaleCode", "0000");
    p.Set("Password", "");
    p.Set("RoleName", "RoleName");
    p.Set("ServerCharSet", "");
    p.Set("SQLDialect", "3");
    p.Set("Interbase TransIsolation", "ReadCommited");
    p.Set("User_Name", "");
    p.Set("WaitOnLocks", "True");
    p.Set("Trim Char", "False");
}

} // namespace db
