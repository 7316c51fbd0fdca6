// Bare-client baseline for the transfer benchmark: the same run as the
// tool's command-line start (last sending, purge, destination list, and per
// destination company its lookups, connection, batch, lock-date read and
// events), written straight on the Firebird client's object API as a careful
// program would: every statement prepared once per attachment with
// parameters, reads in one read-only read-committed transaction per
// attachment, and each write committed on its own as the tool commits it.
//
//   envioyux-baseline SERVER USER PASSWORD COMPANY
//
// SERVER is the server text the tool takes ("host:/site"). Prints the CPU
// seconds it used on stderr.
#include <firebird/Interface.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Firebird;

namespace {

// The process's one master interface, taken during static initialization; every status, builder,
// provider and utility call below goes through it.
IMaster* master = fb_get_master_interface();

// Holds one status for a sequence of calls. The overloaded unary & makes `&s` hand the API a
// ThrowStatusWrapper, so any failed call throws FbException instead of returning a code each
// caller would have to check. The destructor disposes the status.
struct Status {
    Status() : st(master->getStatus()), w(st) {}
    ~Status() { st->dispose(); }
    IStatus* st;
    ThrowStatusWrapper w;
    ThrowStatusWrapper* operator&() { return &w; }
};

// Turns backslashes into slashes, so the destination path that main builds with "\\datos\\"
// reaches attachDatabase in the same slash form as the source path.
std::string pathOf(std::string p) {
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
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

// A parameter value: text, integer, date or time.
struct Param {
    // kind decides how inputs() encodes the value. Date and Time keep packed decimal digits in
    // number (YYYYMMDD, HHMMSS), and text stays unused for them.
    enum { Text, Int, Date, Time } kind;
    std::string text;
    int64_t number = 0;
};
Param text(std::string s) { return {Param::Text, std::move(s), 0}; }
Param integer(int64_t v) { return {Param::Int, {}, v}; }

// One fetched row: the message buffer as the server wrote it, with the text
// of its blobs read out.
struct Row {
    // A copy of the whole output message, so values and null flags are read at the output
    // metadata's offsets.
    std::vector<unsigned char> buf;
    // Keyed by column index and filled only for non-null blob columns. execute() writes these
    // texts as new blobs when it copies the row.
    std::map<unsigned, std::string> blobs;
};

class Db;

// A statement prepared once; its messages follow the server's description.
class Statement {
public:
    Statement(Db& db, const std::string& sql);
    ~Statement();
    std::vector<Row> fetch(const std::vector<Param>& params);
    void execute(const std::vector<Param>& params, const Row* copyFrom = nullptr, IMessageMetadata* fromMeta = nullptr);
    IMessageMetadata* out() const { return out_; }
    std::string textAt(const Row& row, unsigned col) const;
    int64_t intAt(const Row& row, unsigned col) const;
    bool nullAt(const Row& row, unsigned col) const;

private:
    std::vector<unsigned char> inputs(const std::vector<Param>& params);
    Db& db_;
    IStatement* stmt_ = nullptr;
    IMessageMetadata* in_ = nullptr;
    IMessageMetadata* out_ = nullptr;
};

class Db {
public:
    // The DPB names a user and a password only when they are non-empty, and always asks for SQL
    // dialect 3.
    Db(const std::string& path, const std::string& user, const std::string& password) {
        Status s;
        IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&s, IXpbBuilder::DPB, nullptr, 0);
        if (!user.empty())
            dpb->insertString(&s, isc_dpb_user_name, user.c_str());
        if (!password.empty())
            dpb->insertString(&s, isc_dpb_password, password.c_str());
        dpb->insertInt(&s, isc_dpb_sql_dialect, 3);
        IProvider* prov = master->getDispatcher();
        att = prov->attachDatabase(&s, pathOf(path).c_str(), dpb->getBufferLength(&s), dpb->getBuffer(&s));
        prov->release();
        dpb->dispose();
    }
    // The statements are cleared first because each Statement frees its IStatement, which needs
    // the attachment still attached. Then the read transaction, if one was started, is committed.
    ~Db() {
        statements_.clear();
        Status s;
        if (read_)
            read_->commit(&s);
        att->detach(&s);
    }

    // Caches one Statement per exact SQL text, so repeated reads and writes reuse the prepare and
    // its metadata. Texts that differ only in case, such as kSourceRead and kDestRead, are
    // prepared separately.
    Statement& prepared(const std::string& sql) {
        auto& p = statements_[sql];
        if (!p)
            p = std::make_unique<Statement>(*this, sql);
        return *p;
    }

    // Starts on first use the attachment's single read-only transaction. Every prepare and every
    // fetch shares it, and it stays open until the Db is destroyed.
    ITransaction* readTransaction() {
        if (!read_)
            read_ = start(true);
        return read_;
    }

    // Read committed with record versions and wait: each statement sees the latest committed data.
    // sendEvent relies on this when it reads a row again after a write that is already committed.
    ITransaction* start(bool readOnly) {
        Status s;
        IXpbBuilder* tpb = master->getUtilInterface()->getXpbBuilder(&s, IXpbBuilder::TPB, nullptr, 0);
        tpb->insertTag(&s, isc_tpb_read_committed);
        tpb->insertTag(&s, isc_tpb_rec_version);
        tpb->insertTag(&s, isc_tpb_wait);
        tpb->insertTag(&s, readOnly ? isc_tpb_read : isc_tpb_write);
        ITransaction* t = att->startTransaction(&s, tpb->getBufferLength(&s), tpb->getBuffer(&s));
        tpb->dispose();
        return t;
    }

    // One write, committed at once.
    void write(const std::string& sql, const std::vector<Param>& params, const Row* copyFrom = nullptr,
               IMessageMetadata* fromMeta = nullptr) {
        // Goes through Statement::execute, which starts and commits a transaction of its own for
        // this one statement.
        prepared(sql).execute(params, copyFrom, fromMeta);
    }

    std::vector<Row> read(const std::string& sql, const std::vector<Param>& params = {}) {
        return prepared(sql).fetch(params);
    }

    IAttachment* att = nullptr;

private:
    ITransaction* read_ = nullptr;
    std::map<std::string, std::unique_ptr<Statement>> statements_;
};

// Reads segments of up to 32000 bytes until getSegment returns neither OK nor SEGMENT, which ends
// the loop at the end of the blob. RESULT_SEGMENT means the segment did not fit in buf: the part
// returned is appended and the rest comes on the next call.
std::string readBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id) {
    Status s;
    IBlob* blob = att->openBlob(&s, tra, &id, 0, nullptr);
    std::string out;
    char buf[32000];
    for (;;) {
        unsigned len = 0;
        int rc = blob->getSegment(&s, sizeof buf, buf, &len);
        if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT)
            break;
        out.append(buf, len);
    }
    blob->close(&s);
    return out;
}

