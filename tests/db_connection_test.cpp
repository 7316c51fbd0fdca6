// The dataset layer against the real server: attaching, the client's error
// texts, statements with parameters, the values as stored, and the fields
// that datasets lay over the columns.
#include "support/support.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <gtest/gtest.h>

using namespace testsupport;
using db::FieldType;
using db::Value;

namespace {

std::unique_ptr<db::SQLConnection> Connect(const QString& path)
{
    auto c = std::make_unique<db::SQLConnection>();
    c->GetParams().Set("Database", path);
    c->GetParams().Set("User_Name", ServerUser());
    c->GetParams().Set("Password", ServerPassword());
    return c;
}

const char* kTypesSql = R"(
CREATE TABLE T (
  V   VARCHAR(20) NOT NULL,
  C   CHAR(10),
  S   SMALLINT,
  I   INTEGER NOT NULL,
  L   BIGINT,
  N2  NUMERIC(15,2),
  N4  NUMERIC(18,4),
  NS  NUMERIC(4,1),
  F   FLOAT,
  D   DOUBLE PRECISION,
  DT  DATE,
  TM  TIME,
  TS  TIMESTAMP,
  M   BLOB SUB_TYPE TEXT,
  B   BLOB SUB_TYPE 0,
  BO  BOOLEAN
);
INSERT INTO T VALUES ('abc', 'ab', -7, 42, 9000000000, 1234.56, -0.0005, 12.3, 1.5, 2.25,
  '2024-02-29', '23:59:58.1234', '1858-11-17 00:00:00.0001', 'memo', NULL, TRUE);
)";

} // namespace

TEST(DbConnection, ConnectErrorsCarryTheClientsText)
{
    TempDir dir;
    const QString good = CreateDatabase(dir.file("a.fdb"), {});
    struct Case {
        const char* what;
        QString path, user, password;
        QString expected;
    } cases[] = {
        {"wrong password", good, ServerUser(), "wrong",
         "Your user name and password are not defined. Ask your database administrator to set up a Firebird login."},
        {"unknown host", "nohost:/x/y.fdb", ServerUser(), ServerPassword(),
         "Unable to complete network request to host \"nohost\".\n"},
        {"missing file", ServerHost() + ":" + dir.file("missing.fdb"), ServerUser(), ServerPassword(),
         "I/O error during \"open\" operation for file"},
        {"no user at all", good, "", "", "Your user name and password are not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::IBDatabase conn;
        conn.DatabaseName = c.path;
        conn.GetParams().Set("user_name", c.user);
        conn.GetParams().Set("password", c.password);
        QString msg = ErrorOf([&] { conn.Open(); });
        EXPECT_TRUE(msg.contains(c.expected)) << msg.toStdString();
        EXPECT_FALSE(conn.Connected());
    }
}

TEST(DbConnection, BackslashesInThePathBecomeSlashes)
{
    TempDir dir;
    CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER); INSERT INTO X VALUES (5);");
    QString windowsStyle = ServerHost() + ":" + dir.file("a.fdb").replace('/', '\\');
    auto c = Connect(windowsStyle);
    c->Open();
    EXPECT_EQ(c->Execute("select A from X").rows.at(0).at(0), Value::FromInteger(5));
    // The path as the system built it stays as it was.
    EXPECT_EQ(c->DatabasePath(), windowsStyle);
}

TEST(DbConnection, DatasetsConnectOnDemandAndCloseNeverThrows)
{
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER); INSERT INTO X VALUES (1);");
    auto c = Connect(path);
    db::Query q;
    q.connection = c.get();
    q.SQL << "select A from X";
    int before = db::Connection::AttachCount();
    q.Open();
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(db::Connection::AttachCount(), before + 1);
    q.Close();
    c->Close();
    c->Close();

    // A statement run on a closed connection attaches again with the values
    // it holds now.
    q.SQL.clear();
    q.SQL << "insert into X values (2)";
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
    EXPECT_EQ(db::Connection::AttachCount(), before + 2);

    c->Close();
    c->GetParams().Set("Password", "");
    EXPECT_TRUE(ErrorOf([&] { q.ExecSQL(); }).contains("Your user name and password are not defined"));
}

