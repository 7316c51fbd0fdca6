// Client datasets over providers against the real server: rows copied
// between databases byte for byte, the cached changes, and how an apply
// reports, commits or rolls back what the database rejects.
#include "support/support.h"

#include "db/clientdataset.h"
#include "vcl/exceptions.h"

#include <gtest/gtest.h>

using namespace testsupport;
using db::DataAction;
using db::FieldType;
using db::ResolverResponse;
using db::UpdateKind;
using db::Value;

namespace {

// A connection, its query, a provider and a client dataset, as the windows
// wire them.
struct Stack {
    explicit Stack(const QString& path, const QString& sql = {}, bool commandText = true) {
        conn.GetParams().Set("Database", path);
        conn.GetParams().Set("User_Name", ServerUser());
        conn.GetParams().Set("Password", ServerPassword());
        query.connection = &conn;
        if (!sql.isEmpty())
            query.SQL << sql;
        provider.DataSet = &query;
        provider.AllowCommandText = commandText;
        cds.provider = &provider;
    }
    db::SQLConnection conn;
    db::Query query;
    db::Provider provider;
    db::ClientDataSet cds;
};

const char* kSettingsSql = R"(
CREATE TABLE R (
  COD    CHAR(3) NOT NULL PRIMARY KEY,
  NOMBRE VARCHAR(20),
  N      INTEGER CHECK (N IS NULL OR N >= 0),
  NOTA   BLOB SUB_TYPE TEXT
);
INSERT INTO R VALUES ('A', 'uno', 1, 'x');
INSERT INTO R VALUES ('B', NULL, 2, NULL);
INSERT INTO R VALUES ('C', 'tres', NULL, NULL);
)";

} // namespace

// The copy of an invoice: a row read at one database, inserted field by
// field at another and applied, keeps every byte of its text and takes the
// currency rule on its scaled numbers.
TEST(DbClientDataSet, RowCopiedBetweenDatabasesKeepsItsBytes) {
    TempDir dir;
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    const QString table = R"(
CREATE TABLE F (
  TXT   VARCHAR(300),
  CODE  CHAR(10),
  N2    NUMERIC(15,2),
  N4    NUMERIC(18,4),
  NOTES BLOB SUB_TYPE TEXT,
  BIN   BLOB SUB_TYPE 0,
  D     DATE,
  T     TIME,
  TS    TIMESTAMP
);
)";
    // The source holds five decimals where the destination keeps four.
    QString srcTable = QString(table).replace("N4    NUMERIC(18,4)", "N4    NUMERIC(18,5)");
    const QString src = CreateDatabase(dir.file("src.fdb"), {}, srcTable);
    const QString dst = CreateDatabase(dir.file("dst.fdb"), {}, table);

    Stack source(src);
    QByteArray blob;
    for (int i = 0; i < 100000; ++i)
        blob.append(char(i % 256));
    source.conn.Open();
    source.conn.Execute("insert into F values (?,?,?,?,?,?,?,?,?)",
                        {Value::FromText(all), Value::FromText("\xe1\xf1 z"), Value(), Value::FromScaled(-123455, -5),
                         Value::FromText(all), Value::FromBlob(blob), Value::FromDate(QDate(1999, 12, 31)),
                         Value::FromIscTime(1), Value::FromIscTimestamp(58000, 863999999)},
                        false);
    source.conn.Execute("insert into F (N2, N4) values (?, ?)",
                        {Value::FromScaled(1005, -3 + 1), Value::FromScaled(1234565, -5)}, false);

    Stack dest(dst);
    db::Query copy;
    copy.connection = &source.conn;
    copy.SQL << "select * from F order by TXT nulls last";
    copy.Open();
    dest.cds.CommandText = "SELECT * FROM F";
    dest.cds.Open();
    ASSERT_TRUE(dest.cds.IsEmpty());
    while (!copy.Eof()) {
        dest.cds.Insert();
        for (int i = 0; i < dest.cds.FieldCount(); ++i) {
            db::Field* f = dest.cds.Fields(i);
            if (f->DataType() == FieldType::ftFMTBcd)
                f->SetAsCurrency(copy.Fields(i)->AsCurrency());
            else
                f->SetAsVariant(copy.Fields(i)->AsVariant());
        }
        dest.cds.Post();
        copy.Next();
    }
    EXPECT_EQ(dest.cds.ChangeCount(), 2);
    EXPECT_EQ(dest.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(dest.cds.ChangeCount(), 0);

    Stack check(dst);
    check.conn.Open();
    auto rows = check.conn.Execute("select * from F order by TXT nulls last").rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], Value::FromText(all));
    EXPECT_EQ(rows[0][1], Value::FromText("\xe1\xf1 z      "));
    EXPECT_EQ(rows[0][2], Value::FromScaled(0, -2)); // null written as currency
    EXPECT_EQ(rows[0][3], Value::FromScaled(-12346, -4));
    EXPECT_EQ(rows[0][4], Value::FromBlob(all));
    EXPECT_EQ(rows[0][5], Value::FromBlob(blob));
    EXPECT_EQ(rows[0][6].toDate(), QDate(1999, 12, 31));
    EXPECT_EQ(rows[0][7], Value::FromIscTime(1));
    EXPECT_EQ(rows[0][8], Value::FromIscTimestamp(58000, 863999999));
    EXPECT_EQ(rows[1][2], Value::FromScaled(1005, -2));
    EXPECT_EQ(rows[1][3], Value::FromScaled(123457, -4));
    EXPECT_TRUE(rows[1][0].isNull());
    EXPECT_TRUE(rows[1][4].isNull());
}