// Writes the blob in chunks of at most 32000 bytes; for example, 70000 bytes go as 32000, 32000
// and 6000. An empty string gives an empty blob. The id belongs to tra, the insert's own
// transaction.
ISC_QUAD writeBlob(IAttachment* att, ITransaction* tra, const std::string& bytes) {
    Status s;
    ISC_QUAD id{};
    IBlob* blob = att->createBlob(&s, tra, &id, 0, nullptr);
    for (size_t off = 0; off < bytes.size(); off += 32000) {
        unsigned n = unsigned(std::min<size_t>(32000, bytes.size() - off));
        blob->putSegment(&s, n, bytes.data() + off);
    }
    blob->close(&s);
    return id;
}

Statement::Statement(Db& db, const std::string& sql) : db_(db) {
    Status s;
    // Prepared in the read transaction with dialect 3. PREPARE_PREFETCH_METADATA gives the input
    // and output descriptions that every message is laid out from.
    stmt_ = db.att->prepare(&s, db.readTransaction(), 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    in_ = stmt_->getInputMetadata(&s);
    out_ = stmt_->getOutputMetadata(&s);
}

Statement::~Statement() {
    Status s;
    in_->release();
    out_->release();
    stmt_->free(&s);
}

// Parameters go in the types the server described; a copied row fills the
// places column by column from a row of the same table's layout.
std::vector<unsigned char> Statement::inputs(const std::vector<Param>& params) {
    Status s;
    // Zeroed buffer of the server's message length. Parameter i goes at its own offset, and its
    // null flag at its null offset.
    std::vector<unsigned char> buf(in_->getMessageLength(&s), 0);
    unsigned n = in_->getCount(&s);
    for (unsigned i = 0; i < n; ++i) {
        unsigned char* p = buf.data() + in_->getOffset(&s, i);
        unsigned char* nullFlag = buf.data() + in_->getNullOffset(&s, i);
        unsigned type = in_->getType(&s, i);
        unsigned length = in_->getLength(&s, i);
        // at() throws std::out_of_range when there are fewer params than markers. Extra params are
        // ignored.
        const Param& v = params.at(i);
        // Every parameter is sent as not null, since Param has no null kind.
        put<short>(nullFlag, 0);
        switch (v.kind) {
        case Param::Text:
            if (type == SQL_VARYING) {
                put<uint16_t>(p, uint16_t(v.text.size()));
                std::memcpy(p + 2, v.text.data(), v.text.size());
            } else {
                // A fixed CHAR is padded with spaces to its declared length and cut to it; for
                // example, "AB" into CHAR(4) goes as "AB  ".
                std::memset(p, ' ', length);
                std::memcpy(p, v.text.data(), std::min<size_t>(length, v.text.size()));
            }
            break;
        case Param::Int:
            // Width follows the described type: 4 bytes for SQL_LONG, 2 for SQL_SHORT, 8 for any
            // other type.
            if (type == SQL_LONG)
                put<int32_t>(p, int32_t(v.number));
            else if (type == SQL_SHORT)
                put<int16_t>(p, int16_t(v.number));
            else
                put<int64_t>(p, v.number);
            break;
        case Param::Date: {
            // The packed YYYYMMDD splits as number/10000 for the year, /100%100 for the month and
            // %100 for the day.
            ISC_DATE d = master->getUtilInterface()->encodeDate(
                unsigned(v.number / 10000), unsigned(v.number / 100 % 100), unsigned(v.number % 100));
            put<ISC_DATE>(p, d);
            break;
        }
        case Param::Time: {
            // For example, 143005 splits into 14, 30 and 5, with no fraction of a second.
            ISC_TIME t = master->getUtilInterface()->encodeTime(
                unsigned(v.number / 10000), unsigned(v.number / 100 % 100), unsigned(v.number % 100), 0);
            put<ISC_TIME>(p, t);
            break;
        }
        }
    }
    return buf;
}

std::vector<Row> Statement::fetch(const std::vector<Param>& params) {
    Status s;
    // Fetches use the shared read transaction, and the blobs are read inside it while each row is
    // fetched.
    ITransaction* tra = db_.readTransaction();
    std::vector<unsigned char> in = inputs(params);
    // With no parameters the message is empty, so a null pointer goes instead of its data.
    IResultSet* rs = stmt_->openCursor(&s, tra, in_, in.empty() ? nullptr : in.data(), out_, 0);
    std::vector<Row> rows;
    unsigned n = out_->getCount(&s);
    std::vector<unsigned char> buf(out_->getMessageLength(&s));
    // The loop stops at the first result other than OK, which is the end of data, because errors
    // throw. A query with no rows returns an empty vector.
    while (rs->fetchNext(&s, buf.data()) == IStatus::RESULT_OK) {
        Row r;
        r.buf = buf;
        for (unsigned i = 0; i < n; ++i)
            if (out_->getType(&s, i) == SQL_BLOB && !get<short>(buf.data() + out_->getNullOffset(&s, i)))
                r.blobs[i] = readBlob(db_.att, tra, get<ISC_QUAD>(buf.data() + out_->getOffset(&s, i)));
        rows.push_back(std::move(r));
    }
    rs->close(&s);
    return rows;
}

void Statement::execute(const std::vector<Param>& params, const Row* copyFrom, IMessageMetadata* fromMeta) {
    Status s;
    // Every call runs in a write transaction of its own. It is committed after the statement, and
    // any exception rolls it back before being rethrown.
    ITransaction* tra = db_.start(false);
    try {
        std::vector<unsigned char> in;
        // When a row is copied, params are ignored. Column i of the insert must be column i of the
        // source row, which insertFor's column order ensures.
        if (copyFrom) {
            // Same table layout at both ends: the source row's message
            // becomes the insert's, its blobs written anew here.
            in.assign(in_->getMessageLength(&s), 0);
            unsigned n = in_->getCount(&s);
            for (unsigned i = 0; i < n; ++i) {
                unsigned off = in_->getOffset(&s, i), len = in_->getLength(&s, i);
                if (in_->getType(&s, i) == SQL_VARYING)
                    len += 2; // the length word before the bytes
                unsigned nullOff = in_->getNullOffset(&s, i);
                const unsigned char* from = copyFrom->buf.data();
                // The null flag is copied first. A null column keeps a zeroed value in the
                // message.
                std::memcpy(in.data() + nullOff, from + fromMeta->getNullOffset(&s, i), sizeof(short));
                if (get<short>(in.data() + nullOff))
                    continue;
                // A blob id from the source attachment has no meaning at the destination. The text
                // that fetch read is written as a new blob in this transaction, and its id goes
                // into the message.
                if (in_->getType(&s, i) == SQL_BLOB)
                    put<ISC_QUAD>(in.data() + off, writeBlob(db_.att, tra, copyFrom->blobs.at(i)));
                else
                    std::memcpy(in.data() + off, from + fromMeta->getOffset(&s, i), len);
            }
        } else {
            in = inputs(params);
        }
        stmt_->execute(&s, tra, in_, in.empty() ? nullptr : in.data(), nullptr, nullptr);
        tra->commit(&s);
    } catch (...) {
        Status r;
        try {
            // A failed rollback is swallowed, so the original exception is the one that reaches
            // the caller.
            tra->rollback(&r);
        } catch (...) {
        }
        throw;
    }
}

std::string Statement::textAt(const Row& row, unsigned col) const {
    Status s;
    // Null comes back as an empty string, so callers such as firstText and main's check on
    // servidor treat null and empty alike. A CHAR value keeps its padding spaces.
    if (get<short>(row.buf.data() + out_->getNullOffset(&s, col)))
        return {};
    const unsigned char* p = row.buf.data() + out_->getOffset(&s, col);
    if (out_->getType(&s, col) == SQL_VARYING)
        return std::string(reinterpret_cast<const char*>(p) + 2, get<uint16_t>(p));
    return std::string(reinterpret_cast<const char*>(p), out_->getLength(&s, col));
}

// Does not look at the null flag; nullAt reads it separately.
int64_t Statement::intAt(const Row& row, unsigned col) const {
    Status s;
    const unsigned char* p = row.buf.data() + out_->getOffset(&s, col);
    switch (out_->getType(&s, col)) {
    case SQL_SHORT:
        return get<int16_t>(p);
    case SQL_LONG:
        return get<int32_t>(p);
    default:
        return get<int64_t>(p);
    }
}

bool Statement::nullAt(const Row& row, unsigned col) const {
    Status s;
    return get<short>(row.buf.data() + out_->getNullOffset(&s, col)) != 0;
}

// Uses the local clock. The result is packed for inputs(); for example, 14:30:05 becomes 143005.
Param today(bool date) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if (date)
        return {Param::Date, {}, int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday};
    return {Param::Time, {}, int64_t(tm.tm_hour) * 10000 + tm.tm_min * 100 + tm.tm_sec};
}