TEST(DbConnection, SqlConnectionParameters)
{
    db::SQLConnection c;
    EXPECT_EQ(c.GetParams().Lines(),
              QStringList({"BlobSize=-1", "CommitRetain=False", "LocaleCode=0000", "RoleName=RoleName",
                           "SQLDialect=3", "Interbase TransIsolation=ReadCommited", "WaitOnLocks=True",
                           "Trim Char=False"}));
    c.GetParams().Set("user_name", "SYSDBA");
    c.GetParams().Set("USER_NAME", "OTHER");
    EXPECT_EQ(c.GetParams().Value("User_Name"), "OTHER");
    EXPECT_EQ(c.GetParams().Lines().filter("OTHER").size(), 1);
    c.GetParams().Set("User_name", "");
    EXPECT_FALSE(c.GetParams().Has("User_Name"));
}

TEST(DbConnection, ColumnsDescribeTheirTypes)
{
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql));
    c->Open();
    db::ResultSet rs = c->Execute("select T.*, I + 1 AS EXPR from T");
    struct Col {
        const char* name;
        FieldType type;
        int size;
        bool required;
    } expected[] = {
        {"V", FieldType::ftString, 20, true},     {"C", FieldType::ftFixedChar, 10, false},
        {"S", FieldType::ftSmallint, 0, false},   {"I", FieldType::ftInteger, 0, true},
        {"L", FieldType::ftLargeint, 0, false},   {"N2", FieldType::ftFMTBcd, 2, false},
        {"N4", FieldType::ftFMTBcd, 4, false},    {"NS", FieldType::ftFMTBcd, 1, false},
        {"F", FieldType::ftFloat, 0, false},      {"D", FieldType::ftFloat, 0, false},
        {"DT", FieldType::ftDate, 0, false},      {"TM", FieldType::ftTime, 0, false},
        {"TS", FieldType::ftTimeStamp, 0, false}, {"M", FieldType::ftMemo, 0, false},
        {"B", FieldType::ftBlob, 0, false},       {"BO", FieldType::ftBoolean, 0, false},
        {"EXPR", FieldType::ftLargeint, 0, true}, // from a NOT NULL column
    };
    ASSERT_EQ(rs.columns.size(), std::size(expected));
    for (size_t i = 0; i < rs.columns.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rs.columns[i].name, expected[i].name);
        EXPECT_EQ(rs.columns[i].type, expected[i].type);
        EXPECT_EQ(rs.columns[i].size, expected[i].size);
        EXPECT_EQ(rs.columns[i].required, expected[i].required);
        EXPECT_EQ(rs.columns[i].relation, i + 1 < rs.columns.size() ? "T" : "");
    }

    // Values keep their stored form.
    const auto& r = rs.rows.at(0);
    EXPECT_EQ(r[0], Value::FromText("abc"));
    EXPECT_EQ(r[1], Value::FromText("ab        "));
    EXPECT_EQ(r[2], Value::FromInteger(-7));
    EXPECT_EQ(r[4], Value::FromInteger(9000000000LL));
    EXPECT_EQ(r[5], Value::FromScaled(123456, -2));
    EXPECT_EQ(r[6], Value::FromScaled(-5, -4));
    EXPECT_EQ(r[7], Value::FromScaled(123, -1));
    EXPECT_EQ(r[8], Value::FromDouble(1.5));
    EXPECT_EQ(r[10].toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(r[11], Value::FromIscTime(((23 * 60 + 59) * 60 + 58) * 10000u + 1234u));
    EXPECT_EQ(r[12], Value::FromIscTimestamp(0, 1));
    EXPECT_EQ(r[13], Value::FromBlob("memo"));
    EXPECT_TRUE(r[14].isNull());
    EXPECT_EQ(r[15], Value::FromBoolean(true));
}