TEST(DbClientDataSet, RowsStayReadableAfterTheConnectionCloses) {
    TempDir dir;
    Stack s(CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql), "select * from R order by COD", false);
    s.cds.CommandText = "select * from R where COD = 'A'"; // ignored: the provider takes no command text
    s.cds.Open();
    EXPECT_FALSE(s.query.Active());
    s.conn.Close();
    EXPECT_EQ(s.cds.RecordCount(), 3);
    s.cds.Last();
    EXPECT_EQ(s.cds.FieldByName("COD")->AsString(), "C  ");
    EXPECT_EQ(s.cds.FieldByName("NOTA")->DataType(), FieldType::ftMemo);

    // Refresh re-reads, connecting again, and comes back to the same row.
    s.cds.SetRecNo(2);
    s.cds.Refresh();
    EXPECT_EQ(s.cds.RecNo(), 2);
    s.cds.Edit();
    s.cds.FieldByName("N")->SetAsInteger(7);
    s.cds.Post();
    EXPECT_EQ(ErrorOf([&] { s.cds.Refresh(); }), "Must apply updates before refreshing data");
    s.cds.Close();
    EXPECT_EQ(ErrorOf([&] { s.cds.ApplyUpdates(0); }), "Cannot perform this operation on a closed dataset");
}

TEST(DbClientDataSet, ExecuteRunsTheCommandText) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql);
    Stack s(path);
    s.cds.CommandText = "delete from R where COD <> 'A'";
    s.cds.Execute();
    EXPECT_EQ(s.query.RowsAffected(), 2);
    EXPECT_EQ(Rows(path, "select COD from R"), std::vector<QStringList>{{"A  "}});
}

TEST(DbClientDataSet, AppliedChangesReachTheTable) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql);
    Stack s(path, "SELECT * FROM R", false);
    s.cds.Open();
    // Modify a row with a null column (found with IS NULL), insert, delete.
    ASSERT_TRUE(s.cds.Locate("COD", Value::FromText("B  ")));
    s.cds.Edit();
    s.cds.FieldByName("N")->SetAsString("5");
    s.cds.FieldByName("NOMBRE")->SetAsString(QString::fromUtf8("dós"));
    s.cds.Next(); // leaving the row posts it
    EXPECT_EQ(s.cds.State(), db::DataSetState::dsBrowse);
    s.cds.Append();
    s.cds.FieldByName("COD")->SetAsString("D");
    s.cds.Post();
    ASSERT_TRUE(s.cds.Locate("COD", Value::FromText("A  ")));
    s.cds.Delete();
    // A change to a row inserted in the cache stays one insertion.
    ASSERT_TRUE(s.cds.Locate("COD", Value::FromText("D")));
    s.cds.Edit();
    s.cds.FieldByName("N")->SetAsInteger(9);
    s.cds.Post();
    EXPECT_EQ(s.cds.ChangeCount(), 3);
    EXPECT_EQ(s.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(s.cds.ChangeCount(), 0);
    EXPECT_EQ(Rows(path, "select COD, NOMBRE, N from R order by COD"),
              (std::vector<QStringList>{
                  {"B  ", QString::fromUtf8("dós"), "5"}, {"C  ", "tres", "<null>"}, {"D  ", "<null>", "9"}}));
    EXPECT_EQ(s.cds.RecordCount(), 3);
}

