// Memory and time of the dataset layer on big results: a batch of events
// read as the transfer reads it, and the pending-events list (open, sort by
// a column title, select all and copy) over a grid as the list window builds
// it. Peak memory of each phase is measured from the process's resident high
// water mark, reset before the phase, and what stays in use from the heap's
// own count (resident memory also keeps what the heap freed); the raw data size is the bytes that
// the rows' values take in the server's message format (text as its bytes,
// numbers, dates and times at their stored width, nulls nothing).
//
//   envioyux-listbench DATABASE USER PASSWORD BATCH_ROWS
//
// DATABASE is a connect path ("host:/path/korvel.fdb") of a source company.
#include "db/clientdataset.h"
#include "db/datasource.h"
#include "grid/dbgrideh.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <malloc.h>

namespace {

long statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Starts a phase: the high-water mark falls back to what is resident now.
long startPhase() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
    return statusKb("VmRSS:");
}

int64_t storedWidth(db::FieldType type) {
    switch (type) {
    case db::FieldType::ftSmallint:
        return 2;
    case db::FieldType::ftInteger:
    case db::FieldType::ftDate:
    case db::FieldType::ftTime:
        return 4;
    case db::FieldType::ftBoolean:
        return 1;
    default:
        return 8;
    }
}

int64_t rawBytes(const db::DataSet& ds) {
    int64_t total = 0;
    const auto& cols = ds.Columns();
    for (const auto& row : ds.Rows())
        for (size_t i = 0; i < cols.size(); ++i) {
            const db::Value& v = row[i];
            if (v.isNull())
                continue;
            if (v.kind() == db::Value::Kind::Text || v.kind() == db::Value::Kind::Blob)
                total += v.bytes().size();
            else
                total += storedWidth(cols[i].type);
        }
    return total;
}

// Bytes that the heap hands out at the moment.
long heapKb() { return long(mallinfo2().uordblks / 1024); }

struct Phase {
    const char* name;
    double ms;
    long heldKb, peakKb, heapKb;
};

void print(const Phase& p, int64_t raw) {
    std::printf("%-12s %9.1f ms   heap %8.1f MB (%5.1fx raw)   resident %8.1f MB (%5.1fx raw)   peak %8.1f MB "
                "(%5.1fx raw)\n",
                p.name, p.ms, p.heapKb / 1024.0, p.heapKb * 1024.0 / double(raw), p.heldKb / 1024.0,
                p.heldKb * 1024.0 / double(raw), p.peakKb / 1024.0, p.peakKb * 1024.0 / double(raw));
}

template <typename F>
Phase measure(const char* name, F&& f) {
    long before = startPhase();
    long heapBefore = heapKb();
    QElapsedTimer t;
    t.start();
    f();
    double ms = double(t.nsecsElapsed()) / 1e6;
    return {name, ms, statusKb("VmRSS:") - before, statusKb("VmHWM:") - before, heapKb() - heapBefore};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DATABASE USER PASSWORD BATCH_ROWS\n", argv[0]);
        return 2;
    }
    db::SQLConnection conn;
    conn.GetParams().Set(QStringLiteral("Database"), QString::fromLocal8Bit(argv[1]));
    conn.GetParams().Set(QStringLiteral("User_Name"), QString::fromLocal8Bit(argv[2]));
    conn.GetParams().Set(QStringLiteral("Password"), QString::fromLocal8Bit(argv[3]));
    conn.Open();

    // A batch, as the transfer run reads it.
    {
        db::Query q;
        q.connection = &conn;
        db::Provider p;
        p.DataSet = &q;
        p.AllowCommandText = true;
        db::ClientDataSet batch;
        batch.provider = &p;
        batch.CommandText = QStringLiteral("select first %1 * from replica_eventos where rpev_fecrep is null "
                                           "order by rpev_fecreg, rpev_horareg")
                                .arg(QString::fromLocal8Bit(argv[4]));
        Phase open = measure("batch open", [&] { batch.Open(); });
        int64_t raw = rawBytes(batch);
        std::printf("batch: %d rows, raw data %.2f MB\n", batch.RecordCount(), double(raw) / 1048576.0);
        print(open, raw);
    }

    // The pending list with its grid.
    db::Query q;
    q.connection = &conn;
    db::Provider p;
    p.DataSet = &q;
    p.AllowCommandText = true;
    db::ClientDataSet list;
    list.provider = &p;
    list.CommandText = QStringLiteral("select * from replica_eventos where rpev_fecrep is null and rpev_error is null "
                                      "and rpev_tipo = 236 order by rpev_id");
    db::DataSource source;
    source.SetDataSet(&list);
    grid::DBGridEh grid;
    for (const char* name : {"RPEV_PREF", "RPEV_NUMERO", "RPEV_CODIGO", "RPEV_COMPANIA", "RPEV_FECREG", "RPEV_HORAREG",
                             "RPEV_OPER", "RPEV_PREFDEST", "RPEV_PTVT"})
        grid.AddColumn(QString::fromLatin1(name));
    grid.SetDataSource(&source);
    grid.SetReadOnly(true);
    grid.AutoSortMarking = true;
    grid.SortLocal = true;
    grid.EditActionsEh = grid::EditActions(grid::EditAction::Copy) | grid::EditAction::SelectAll;
    grid.resize(1000, 300);

    Phase open = measure("list open", [&] { list.Open(); });
    int64_t raw = rawBytes(list);
    std::printf("list: %d rows, raw data %.2f MB\n", list.RecordCount(), double(raw) / 1048576.0);
    print(open, raw);
    // Codes descending: the rows move whole.
    print(measure("list sort",
                  [&] {
                      grid.TitleClick(2);
                      grid.TitleClick(2);
                  }),
          raw);
    print(measure("list copy",
                  [&] {
                      grid.SelectAllEh();
                      grid.CopyToClipboard();
                  }),
          raw);
    return 0;
}