TEST(DbConnection, ParametersOfEveryKindRoundTrip)
{
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql + QString("DELETE FROM T;")));
    c->Open();
    QByteArray bigBlob;
    for (int i = 0; i < 200000; ++i)
        bigBlob.append(char(i * 7 % 256));
    std::vector<Value> values = {
        Value::FromText("x\x80\xff"),
        Value::FromText("ab        "),
        Value::FromInteger(-32768),
        Value::FromInteger(2147483647),
        Value::FromInteger(-9000000000LL),
        Value::FromScaled(-1, -2),
        Value::FromScaled(99999999999999LL, -4),
        Value(),
        Value::FromDouble(0.5),
        Value::FromDouble(1.0 / 3.0),
        Value::FromIscDate(-678575), // 0001-01-01
        Value::FromIscTime(863999999),
        Value::FromIscTimestamp(60000, 5),
        Value::FromText(QByteArray(40000, 'm')), // text into a text blob
        Value::FromBlob(bigBlob),
        Value::FromBoolean(false),
    };
    auto rs = c->Execute("insert into T values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", values, false);
    EXPECT_EQ(rs.rowsAffected, 1);
    auto row = c->Execute("select * from T").rows.at(0);
    values[13] = Value::FromBlob(QByteArray(40000, 'm'));
    ASSERT_EQ(row.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(row[i] == values[i]) << row[i].toString().left(40).toStdString();
    }
    // Found again through the same values.
    auto found = c->Execute("select count(*) from T where V = ? and C = ? and N2 = ? and TM = ? and TS = ?",
                            {values[0], values[1], values[5], values[11], values[12]});
    EXPECT_EQ(found.rows.at(0).at(0), Value::FromInteger(1));

    EXPECT_TRUE(ErrorOf([&] { c->Execute("insert into T (I, V) values (?, ?)", {Value::FromInteger(1)}); })
                    .contains("parameters"));
}

TEST(DbConnection, StatementsCommitAtOnceUnlessATransactionIsOpen)
{
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER);");
    auto c = Connect(path);
    auto other = Connect(path);
    c->Open();
    other->Open();
    auto count = [&] { return other->Execute("select count(*) from X").rows.at(0).at(0).integer(); };

    c->Execute("insert into X values (1)", {}, false);
    EXPECT_EQ(count(), 1);

    c->StartTransaction();
    c->Execute("insert into X values (2)", {}, false);
    EXPECT_EQ(count(), 1);
    c->Rollback();
    EXPECT_EQ(count(), 1);

    c->StartTransaction();
    c->Execute("insert into X values (3)", {}, false);
    c->Commit();
    EXPECT_EQ(count(), 2);

    // A failed statement in its own transaction leaves nothing behind.
    EXPECT_TRUE(ErrorOf([&] { c->Execute("insert into NOPE values (1)", {}, false); }).contains("NOPE"));
    EXPECT_FALSE(c->InTransaction());
}

// A row lock taken without waiting: another attachment's try fails at once
// while it is held, and succeeds once it is released, by ReleaseLock or by
// closing; reads and the holder's own statements are not held up.
TEST(DbConnection, RowLocksDoNotWaitAndGoWithTheirHolder)
{
    TempDir dir;
    const QString path =
        CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE R (K CHAR(3), V INTEGER); INSERT INTO R VALUES ('A', 1); "
                                              "INSERT INTO R VALUES ('B', 2); CREATE TABLE E (N INTEGER);");
    auto a = Connect(path);
    auto b = Connect(path);
    const QString lockA = "select K from R where K = 'A' with lock";
    const QString lockB = "select K from R where K = 'B' with lock";

    ASSERT_TRUE(a->TryLock(lockA)); // connects on demand
    EXPECT_FALSE(b->TryLock(lockA));
    EXPECT_TRUE(b->TryLock(lockB)); // another row is free
    b->ReleaseLock();
    // The holder reads the locked row and writes elsewhere meanwhile, and
    // others read it.
    EXPECT_EQ(a->Execute("select V from R where K = 'A'").rows.at(0).at(0).integer(), 1);
    a->Execute("insert into E values (1)", {}, false);
    EXPECT_EQ(b->Execute("select count(*) from E").rows.at(0).at(0).integer(), 1);
    EXPECT_EQ(b->Execute("select V from R where K = 'A'").rows.at(0).at(0).integer(), 1);

    a->ReleaseLock();
    ASSERT_TRUE(b->TryLock(lockA));
    EXPECT_FALSE(a->TryLock(lockA));
    b->Close();
    EXPECT_TRUE(a->TryLock(lockA));
    a->Close();

    // No row to lock, and a statement the server rejects.
    EXPECT_FALSE(a->TryLock("select K from R where K = 'Z' with lock"));
    EXPECT_TRUE(ErrorOf([&] { a->TryLock("select K from NOPE with lock"); }).contains("NOPE"));
    EXPECT_TRUE(b->TryLock(lockA));
}