TEST(DbClientDataSet, RejectedChangesAreCountedAndRolledBack) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(Stack&)> change;
        QString meanwhile; // SQL run by someone else before the apply
        UpdateKind kind;
        QString message;
    } cases[] = {
        {"insert violating a check",
         [](Stack& s) {
             s.cds.Append();
             s.cds.FieldByName("COD")->SetAsString("Z");
             s.cds.FieldByName("N")->SetAsInteger(-1);
             s.cds.Post();
         },
         "", UpdateKind::ukInsert, "violates CHECK constraint"},
        {"delete of a row changed meanwhile",
         [](Stack& s) {
             s.cds.First();
             s.cds.Delete();
         },
         "update R set NOMBRE = 'otro' where COD = 'A';", UpdateKind::ukDelete,
         "Record not found or changed by another user"},
        {"delete of a row deleted meanwhile",
         [](Stack& s) {
             s.cds.First();
             s.cds.Delete();
         },
         "delete from R where COD = 'A';", UpdateKind::ukDelete, "Record not found or changed by another user"},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const QString path = CreateDatabase(dir.file(QString("r%1.fdb").arg(k)), {}, kSettingsSql);
        Stack s(path, "select * from R order by COD", false);
        s.cds.Open();
        c.change(s);
        if (!c.meanwhile.isEmpty())
            ExecSql(path, c.meanwhile);
        const auto expectedAfter = Rows(path, "select * from R order by COD");

        std::vector<std::pair<QString, UpdateKind>> updateErrors, reconciled;
        s.provider.OnUpdateError = [&](db::Provider* p, db::ClientDataSet* d, const vcl::EDatabaseError& e,
                                       UpdateKind kind, ResolverResponse& r) {
            EXPECT_EQ(p, &s.provider);
            EXPECT_EQ(d, &s.cds);
            EXPECT_EQ(r, ResolverResponse::rrSkip);
            updateErrors.emplace_back(e.Message(), kind);
            r = ResolverResponse::rrAbort;
        };
        s.cds.OnReconcileError = [&](db::ClientDataSet*, const vcl::EDatabaseError& e, UpdateKind kind) {
            reconciled.emplace_back(e.Message(), kind);
        };
        EXPECT_EQ(s.cds.ApplyUpdates(0), 1);
        ASSERT_EQ(updateErrors.size(), 1u);
        EXPECT_TRUE(updateErrors[0].first.contains(c.message)) << updateErrors[0].first.toStdString();
        EXPECT_EQ(updateErrors[0].second, c.kind);
        EXPECT_EQ(reconciled, updateErrors);
        EXPECT_EQ(s.cds.ChangeCount(), 1); // still cached
        EXPECT_EQ(Rows(path, "select * from R order by COD"), expectedAfter);
        EXPECT_FALSE(s.conn.InTransaction());
    }
}

