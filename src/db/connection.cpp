#include "db/connection.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <firebird/Interface.h>

#include <atomic>
#include <cstring>

using namespace Firebird;

namespace db {

// ---------------------------------------------------------------- Params

int Params::indexOf(const QString& name) const
{
    for (int i = 0; i < lines_.size(); ++i) {
        const QString& l = lines_[i];
        int eq = l.indexOf('=');
        QString n = eq < 0 ? l : l.left(eq);
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void Params::Set(const QString& name, const QString& value)
{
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

QString Params::Value(const QString& name) const
{
    int i = indexOf(name);
    if (i < 0)
        return {};
    const QString& l = lines_[i];
    return l.mid(l.indexOf('=') + 1);
}

bool Params::Has(const QString& name) const
{
    return indexOf(name) >= 0;
}

// ---------------------------------------------------------------- client

namespace {

std::atomic<int> g_attachCount{0};

IMaster* master()
{
    static IMaster* m = fb_get_master_interface();
    return m;
}

// The client's own text for a status vector: every message of it, one per
// line, as its tools print them.
QString statusText(IStatus* st)
{
    char buf[4096];
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, st);
    QString s = vcl::FromAnsi(QByteArray(buf));
    while (s.endsWith('\n'))
        s.chop(1);
    return s;
}

[[noreturn]] void raise(const FbException& e)
{
    throw vcl::EDatabaseError(statusText(e.getStatus()));
}

// Status holder that raises FbException on error; one per call.
struct Status {
    Status() : st(master()->getStatus()), w(st) {}
    ~Status() { st->dispose(); }
    IStatus* st;
    ThrowStatusWrapper w;
    ThrowStatusWrapper* operator&() { return &w; }
};

template <typename T>
void releaseRef(T*& p)
{
    if (p) {
        p->release();
        p = nullptr;
    }
}

constexpr unsigned kSegment = 32000;

QByteArray readBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id)
{
    Status s;
    IBlob* blob = att->openBlob(&s, tra, &id, 0, nullptr);
    QByteArray out;
    char buf[kSegment];
    try {
        for (;;) {
            unsigned len = 0;
            int rc = blob->getSegment(&s, sizeof buf, buf, &len);
            if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
                out.append(buf, int(len));
            else
                break;
        }
        blob->close(&s);
    } catch (...) {
        blob->release();
        throw;
    }
    return out;
}

ISC_QUAD writeBlob(IAttachment* att, ITransaction* tra, const QByteArray& bytes)
{
    Status s;
    ISC_QUAD id{};
    IBlob* blob = att->createBlob(&s, tra, &id, 0, nullptr);
    try {
        for (qsizetype off = 0; off < bytes.size(); off += kSegment) {
            unsigned n = unsigned(std::min<qsizetype>(kSegment, bytes.size() - off));
            blob->putSegment(&s, n, bytes.constData() + off);
        }
        blob->close(&s);
    } catch (...) {
        blob->release();
        throw;
    }
    return id;
}

FieldType columnType(unsigned type, int subType, int scale)
{
    switch (type) {
    case SQL_VARYING: return FieldType::ftString;
    case SQL_TEXT: return FieldType::ftFixedChar;
    case SQL_SHORT: return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftSmallint;
    case SQL_LONG: return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftInteger;
    case SQL_INT64: return scale < 0 ? FieldType::ftFMTBcd : FieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FieldType::ftFloat;
    case SQL_TYPE_DATE: return FieldType::ftDate;
    case SQL_TYPE_TIME: return FieldType::ftTime;
    case SQL_TIMESTAMP: return FieldType::ftTimeStamp;
    case SQL_BLOB: return subType == 1 ? FieldType::ftMemo : FieldType::ftBlob;
    case SQL_BOOLEAN: return FieldType::ftBoolean;
    default: return FieldType::ftUnknown;
    }
}

// Bytes per character of the server's character sets that use more than one.
int bytesPerChar(unsigned charSet)
{
    switch (charSet & 0xFF) {
    case 3: return 3;  // UNICODE_FSS
    case 4: return 4;  // UTF8
    case 5: case 6: case 8: case 44: case 56: case 57: case 64: case 67: case 68: case 69:
        return 2;      // the two-byte Asian sets
    default: return 1;
    }
}

struct Column {
    unsigned type, offset, nullOffset, length;
    int scale;
};

std::vector<Column> layout(IMessageMetadata* meta)
{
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

template <typename T>
T get(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void put(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

Value readValue(IAttachment* att, ITransaction* tra, const Column& c, const unsigned char* buf)
{
    if (get<short>(buf + c.nullOffset))
        return {};
    const unsigned char* p = buf + c.offset;
    auto number = [&](int64_t v) { return c.scale < 0 ? Value::FromScaled(v, c.scale) : Value::FromInteger(v); };
    switch (c.type) {
    case SQL_VARYING:
        return Value::FromText(QByteArray(reinterpret_cast<const char*>(p) + 2, get<uint16_t>(p)));
    case SQL_TEXT:
        return Value::FromText(QByteArray(reinterpret_cast<const char*>(p), int(c.length)));
    case SQL_SHORT: return number(get<int16_t>(p));
    case SQL_LONG: return number(get<int32_t>(p));
    case SQL_INT64: return number(get<int64_t>(p));
    case SQL_FLOAT: return Value::FromDouble(get<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Value::FromDouble(get<double>(p));
    case SQL_TYPE_DATE: return Value::FromIscDate(get<int32_t>(p));
    case SQL_TYPE_TIME: return Value::FromIscTime(get<uint32_t>(p));
    case SQL_TIMESTAMP: return Value::FromIscTimestamp(get<int32_t>(p), get<uint32_t>(p + 4));
    case SQL_BLOB: return Value::FromBlob(readBlob(att, tra, get<ISC_QUAD>(p)));
    case SQL_BOOLEAN: return Value::FromBoolean(*p != 0);
    default: return {};
    }
}

} // namespace

// ---------------------------------------------------------------- Connection

struct Connection::Impl {
    IAttachment* att = nullptr;
    ITransaction* tra = nullptr; // explicit transaction, when one is open
};

Connection::Connection(vcl::Component* owner, QString name)
    : vcl::Component(owner, std::move(name)), d(std::make_unique<Impl>())
{
}

Connection::~Connection()
{
    Close();
}

int Connection::AttachCount()
{
    return g_attachCount.load();
}

bool Connection::Connected() const
{
    return d->att != nullptr;
}

void Connection::Open()
{
    if (d->att)
        return;
    QString path = DatabasePath();
    path.replace('\\', '/');
    IXpbBuilder* dpb = nullptr;
    try {
        Status s;
        IUtil* util = master()->getUtilInterface();
        dpb = util->getXpbBuilder(&s, IXpbBuilder::DPB, nullptr, 0);
        QByteArray user = vcl::ToAnsi(userName());
        QByteArray pass = vcl::ToAnsi(password());
        if (!user.isEmpty())
            dpb->insertString(&s, isc_dpb_user_name, user.constData());
        if (!pass.isEmpty())
            dpb->insertString(&s, isc_dpb_password, pass.constData());
        dpb->insertInt(&s, isc_dpb_sql_dialect, 3);
        IProvider* prov = master()->getDispatcher();
        try {
            d->att = prov->attachDatabase(&s, path.toUtf8().constData(), dpb->getBufferLength(&s),
                                          dpb->getBuffer(&s));
        } catch (...) {
            prov->release();
            throw;
        }
        prov->release();
        dpb->dispose();
        dpb = nullptr;
        ++g_attachCount;
    } catch (const FbException& e) {
        if (dpb)
            dpb->dispose();
        raise(e);
    }
}

void Connection::Close()
{
    if (d->tra) {
        try {
            Status s;
            d->tra->rollback(&s);
            d->tra = nullptr;
        } catch (const FbException&) {
            releaseRef(d->tra);
        }
    }
    if (d->att) {
        try {
            Status s;
            d->att->detach(&s);
            d->att = nullptr;
        } catch (const FbException&) {
            // A lost connection cannot detach; dropping it is all there is to do.
            releaseRef(d->att);
        }
    }
}

void Connection::EnsureConnected()
{
    if (!d->att)
        Open();
}

static ITransaction* startTra(IAttachment* att)
{
    Status s;
    IXpbBuilder* tpb = master()->getUtilInterface()->getXpbBuilder(&s, IXpbBuilder::TPB, nullptr, 0);
    try {
        tpb->insertTag(&s, isc_tpb_read_committed);
        tpb->insertTag(&s, isc_tpb_rec_version);
        tpb->insertTag(&s, isc_tpb_wait);
        tpb->insertTag(&s, isc_tpb_write);
        ITransaction* t = att->startTransaction(&s, tpb->getBufferLength(&s), tpb->getBuffer(&s));
        tpb->dispose();
        return t;
    } catch (...) {
        tpb->dispose();
        throw;
    }
}

static void notConnected()
{
    throw vcl::EDatabaseError(QStringLiteral("Database not connected"));
}

void Connection::StartTransaction()
{
    EnsureConnected();
    if (d->tra)
        throw vcl::EDatabaseError(QStringLiteral("Transaction is already active"));
    try {
        d->tra = startTra(d->att);
    } catch (const FbException& e) {
        raise(e);
    }
}

void Connection::Commit()
{
    if (!d->tra)
        return;
    try {
        Status s;
        d->tra->commit(&s);
        d->tra = nullptr;
    } catch (const FbException& e) {
        raise(e);
    }
}

void Connection::Rollback()
{
    if (!d->tra)
        return;
    try {
        Status s;
        d->tra->rollback(&s);
        d->tra = nullptr;
    } catch (const FbException& e) {
        QString msg = statusText(e.getStatus());
        releaseRef(d->tra);
        throw vcl::EDatabaseError(msg);
    }
}

bool Connection::InTransaction() const
{
    return d->tra != nullptr;
}

ResultSet Connection::Execute(const QString& sql, const std::vector<Value>& params, bool fetch)
{
    if (!d->att)
        notConnected();
    IAttachment* att = d->att;
    ITransaction* tra = d->tra;
    bool own = false;
    IStatement* stmt = nullptr;
    IMessageMetadata* inMeta = nullptr;
    IMessageMetadata* outMeta = nullptr;
    IResultSet* cursor = nullptr;
    ResultSet result;
    auto cleanup = [&] {
        if (cursor) {
            try { Status s; cursor->close(&s); cursor = nullptr; } catch (...) { releaseRef(cursor); }
        }
        releaseRef(inMeta);
        releaseRef(outMeta);
        if (stmt) {
            try { Status s; stmt->free(&s); stmt = nullptr; } catch (...) { releaseRef(stmt); }
        }
    };
    try {
        Status s;
        if (!tra) {
            tra = startTra(att);
            own = true;
        }
        QByteArray text = vcl::ToAnsi(sql);
        stmt = att->prepare(&s, tra, 0, text.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);

        // Input message typed from the values given; a null keeps the type
        // that the server described for its place.
        std::vector<unsigned char> inBuf;
        IMessageMetadata* described = stmt->getInputMetadata(&s);
        unsigned nIn = described->getCount(&s);
        if (nIn != params.size()) {
            described->release();
            throw vcl::EDatabaseError(QStringLiteral("Statement expects %1 parameters, %2 given")
                                          .arg(nIn).arg(params.size()));
        }
        if (nIn) {
            // The builder keeps a place's length when its type changes, so
            // every typed place gets its length too.
            IMetadataBuilder* b = described->getBuilder(&s);
            for (unsigned i = 0; i < nIn; ++i) {
                const Value& v = params[i];
                unsigned dt = described->getType(&s, i);
                bool blobPlace = dt == SQL_BLOB;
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
            described->release();
            described = nullptr;
            try {
                inMeta = b->getMetadata(&s);
            } catch (...) {
                b->release();
                throw;
            }
            b->release();
            inBuf.assign(inMeta->getMessageLength(&s), 0);
            std::vector<Column> cols = layout(inMeta);
            for (unsigned i = 0; i < nIn; ++i) {
                const Value& v = params[i];
                const Column& c = cols[i];
                unsigned char* p = inBuf.data() + c.offset;
                put<short>(inBuf.data() + c.nullOffset, v.isNull() ? -1 : 0);
                if (v.isNull())
                    continue;
                switch (c.type) {
                case SQL_INT64: put<int64_t>(p, v.integer()); break;
                case SQL_DOUBLE: put<double>(p, v.dbl()); break;
                case SQL_VARYING:
                    put<uint16_t>(p, uint16_t(v.bytes().size()));
                    std::memcpy(p + 2, v.bytes().constData(), size_t(v.bytes().size()));
                    break;
                case SQL_BLOB: put<ISC_QUAD>(p, writeBlob(att, tra, v.bytes())); break;
                case SQL_TYPE_DATE: put<int32_t>(p, v.iscDate()); break;
                case SQL_TYPE_TIME: put<uint32_t>(p, v.iscTime()); break;
                case SQL_TIMESTAMP:
                    put<int32_t>(p, v.iscDate());
                    put<uint32_t>(p + 4, v.iscTime());
                    break;
                case SQL_BOOLEAN: *p = v.integer() ? 1 : 0; break;
                default: break;
                }
            }
        } else {
            described->release();
        }

        // Columns of the result.
        outMeta = stmt->getOutputMetadata(&s);
        unsigned nOut = outMeta->getCount(&s);
        for (unsigned i = 0; i < nOut; ++i) {
            ColumnInfo ci;
            ci.name = vcl::FromAnsi(outMeta->getAlias(&s, i));
            ci.origin = vcl::FromAnsi(outMeta->getField(&s, i));
            ci.relation = vcl::FromAnsi(outMeta->getRelation(&s, i));
            unsigned t = outMeta->getType(&s, i);
            int scale = outMeta->getScale(&s, i);
            ci.type = columnType(t, outMeta->getSubType(&s, i), scale);
            if (t == SQL_VARYING || t == SQL_TEXT)
                ci.size = int(outMeta->getLength(&s, i)) / bytesPerChar(outMeta->getCharSet(&s, i));
            else if (ci.type == FieldType::ftFMTBcd)
                ci.size = -scale;
            ci.required = !outMeta->isNullable(&s, i);
            result.columns.push_back(ci);
        }

        std::vector<Column> outCols = layout(outMeta);
        std::vector<unsigned char> outBuf(nOut ? outMeta->getMessageLength(&s) : 0);
        unsigned type = stmt->getType(&s);
        bool select = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        auto takeRow = [&] {
            std::vector<Value> row;
            row.reserve(nOut + 1); // room for the tag a client dataset adds, without moving the row
            for (unsigned i = 0; i < nOut; ++i)
                row.push_back(readValue(att, tra, outCols[i], outBuf.data()));
            result.rows.push_back(std::move(row));
        };
        if (select) {
            cursor = stmt->openCursor(&s, tra, inMeta, inBuf.empty() ? nullptr : inBuf.data(), outMeta, 0);
            if (fetch) {
                while (cursor->fetchNext(&s, outBuf.data()) == IStatus::RESULT_OK)
                    takeRow();
            }
            cursor->close(&s);
            cursor = nullptr;
        } else {
            stmt->execute(&s, tra, inMeta, inBuf.empty() ? nullptr : inBuf.data(),
                          nOut ? outMeta : nullptr, nOut ? outBuf.data() : nullptr);
            if (nOut && fetch)
                takeRow();
        }
        result.rowsAffected = int64_t(stmt->getAffectedRecords(&s));
        cleanup();
        if (own) {
            tra->commit(&s);
            tra = nullptr;
        }
    } catch (const FbException& e) {
        QString msg = statusText(e.getStatus());
        cleanup();
        if (own && tra) {
            try { Status s; tra->rollback(&s); } catch (...) { tra->release(); }
        }
        throw vcl::EDatabaseError(msg);
    } catch (...) {
        cleanup();
        if (own && tra) {
            try { Status s; tra->rollback(&s); } catch (...) { tra->release(); }
        }
        throw;
    }
    return result;
}

// ---------------------------------------------------------------- SQLConnection

SQLConnection::SQLConnection(vcl::Component* owner, QString name) : Connection(owner, std::move(name))
{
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