TEST(DbValue, CurrencyRoundsHalfAwayFromZero)
{
    struct Case {
        Value v;
        int64_t expected;
    } cases[] = {
        {Value(), 0},
        {Value::FromInteger(3), 30000},
        {Value::FromScaled(123456, -2), 12345600},
        {Value::FromScaled(123455, -5), 12346},
        {Value::FromScaled(-123455, -5), -12346},
        {Value::FromScaled(123454, -5), 12345},
        {Value::FromScaled(-1, -8), 0},
        {Value::FromScaled(5, -5), 1},
        {Value::FromDouble(2.5), 25000},
        {Value::FromDouble(-1.25), -12500},
        {Value::FromText("12.34565"), 123457},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.toString().toStdString());
        EXPECT_EQ(c.v.toCurrency(), c.expected);
    }
}

TEST(DbValue, TextForms)
{
    vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
    struct Case {
        Value v;
        QString expected;
    } cases[] = {
        {Value(), ""},
        {Value::FromScaled(123450, -2), "1234.5"},
        {Value::FromScaled(-5, -4), "-0.0005"},
        {Value::FromScaled(700, -2), "7"},
        {Value::FromInteger(-12), "-12"},
        {Value::FromDate(QDate(2024, 2, 29)), "29/02/2024"},
        {Value::FromTime(QTime(7, 5, 3)), "07:05:03"},
        {Value::FromText("caf\xe9  "), QString::fromUtf8("café  ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.v.toString(), c.expected);
    EXPECT_THROW(Value::FromText("12x").toInt64(), vcl::EConvertError);
    EXPECT_LT(Value::compare(Value(), Value::FromInteger(-5)), 0);
    EXPECT_LT(Value::compare(Value::FromScaled(150, -2), Value::FromInteger(2)), 0);
    EXPECT_GT(Value::compare(Value::FromText("b"), Value::FromText("a")), 0);
}

TEST(DbDataSet, PersistentFieldsBindByNameOrFail)
{
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql));
    struct Case {
        const char* what;
        QString name;
        FieldType type;
        QString error; // empty: binds
    } cases[] = {
        {"string on char", "c", FieldType::ftString, ""},
        {"fixed on varchar", "V", FieldType::ftFixedChar, ""},
        {"integer on smallint", "S", FieldType::ftInteger, ""},
        {"blob on memo", "M", FieldType::ftBlob, ""},
        {"missing", "NOPE", FieldType::ftInteger, "Field 'NOPE' not found"},
        {"integer on varchar", "V", FieldType::ftInteger,
         "Type mismatch for field 'V', expecting: Integer actual: String"},
        {"integer on bigint", "L", FieldType::ftInteger,
         "Type mismatch for field 'L', expecting: Integer actual: LargeInt"},
        {"date on timestamp", "TS", FieldType::ftDate,
         "Type mismatch for field 'TS', expecting: Date actual: TimeStamp"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        db::Query q;
        q.connection = c.get();
        q.SQL << "select * from T";
        db::Field* f = q.AddField(k.name, k.type);
        QString err = ErrorOf([&] { q.Open(); });
        if (k.error.isEmpty()) {
            EXPECT_EQ(err, "<no EDatabaseError>");
            EXPECT_EQ(q.FieldCount(), 1);
            EXPECT_FALSE(f->IsNull());
        } else {
            EXPECT_EQ(err, k.error);
            EXPECT_FALSE(q.Active());
        }
    }
}

TEST(DbDataSet, FieldReadings)
{
    vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql));
    db::Query q;
    q.connection = c.get();
    q.SQL << "select * from T";
    q.Open();
    EXPECT_EQ(q.FieldCount(), 16);
    EXPECT_EQ(q.FieldByName("c")->AsString(), "ab        ");
    EXPECT_TRUE(q.FieldByName("C")->FixedChar());
    EXPECT_EQ(q.FieldByName("I")->AsInteger(), 42);
    EXPECT_EQ(q.FieldByName("I")->AsString(), "42");
    EXPECT_TRUE(q.FieldByName("I")->Required());
    EXPECT_EQ(q.FieldByName("N2")->AsCurrency(), 12345600);
    EXPECT_EQ(q.FieldByName("DT")->AsString(), "29/02/2024");
    EXPECT_EQ(q.FieldByName("TM")->AsString(), "23:59:58");
    EXPECT_EQ(q.FieldByName("M")->AsString(), "memo");
    EXPECT_EQ(q.FieldByName("B")->AsString(), "");
    EXPECT_THROW(q.FieldByName("V")->AsInteger(), vcl::EConvertError);
    EXPECT_EQ(ErrorOf([&] { q.FieldByName("ZZ"); }), "Field 'ZZ' not found");
    EXPECT_EQ(ErrorOf([&] { q.Fields(0)->SetAsString("x"); }), "Dataset not in edit or insert mode");
}