Param sevenDaysAgo() {
    // 7 × 86400 = 604800 seconds before now, turned into a local date.
    std::time_t then = std::time(nullptr) - 7 * 86400;
    std::tm tm{};
    localtime_r(&then, &tm);
    return {Param::Date, {}, int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday};
}

const char* kLastSending =
    "SELECT FIRST 1 RPEV_ID, RPEV_FECREP, RPEV_HORAREP FROM replica_eventos ORDER BY RPEV_FECREP DESC, "
    "RPEV_HORAREP DESC";
const char* kLastSendingTyped =
    "SELECT FIRST 1 RPEV_ID, RPEV_FECREP, RPEV_HORAREP FROM replica_eventos WHERE RPEV_TIPO = 236 ORDER BY "
    "RPEV_FECREP DESC, RPEV_HORAREP DESC";
// Deletes events that have been sent and stamped, are older than the cutoff and carry no error.
const char* kPurge =
    "delete from replica_eventos r WHERE (R.rpev_fecrep IS NOT NULL) AND (R.rpev_fecrep < ?) AND (RPEV_ERROR IS NULL)";
// The companies that have events still waiting to be sent; rows with an empty company are left
// out.
const char* kDestinations =
    "select distinct r.rpev_compania from replica_eventos r WHERE RPEV_COMPANIA <> '' AND (R.rpev_fecrep IS NULL)";