// The settings windows' save: all or nothing.
TEST(DbClientDataSet, SecondChangeRejectedStoresNeither) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql);
    const auto before = Rows(path, "select * from R order by COD");
    Stack s(path, "SELECT * FROM R order by COD", false);
    s.cds.Open();
    s.cds.Edit();
    s.cds.FieldByName("NOMBRE")->SetAsString("cambiado");
    s.cds.Post();
    s.cds.Append();
    s.cds.FieldByName("COD")->SetAsString("A"); // key taken
    s.cds.Post();
    s.cds.Append();
    s.cds.FieldByName("COD")->SetAsString("E");
    s.cds.Post();
    EXPECT_EQ(s.cds.ApplyUpdates(0), 1); // stops at the first rejection
    EXPECT_EQ(Rows(path, "select * from R order by COD"), before);
    EXPECT_EQ(s.cds.ChangeCount(), 3);

    // With no limit the rest is written and only the rejected change stays.
    EXPECT_EQ(s.cds.ApplyUpdates(-1), 1);
    EXPECT_EQ(s.cds.ChangeCount(), 1);
    EXPECT_EQ(Rows(path, "select COD, NOMBRE from R order by COD"),
              (std::vector<QStringList>{{"A  ", "cambiado"}, {"B  ", "<null>"}, {"C  ", "tres"}, {"E  ", "<null>"}}));

    // Cancelling puts back the rows as read.
    s.cds.CancelUpdates();
    EXPECT_EQ(s.cds.ChangeCount(), 0);
    EXPECT_EQ(s.cds.RecordCount(), 4);
}

// A handler that fails itself (its own statement refused) ends the apply
// with its error, after the changes already written are rolled back.
TEST(DbClientDataSet, FailingUpdateHandlerRollsBackAndPropagates) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql);
    const auto before = Rows(path, "select * from R order by COD");
    Stack s(path, "SELECT * FROM R order by COD", false);
    s.cds.Open();
    s.cds.Edit();
    s.cds.FieldByName("N")->SetAsInteger(50);
    s.cds.Post();
    s.cds.Next();
    s.cds.Edit();
    s.cds.FieldByName("N")->SetAsInteger(-5); // refused by the check
    s.cds.Post();
    s.provider.OnUpdateError = [&](db::Provider*, db::ClientDataSet*, const vcl::EDatabaseError&, UpdateKind,
                                   ResolverResponse&) { s.conn.Execute("update NOPE set X = 1", {}, false); };
    EXPECT_TRUE(ErrorOf([&] { s.cds.ApplyUpdates(-1); }).contains("NOPE"));
    EXPECT_FALSE(s.conn.InTransaction());
    EXPECT_EQ(Rows(path, "select * from R order by COD"), before);
    EXPECT_EQ(s.cds.ChangeCount(), 2);
}

TEST(DbClientDataSet, CancelUpdatesRestoresTheRowsAsRead) {
    TempDir dir;
    Stack s(CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql), "SELECT * FROM R order by COD", false);
    s.cds.Open();
    auto snapshot = [&] {
        QStringList out;
        for (int r = 0; r < s.cds.RecordCount(); ++r)
            out << s.cds.FieldByName("COD")->ValueAt(r).toString() + "/" +
                       s.cds.FieldByName("N")->ValueAt(r).toString();
        return out;
    };
    const QStringList read = snapshot();
    s.cds.Edit();
    s.cds.FieldByName("N")->SetAsInteger(100);
    s.cds.Post();
    s.cds.Next();
    s.cds.Delete();
    s.cds.Insert();
    s.cds.FieldByName("COD")->SetAsString("Q");
    s.cds.Post();
    s.cds.First();
    s.cds.Delete(); // the modified row, deleted after its change
    EXPECT_EQ(s.cds.ChangeCount(), 3);
    s.cds.CancelUpdates();
    EXPECT_EQ(snapshot(), read);
    EXPECT_EQ(s.cds.ChangeCount(), 0);
}