TEST(DbDataSet, CursorMovesAsTheClassLibraryDoes)
{
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {},
                                    "CREATE TABLE X (A INTEGER, K INTEGER);"
                                    "INSERT INTO X VALUES (1, 20); INSERT INTO X VALUES (2, 10);"
                                    "INSERT INTO X VALUES (3, 20);"
                                    "CREATE TABLE NAMES (K INTEGER, NAME VARCHAR(10));"
                                    "INSERT INTO NAMES VALUES (10, 'ten'); INSERT INTO NAMES VALUES (20, 'twenty');"));
    db::Query q;
    q.connection = c.get();
    q.SQL << "select * from X where A < 0";
    EXPECT_EQ(ErrorOf([&] { q.First(); }), "Cannot perform this operation on a closed dataset");
    q.Open();
    EXPECT_TRUE(q.Eof() && q.Bof() && q.IsEmpty());
    EXPECT_EQ(q.RecNo(), 0);
    q.Next();
    EXPECT_TRUE(q.Eof() && q.Bof());
    EXPECT_TRUE(q.FieldByName("A")->IsNull());
    q.Close();

    q.SQL.clear();
    q.SQL << "select * from X order by A";
    std::vector<db::DataEvent> events;
    q.Subscribe([&](db::DataEvent e) { events.push_back(e); });
    q.Open();
    EXPECT_TRUE(q.Bof());
    EXPECT_FALSE(q.Eof());
    QStringList seen;
    while (!q.Eof()) {
        seen << q.FieldByName("A")->AsString();
        q.Next();
    }
    EXPECT_EQ(seen, QStringList({"1", "2", "3"}));
    EXPECT_EQ(q.RecNo(), 3); // stays on the last row
    q.Prior();
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_FALSE(q.Eof());
    q.Last();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.RecNo(), 3);
    q.First();
    q.Prior();
    EXPECT_TRUE(q.Bof());
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_TRUE(q.Locate("A", Value::FromInteger(2)));
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_FALSE(q.Locate("A", Value::FromInteger(9)));
    EXPECT_EQ(q.RecNo(), 2);

    // Stable sort: rows with equal keys keep their order.
    q.SortRows({{q.FieldByName("K"), true}});
    QStringList order;
    for (int r = 0; r < q.RecordCount(); ++r)
        order << q.FieldByName("A")->ValueAt(r).toString();
    EXPECT_EQ(order, QStringList({"1", "3", "2"}));
    EXPECT_EQ(q.RecNo(), 1);
    q.Close();
    EXPECT_EQ(events.front(), db::DataEvent::Opened);
    EXPECT_EQ(events.back(), db::DataEvent::Closed);

    // Lookup fields read the lookup dataset at each row.
    db::Query names;
    names.connection = c.get();
    names.SQL << "select * from NAMES";
    db::Query x;
    x.connection = c.get();
    x.SQL << "select A, K from X order by A";
    x.AddField("A", FieldType::ftInteger);
    x.AddField("K", FieldType::ftInteger);
    db::Field* name = x.AddLookupField("NAME", 10, "K", &names, "K", "NAME");
    x.Open();
    EXPECT_EQ(name->AsString(), "");
    names.Open();
    EXPECT_EQ(name->AsString(), "twenty");
    EXPECT_EQ(name->ValueAt(1).toString(), "ten");
}