const char* kServer = "select RPCO_SERVIDOR from REPLICA_COMPANIA where RPCO_COD = ? AND RPCO_ACTIVA = 'S'";
const char* kUser =
    "select conf_valor from configuracion where conf_modulo = 'INVENTARIO' and conf_categoria = 'ARTICULOS' and "
    "conf_propiedad = 'NOMBRE DE USUARIO PARA REPLICACION DE ARTICULOS'";
const char* kPassword =
    "select conf_valor from configuracion where conf_modulo = 'INVENTARIO' and conf_categoria = 'ARTICULOS' and "
    "conf_propiedad = 'CLAVE DE USUARIO PARA REPLICACION DE ARTICULOS'";
// The 100 oldest pending events of one company, ordered by registration date and time.
const char* kBatch =
    "select first 100 * from replica_eventos where rpev_fecrep is null and rpev_compania = ? order by rpev_fecreg, "
    "rpev_horareg";
const char* kLockDate =
    "select CONF_VALOR from CONFIGURACION where CONF_MODULO = 'CONTABILIDAD' and CONF_CATEGORIA = 'GENERAL' and "
    "CONF_PROPIEDAD = 'FECHA DE BLOQUEO'";
const char* kSourceRead = "select * from FACTURAS_YUX where PREF_PRE = ? AND FACT_NUMERO = ?";
const char* kDestRead = "SELECT * FROM FACTURAS_YUX where PREF_PRE = ? AND FACT_NUMERO = ?";
const char* kDestReadForDelete = "SELECT * FROM FACTURAS_YUX WHERE PREF_PRE = ? AND FACT_NUMERO = ?";
const char* kDestDelete = "delete from FACTURAS_YUX WHERE PREF_PRE = ? AND FACT_NUMERO = ?";
const char* kStamp = "UPDATE REPLICA_EVENTOS SET RPEV_FECREP = ?, RPEV_HORAREP = ? where RPEV_ID = ?";