TEST(DbClientDataSet, EditPostAndDeleteErrorsGoThroughTheirEvents) {
    TempDir dir;
    Stack s(CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql), "SELECT * FROM R", false);
    db::Field* cod = s.cds.AddField("COD", FieldType::ftFixedChar, 3, true);
    cod->SetDisplayLabel(QString::fromUtf8("Código"));
    s.cds.AddField("N", FieldType::ftInteger);
    s.cds.Open();
    EXPECT_EQ(s.cds.FieldCount(), 2);

    struct Case {
        const char* what;
        bool setHandler;
        DataAction action;
        const char* expected; // "abort", or the database error's text
    } cases[] = {
        {"no handler", false, DataAction::daFail, "Field 'Código' must have a value"},
        {"fail", true, DataAction::daFail, "Field 'Código' must have a value"},
        {"abort", true, DataAction::daAbort, "abort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList seen;
        s.cds.OnPostError = nullptr;
        if (c.setHandler)
            s.cds.OnPostError = [&](db::DataSet* d, const vcl::EDatabaseError& e, DataAction& a) {
                EXPECT_EQ(d, &s.cds);
                EXPECT_EQ(a, DataAction::daFail);
                seen << e.Message();
                a = c.action;
            };
        s.cds.Append();
        s.cds.FieldByName("N")->SetAsInteger(3);
        QString outcome;
        try {
            s.cds.Post();
            outcome = "posted";
        } catch (const vcl::EAbort&) {
            outcome = "abort";
        } catch (const vcl::EDatabaseError& e) {
            outcome = e.Message();
        }
        EXPECT_EQ(outcome, QString::fromUtf8(c.expected));
        EXPECT_EQ(seen.size(), c.setHandler ? 1 : 0);
        EXPECT_EQ(s.cds.State(), db::DataSetState::dsInsert); // the row stays in editing
        s.cds.Cancel();
    }

    // A retry after the handler fixed the row posts it.
    s.cds.OnPostError = [&](db::DataSet*, const vcl::EDatabaseError&, DataAction& a) {
        s.cds.FieldByName("COD")->SetAsString("X");
        a = DataAction::daRetry;
    };
    s.cds.Append();
    s.cds.Post();
    EXPECT_EQ(s.cds.ChangeCount(), 1);

    // Deleting from an empty dataset is refused before any event.
    Stack empty(s.conn.DatabasePath(), "select * from R where 1 = 0", false);
    int calls = 0;
    empty.cds.OnDeleteError = [&](db::DataSet*, const vcl::EDatabaseError&, DataAction&) { ++calls; };
    empty.cds.Open();
    EXPECT_EQ(ErrorOf([&] { empty.cds.Delete(); }), "Cannot perform this operation on an empty dataset");
    EXPECT_EQ(calls, 0);
}

TEST(DbClientDataSet, TableNamesItsOwnStatement) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kSettingsSql);
    db::SQLConnection conn;
    conn.GetParams().Set("Database", path);
    conn.GetParams().Set("User_Name", ServerUser());
    conn.GetParams().Set("Password", ServerPassword());
    db::Table table;
    table.connection = &conn;
    table.TableName = "R";
    db::Provider p;
    p.DataSet = &table;
    db::ClientDataSet cds;
    cds.provider = &p;
    cds.Open();
    EXPECT_EQ(cds.RecordCount(), 3);
    cds.Edit();
    cds.FieldByName("NOTA")->SetAsString("nueva nota");
    cds.Post();
    EXPECT_EQ(cds.ApplyUpdates(0), 0);
    EXPECT_EQ(Rows(path, "select NOTA from R where NOTA is not null order by COD"),
              (std::vector<QStringList>{{"nueva nota"}}));
}

// An insertion writes every column given a value, a null too, so that no
// default of the table replaces it; a column never given one takes its
// default. Rows that fill different columns share one apply, and an
// inserted row edited before the apply writes the columns of both steps.
TEST(DbClientDataSet, InsertionWritesEveryAssignedColumnNullIncluded) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, R"(
CREATE TABLE D (
  COD CHAR(3) NOT NULL,
  TXT VARCHAR(10) DEFAULT 'DEF',
  N   INTEGER DEFAULT 77,
  F   DATE DEFAULT '2000-01-01'
);
)");
    Stack s(path, "SELECT * FROM D", false);
    s.cds.Open();
    struct Caso {
        const char* cod;
        std::vector<std::pair<const char*, Value>> valores; // columns given a value
    };
    const std::vector<Caso> casos = {
        {"A", {{"TXT", Value()}, {"N", Value()}, {"F", Value()}}},
        {"B", {{"N", Value::FromInteger(5)}}},
        {"C", {{"TXT", Value::FromText("x")}, {"F", Value()}}},
        {"D", {}},
    };
    for (const Caso& c : casos) {
        s.cds.Append();
        s.cds.FieldByName("COD")->SetAsString(c.cod);
        for (const auto& [campo, valor] : c.valores)
            s.cds.FieldByName(campo)->SetAsVariant(valor);
        s.cds.Post();
    }
    // Row "D" edited in the cache: its cleared TXT is written as null.
    ASSERT_TRUE(s.cds.Locate("COD", Value::FromText("D")));
    s.cds.Edit();
    s.cds.FieldByName("TXT")->Clear();
    s.cds.Post();
    EXPECT_EQ(s.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(Rows(path, "select COD, TXT, N, F = '2000-01-01' from D order by COD"),
              (std::vector<QStringList>{{"A  ", "<null>", "<null>", "<null>"},
                                        {"B  ", "DEF", "5", "True"},
                                        {"C  ", "x", "77", "<null>"},
                                        {"D  ", "<null>", "77", "True"}}));
}

// A deletion takes exactly the row read: of two identical rows one stays,
// and rows alike in all but a blob are told apart by it.
TEST(DbClientDataSet, DeletionAmongIdenticalRowsTakesTheRowRead) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, R"(
CREATE TABLE R (COD CHAR(3), N INTEGER, NOTA BLOB SUB_TYPE TEXT);
INSERT INTO R VALUES ('A', 1, 'x');
INSERT INTO R VALUES ('A', 1, 'y');
INSERT INTO R VALUES ('A', 1, 'x');
INSERT INTO R VALUES ('B', 2, NULL);
)");
    Stack s(path, "select * from R", false);
    s.cds.Open();
    s.cds.First();
    s.cds.Delete(); // the first 'x'
    s.cds.First();
    s.cds.Delete(); // the 'y', alike in all but its blob
    EXPECT_EQ(s.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(Rows(path, "select COD, N, NOTA from R order by COD"),
              (std::vector<QStringList>{{"A  ", "1", "x"}, {"B  ", "2", "<null>"}}));
}

// Names that a statement can only carry quoted (reserved words, lower and
// mixed case) go through insertion, modification and deletion as the
// database stores them; a computed column is read and never written.
TEST(DbClientDataSet, QuotedNamesAndComputedColumnsThroughEveryChange) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, R"(
CREATE TABLE "Orden" ("DATE" DATE, "ORDER" INTEGER, "USER" VARCHAR(5), "VALUE" INTEGER, "nota" VARCHAR(5),
  DOBLE COMPUTED BY ("VALUE" * 2));
INSERT INTO "Orden" ("DATE", "ORDER", "USER", "VALUE", "nota") VALUES ('2024-01-01', 1, 'a', 10, 'uno');
INSERT INTO "Orden" ("DATE", "ORDER", "USER", "VALUE", "nota") VALUES ('2024-01-02', 2, 'b', 20, 'dos');
)");
    Stack s(path, "select * from \"Orden\" order by \"ORDER\"", false);
    s.cds.Open();
    ASSERT_EQ(s.cds.FieldCount(), 6);
    EXPECT_TRUE(s.cds.FieldByName("DOBLE")->ReadOnly());
    EXPECT_FALSE(s.cds.FieldByName("VALUE")->ReadOnly());
    s.cds.First();
    s.cds.Edit();
    s.cds.FieldByName("VALUE")->SetAsInteger(11);
    s.cds.Post();
    s.cds.Next();
    s.cds.Delete();
    s.cds.Append();
    for (const auto& [campo, valor] :
         std::vector<std::pair<const char*, Value>>{{"DATE", Value::FromDate(QDate(2024, 1, 3))},
                                                    {"ORDER", Value::FromInteger(3)},
                                                    {"USER", Value::FromText("c")},
                                                    {"VALUE", Value::FromInteger(30)},
                                                    {"nota", Value::FromText("tres")}})
        s.cds.FieldByName(campo)->SetAsVariant(valor);
    s.cds.Post();
    s.cds.PrepareUpdates();
    EXPECT_EQ(s.cds.ApplyUpdates(0), 0);
    EXPECT_EQ(
        Rows(path,
             "select CAST(\"DATE\" AS VARCHAR(10)), \"ORDER\", \"USER\", \"VALUE\", \"nota\", DOBLE from \"Orden\" "
             "order by \"ORDER\""),
        (std::vector<QStringList>{{"2024-01-01", "1", "a", "11", "uno", "22"},
                                  {"2024-01-03", "3", "c", "30", "tres", "60"}}));
}