// The first column of the first row as text, or empty when there are no rows. The statement comes
// from the cache under the same text that read used, so its output metadata matches the rows.
std::string firstText(Db& db, const char* sql, const std::vector<Param>& params = {}) {
    std::vector<Row> rows = db.read(sql, params);
    return rows.empty() ? std::string() : db.prepared(sql).textAt(rows[0], 0);
}

// The insert of a whole source row, its columns named as the table has them.
std::string insertFor(Statement& source) {
    Status s;
    IMessageMetadata* m = source.out();
    std::string names, marks;
    // Column names in output order with one marker each; for example, three columns A, B and C
    // give "(A, B, C) values (?, ?, ?)". The insert's input order therefore matches the source
    // row's.
    for (unsigned i = 0; i < m->getCount(&s); ++i) {
        names += (i ? ", " : "") + std::string(m->getField(&s, i));
        marks += i ? ", ?" : "?";
    }
    return "insert into FACTURAS_YUX (" + names + ") values (" + marks + ")";
}

// Only type 236 touches FACTURAS_YUX, keyed by prefix and number as text. Any operation other than
// "D" copies the source row over the destination; "D" deletes the destination row when it exists.
// Each event is then stamped with today's date and time in the source database.
void sendEvent(Db& src, Db& dst, Statement& batch, const Row& ev) {
    // Columns of replica_eventos: 0 RPEV_ID, 2 RPEV_TIPO, 4 RPEV_PREF, 5 RPEV_NUMERO, 11 RPEV_OPER.
    const int64_t id = batch.intAt(ev, 0);
    bool rejected = false;
    if (batch.intAt(ev, 2) == 236) {
        const std::vector<Param> key{text(batch.textAt(ev, 4)), text(batch.textAt(ev, 5))};
        if (batch.textAt(ev, 11) != "D") {
            std::vector<Row> source = src.read(kSourceRead, key);
            // A missing source row writes nothing at the destination, and the event is still
            // stamped.
            if (!source.empty()) {
                Statement& sourceStmt = src.prepared(kSourceRead);
                bool present = !dst.read(kDestRead, key).empty();
                if (present) {
                    dst.write(kDestDelete, key);
                    // The delete's commit is visible to this read-committed read, so the row
                    // counts as gone only if the delete actually removed it.
                    present = !dst.read(kDestRead, key).empty();
                }
                if (!present)
                    dst.write(insertFor(sourceStmt), {}, &source[0], sourceStmt.out());
            }
        } else if (!dst.read(kDestReadForDelete, key).empty()) {
            dst.write(kDestDelete, key);
        }
    }
    if (!rejected)
        src.write(kStamp, {today(true), today(false), integer(id)});
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SERVER USER PASSWORD COMPANY\n", argv[0]);
        return 2;
    }
    const std::string server = argv[1], user = argv[2], password = argv[3], company = argv[4];
    // For example, server "host:/site" and company C give "host:/site/datos/C/korvel.fdb".
    const std::string sourcePath = server + "/datos/" + company + "/korvel.fdb";
    try {
        auto src = std::make_unique<Db>(sourcePath, user, password);
        // Runs in this order: the last sending is read (its result goes unused), old events are
        // purged, and the destinations are listed before any of them is visited.
        src->read(kLastSending);
        src->write(kPurge, {sevenDaysAgo()});
        std::vector<std::string> destinations;
        for (const Row& r : src->read(kDestinations))
            destinations.push_back(src->prepared(kDestinations).textAt(r, 0));
        for (const std::string& c : destinations) {
            // The first company uses the opening connection; every later one reconnects because
            // the previous batch reset src.
            if (!src)
                src = std::make_unique<Db>(sourcePath, user, password);
            const std::string servidor = firstText(*src, kServer, {text(c)});
            // A company with no active server row is skipped without reaching the reset, so the
            // source connection carries over.
            if (servidor.empty())
                continue;
            const std::string destUser = firstText(*src, kUser);
            const std::string destPassword = firstText(*src, kPassword);
            // Destroyed at the end of the iteration, which commits its read transaction and
            // detaches.
            Db dst(servidor + "\\datos\\" + c + "\\korvel.fdb", destUser, destPassword);
            std::vector<Row> events = src->read(kBatch, {text(c)});
            // Taken after the read so that intAt and textAt use the batch's own output metadata.
            Statement& batch = src->prepared(kBatch);
            firstText(dst, kLockDate);
            for (const Row& ev : events)
                sendEvent(*src, dst, batch, ev);
            src->read(kLastSendingTyped);
            // Destroying src commits its read transaction and frees its prepared statements, so
            // the next company prepares them again.
            src.reset(); // the tool drops the source connection after every batch
        }
    } catch (const FbException& e) {
        char buf[2048];
        master->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
        std::fprintf(stderr, "baseline: %s\n", buf);
        return 1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // User and system time are added; for example, 1 s 500000 µs of user time and 0 s 250000 µs of
    // system time print 1.750.
    std::fprintf(stderr, "cpu %.3f\n",
                 ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
    return 0;
}
