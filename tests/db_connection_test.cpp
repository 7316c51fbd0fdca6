// The dataset layer against the real server: attaching, the client's error
// texts, statements with parameters, the values as stored, and the fields
// that datasets lay over the columns.
#include "support/support.h"
#include "support/timebounds.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

using namespace testsupport;
using db::FieldType;
using db::Value;

namespace {

// Builds the connection and sets its database, user name and password, but does not open it. The
// tests attach later, either through Open or on demand when a statement or lock first needs the
// server.
std::unique_ptr<db::SQLConnection> Connect(const QString& path) {
    auto c = std::make_unique<db::SQLConnection>();
    c->GetParams().Set("Database", path);
    c->GetParams().Set("User_Name", ServerUser());
    c->GetParams().Set("Password", ServerPassword());
    return c;
}

// Holds one column of each type the tests check, plus one row. The row includes a leap day, a time
// and a timestamp with a four-digit fraction, a NULL binary blob and a TRUE boolean.
// ColumnsDescribeTheirTypes and FieldReadings index these columns in this order.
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

// Each case attaches with one bad input. The client's message must contain the expected text, and
// the connection must stay unattached afterwards.
TEST(DbConnection, ConnectErrorsCarryTheClientsText) {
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
    // A fresh IBDatabase per case keeps a failed attach in one case from affecting the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::IBDatabase conn;
        conn.DatabaseName = c.path;
        conn.GetParams().Set("user_name", c.user);
        conn.GetParams().Set("password", c.password);
        // ErrorOf runs the lambda and returns the text of the database error it raised. When
        // nothing is raised, the tests compare its result with "<no EDatabaseError>".
        QString msg = ErrorOf([&] { conn.Open(); });
        EXPECT_TRUE(msg.contains(c.expected)) << msg.toStdString();
        EXPECT_FALSE(conn.Connected());
    }
}

// A Windows-style path, with every slash in the file part turned into a backslash, must still
// reach the same file. The server host part is left unchanged.
TEST(DbConnection, BackslashesInThePathBecomeSlashes) {
    TempDir dir;
    CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER); INSERT INTO X VALUES (5);");
    QString windowsStyle = ServerHost() + ":" + dir.file("a.fdb").replace('/', '\\');
    auto c = Connect(windowsStyle);
    c->Open();
    // Reading the 5 stored by the setup script proves the backslashed path opened the right
    // database.
    EXPECT_EQ(c->Execute("select A from X").rows.at(0).at(0), Value::FromInteger(5));
    // The path as the system built it stays as it was.
    EXPECT_EQ(c->DatabasePath(), windowsStyle);
}

// A query on an unopened connection attaches it when the query opens. Close may be called twice
// without raising. After the password is removed, an on-demand attach fails with the client's
// text.
TEST(DbConnection, DatasetsConnectOnDemandAndCloseNeverThrows) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER); INSERT INTO X VALUES (1);");
    auto c = Connect(path);
    db::Query q;
    q.connection = c.get();
    q.SQL << "select A from X";
    // AttachCount is a class-wide counter. The test checks its change from this baseline, not its
    // absolute value, so other attachments made earlier do not matter.
    int before = db::Connection::AttachCount();
    q.Open();
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(db::Connection::AttachCount(), before + 1);
    q.Close();
    c->Close();
    // The second Close meets an already closed connection and must not throw.
    c->Close();

    // A statement run on a closed connection attaches again with the values
    // it holds now.
    q.SQL.clear();
    q.SQL << "insert into X values (2)";
    // ExecSQL on the closed connection triggers the second attach counted below, using the
    // parameters the connection holds at that moment.
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
    EXPECT_EQ(db::Connection::AttachCount(), before + 2);

    c->Close();
    // Setting a parameter to an empty value removes it, as SqlConnectionParameters shows. The next
    // on-demand attach therefore sends no password and fails.
    c->GetParams().Set("Password", "");
    EXPECT_TRUE(ErrorOf([&] { q.ExecSQL(); }).contains("Your user name and password are not defined"));
}

// The parameter list starts with eight default lines in this exact order. Keys match without
// regard to case: a later Set under another spelling replaces the value in place, so the list
// keeps a single line. Setting an empty value deletes the key.
TEST(DbConnection, SqlConnectionParameters) {
    db::SQLConnection c;
    EXPECT_EQ(c.GetParams().Lines(),
              QStringList({"BlobSize=-1", "CommitRetain=False", "LocaleCode=0000", "RoleName=RoleName", "SQLDialect=3",
                           "Interbase TransIsolation=ReadCommited", "WaitOnLocks=True", "Trim Char=False"}));
    c.GetParams().Set("user_name", "SYSDBA");
    c.GetParams().Set("USER_NAME", "OTHER");
    EXPECT_EQ(c.GetParams().Value("User_Name"), "OTHER");
    // Exactly one line holds OTHER, so the second Set replaced the first entry rather than adding
    // a line.
    EXPECT_EQ(c.GetParams().Lines().filter("OTHER").size(), 1);
    c.GetParams().Set("User_name", "");
    EXPECT_FALSE(c.GetParams().Has("User_Name"));
}

// Reads the kTypesSql row plus an expression column. For each column it checks the type the layer
// maps it to, its size, its required flag and its source relation. It then checks that each value
// keeps the form the server stored.
TEST(DbConnection, ColumnsDescribeTheirTypes) {
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql));
    c->Open();
    // EXPR is computed from the NOT NULL column I, so it is reported as required. Unlike the
    // table's columns, it has no relation.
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
    // The count must match first, because the loop below indexes expected by the result's column
    // index.
    ASSERT_EQ(rs.columns.size(), std::size(expected));
    for (size_t i = 0; i < rs.columns.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rs.columns[i].name, expected[i].name);
        EXPECT_EQ(rs.columns[i].type, expected[i].type);
        // size is the declared length for character columns and the scale digits for NUMERIC
        // columns, e.g. 2 for N2 and 1 for NS. It is 0 for every other type.
        EXPECT_EQ(rs.columns[i].size, expected[i].size);
        EXPECT_EQ(rs.columns[i].required, expected[i].required);
        // Every column except the last comes from T. Only the trailing EXPR has an empty relation.
        EXPECT_EQ(rs.columns[i].relation, i + 1 < rs.columns.size() ? "T" : "");
    }

    // Values keep their stored form.
    const auto& r = rs.rows.at(0);
    EXPECT_EQ(r[0], Value::FromText("abc"));
    // CHAR(10) pads 'ab' with eight trailing spaces, and the value keeps them.
    EXPECT_EQ(r[1], Value::FromText("ab        "));
    EXPECT_EQ(r[2], Value::FromInteger(-7));
    EXPECT_EQ(r[4], Value::FromInteger(9000000000LL));
    // 1234.56 in NUMERIC(15,2) comes back as the integer 123456 with scale -2, not as a double.
    EXPECT_EQ(r[5], Value::FromScaled(123456, -2));
    // -0.0005 in NUMERIC(18,4) is the integer -5 at scale -4.
    EXPECT_EQ(r[6], Value::FromScaled(-5, -4));
    EXPECT_EQ(r[7], Value::FromScaled(123, -1));
    EXPECT_EQ(r[8], Value::FromDouble(1.5));
    EXPECT_EQ(r[10].toDate(), QDate(2024, 2, 29));
    // The inserted 23:59:58.1234 is traced here as ((23*60+59)*60+58)*10000+1234 = 863981234 in
    // FromIscTime's units.
    EXPECT_EQ(r[11], Value::FromIscTime(((23 * 60 + 59) * 60 + 58) * 10000u + 1234u));
    // The inserted '1858-11-17 00:00:00.0001' reads back as date part 0 and time part 1.
    EXPECT_EQ(r[12], Value::FromIscTimestamp(0, 1));
    EXPECT_EQ(r[13], Value::FromBlob("memo"));
    // B was inserted as NULL, so its value reports null rather than an empty blob.
    EXPECT_TRUE(r[14].isNull());
    EXPECT_EQ(r[15], Value::FromBoolean(true));
}

// Writes one row through sixteen positional parameters, one per column of T, then reads it back
// and compares every value. It then finds the row again with five of those values. It checks that
// too few values for the placeholders raises an error naming parameters.
TEST(DbConnection, ParametersOfEveryKindRoundTrip) {
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql + QString("DELETE FROM T;")));
    c->Open();
    // The blob is 200000 bytes. Because 7 shares no factor with 256, every 256 consecutive values
    // of i*7%256 cover all byte values 0..255.
    QByteArray bigBlob;
    for (int i = 0; i < 200000; ++i)
        bigBlob.append(char(i * 7 % 256));
    // The values line up with T's columns. Index 7 (NS) is left null, and the 32767, 2147483647
    // and -32768 ends test the limits of SMALLINT and INTEGER storage.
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
    // Text sent into the text blob M reads back as a blob value, so the expectation is swapped
    // before comparing.
    values[13] = Value::FromBlob(QByteArray(40000, 'm'));
    ASSERT_EQ(row.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        // Each failure message is cut to 40 characters, because the blob values are 40000 and
        // 200000 bytes long.
        EXPECT_TRUE(row[i] == values[i]) << row[i].toString().left(40).toStdString();
    }
    // Found again through the same values.
    auto found = c->Execute("select count(*) from T where V = ? and C = ? and N2 = ? and TM = ? and TS = ?",
                            {values[0], values[1], values[5], values[11], values[12]});
    EXPECT_EQ(found.rows.at(0).at(0), Value::FromInteger(1));

    EXPECT_TRUE(ErrorOf([&] {
                    // Two placeholders receive one value, so the statement must fail, and the
                    // message must mention parameters.
                    c->Execute("insert into T (I, V) values (?, ?)", {Value::FromInteger(1)});
                }).contains("parameters"));
}

// One statement run again and again, its values changing kind, scale and
// length from run to run (and back), stores each run's values as given.
TEST(DbConnection, ARepeatedStatementTakesEachRunsValues) {
    // Each run changes some part of the values. The text grows from 2 characters to the column's
    // full 40, then turns null. N goes from scale -2 to a plain integer to a double. The blob text
    // grows to 5000 bytes and shrinks again.
    TempDir dir;
    auto c = Connect(CreateDatabase(
        dir.file("a.fdb"), {}, "CREATE TABLE X (K INTEGER, A VARCHAR(40), N NUMERIC(18,4), B BLOB SUB_TYPE TEXT);"));
    const std::vector<std::vector<Value>> runs = {
        {Value::FromInteger(1), Value::FromText("ab"), Value::FromScaled(12345, -2), Value::FromText("x")},
        {Value::FromInteger(2), Value::FromText("abcdefghijklmnopqrstuvwxyz0123456789ABCD"), Value::FromScaled(-5, -2),
         Value::FromText("y")},
        {Value::FromInteger(3), Value(), Value::FromInteger(7), Value::FromText(QByteArray(5000, 'b'))},
        {Value::FromInteger(4), Value::FromText("cd"), Value::FromScaled(12345, -2), Value::FromText("yy")},
        {Value::FromInteger(5), Value::FromText("a"), Value::FromDouble(0.5), Value::FromText("z")},
    };
    // The connection opens once, so every run reuses the same connection for the same statement
    // text.
    c->Open();
    for (const auto& values : runs)
        c->Execute("insert into X values (?, ?, ?, ?)", values, false);
    // Reads the stored rows with isql rather than through the layer. This way the check does not
    // rely on the layer's own decoding of what it wrote.
    const QByteArray stored =
        IsqlOutput(c->GetParams().Value("Database"),
                   "set list on; select K, A, N, cast(B as varchar(5000)) as B from X order by K;");
    for (const char* expected : {"A                               ab",
                                 "A                               abcdefghijklmnopqrstuvwxyz0123456789ABCD",
                                 "A                               cd", "A                               a"})
        EXPECT_TRUE(stored.contains(expected)) << expected;
    // In NUMERIC(18,4), the run values 12345 at scale -2, -5 at scale -2, the integer 7 and the
    // double 0.5 must show as 123.4500, -0.0500, 7.0000 and 0.5000.
    for (const char* expected : {"N                               123.4500", "N                               -0.0500",
                                 "N                               7.0000", "N                               0.5000"})
        EXPECT_TRUE(stored.contains(expected)) << expected;
    EXPECT_TRUE(stored.contains(QByteArray(5000, 'b')));
    // Run four follows the 5000-byte blob with "yy". Finding "yy" intact shows the shorter value
    // was stored at its own length.
    EXPECT_TRUE(stored.contains("B                               yy"));
    // Only run three has a null A. The count of 1 also shows its blob was stored.
    EXPECT_EQ(c->Execute("select count(*) from X where A is null and B is not null").rows.at(0).at(0),
              Value::FromInteger(1));
}

// A second attachment counts the rows, so it sees only committed data. A plain Execute is visible
// at once, a write inside StartTransaction is not visible until Commit, and Rollback discards it.
TEST(DbConnection, StatementsCommitAtOnceUnlessATransactionIsOpen) {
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
    // The count reaches 2 from rows 1 and 3. Row 2 was rolled back.
    EXPECT_EQ(count(), 2);

    // A failed statement in its own transaction leaves nothing behind.
    EXPECT_TRUE(ErrorOf([&] { c->Execute("insert into NOPE values (1)", {}, false); }).contains("NOPE"));
    EXPECT_FALSE(c->InTransaction());
}

// A row lock taken without waiting: another attachment's try fails at once
// while it is held, and succeeds once it is released, by ReleaseLock or by
// closing; reads and the holder's own statements are not held up.
TEST(DbConnection, RowLocksDoNotWaitAndGoWithTheirHolder) {
    // Two attachments to one database contend for row locks on R. Table E gives the lock holder a
    // separate place to write.
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {},
                                        "CREATE TABLE R (K CHAR(3), V INTEGER); INSERT INTO R VALUES ('A', 1); "
                                        "INSERT INTO R VALUES ('B', 2); CREATE TABLE E (N INTEGER);");
    auto a = Connect(path);
    auto b = Connect(path);
    const QString lockA = "select K from R where K = 'A' with lock";
    const QString lockB = "select K from R where K = 'B' with lock";

    // TryLock reports whether it got the row. Here it also attaches the unopened connection a.
    ASSERT_TRUE(a->TryLock(lockA)); // connects on demand
    // b is refused at once, without waiting, because a holds row A.
    EXPECT_FALSE(b->TryLock(lockA));
    EXPECT_TRUE(b->TryLock(lockB)); // another row is free
    // b drops its lock on row B, so only a holds a lock during the reads and writes below.
    b->ReleaseLock();
    // The holder reads the locked row and writes elsewhere meanwhile, and
    // others read it.
    EXPECT_EQ(a->Execute("select V from R where K = 'A'").rows.at(0).at(0).integer(), 1);
    a->Execute("insert into E values (1)", {}, false);
    // b sees a's insert into E immediately, so a's plain statements still commit while a holds the
    // lock.
    EXPECT_EQ(b->Execute("select count(*) from E").rows.at(0).at(0).integer(), 1);
    EXPECT_EQ(b->Execute("select V from R where K = 'A'").rows.at(0).at(0).integer(), 1);

    a->ReleaseLock();
    // Once a releases the row, b can take it, and a is then refused in turn.
    ASSERT_TRUE(b->TryLock(lockA));
    EXPECT_FALSE(a->TryLock(lockA));
    // Closing b ends its lock, so a succeeds without any explicit release.
    b->Close();
    EXPECT_TRUE(a->TryLock(lockA));
    // Closing a frees row A again for the final check.
    a->Close();

    // No row to lock, and a statement the server rejects.
    EXPECT_FALSE(a->TryLock("select K from R where K = 'Z' with lock"));
    // A statement the server rejects raises the server's error and is not reported as false.
    EXPECT_TRUE(ErrorOf([&] { a->TryLock("select K from NOPE with lock"); }).contains("NOPE"));
    // b was closed above. This call attaches it again on demand and gets the row that a's close
    // released.
    EXPECT_TRUE(b->TryLock(lockA));
}

TEST(DbValue, CurrencyRoundsHalfAwayFromZero) {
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
    // The trace shows each value's text, so a failing case can be identified.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.toString().toStdString());
        EXPECT_EQ(c.v.toCurrency(), c.expected);
    }
}

// Readings that leave 64 bits raise the overflow error instead of wrapping
// into another value and sign; the last value that fits still reads exactly.
TEST(DbValue, ReadingsBeyondSixtyFourBitsOverflow) {
    // Each case either gives its exact result or must throw EIntOverflow. The limits are traced
    // from max = 9223372036854775807. For example, 922337203685477 * 10000 = 9223372036854770000
    // fits, while 922337203685478 * 10000 does not.
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        std::function<int64_t()> reading;
        std::optional<int64_t> expected; // none: overflow
    } cases[] = {
        {"currency of the largest integer that fits", [] { return Value::FromInteger(922337203685477).toCurrency(); },
         9223372036854770000},
        {"currency of an integer beyond", [] { return Value::FromInteger(922337203685478).toCurrency(); }, {}},
        {"currency of three decimals", [] { return Value::FromScaled(max / 10 + 1, -3).toCurrency(); }, {}},
        {"currency of a negative amount", [max] { return Value::FromScaled(-(max / 100) - 1, -2).toCurrency(); }, {}},
        {"currency of a double beyond", [] { return Value::FromDouble(1e20).toCurrency(); }, {}},
        {"currency of infinity", [] { return Value::FromDouble(HUGE_VAL).toCurrency(); }, {}},
        {"currency of a text beyond", [] { return Value::FromText("922337203685478").toCurrency(); }, {}},
        {"currency of the largest text that fits", [] { return Value::FromText("-922337203685477.5807").toCurrency(); },
         -max},
        {"rescaled to more decimals", [] { return Value::Rescaled(1000000000000000, -4, -8).integer(); }, {}},
        {"rescaled to fewer decimals", [max] { return Value::Rescaled(max, -8, -4).integer(); }, 922337203685478},
        {"integer of a double beyond", [] { return Value::FromDouble(9223372036854775808.0).toInt64(); }, {}},
        {"integer of the smallest double", [] { return Value::FromDouble(-9223372036854775808.0).toInt64(); },
         std::numeric_limits<int64_t>::min()},
        {"32-bit storage", [] { return db::CheckedInStorage(2147483648, 4); }, {}},
        {"16-bit storage", [] { return db::CheckedInStorage(-32768, 2); }, -32768},
    };
    // Cases with an expected value compare the reading. Cases without one must throw the overflow
    // error, not any other exception.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected)
            EXPECT_EQ(c.reading(), *c.expected);
        else
            EXPECT_THROW(c.reading(), vcl::EIntOverflow);
    }
}

// Fixes the date and time formats so the date and time texts below are predictable. Scaled values
// drop trailing zeros, so 1234.50 prints 1234.5 and 7.00 prints 7. The single byte 0xE9 reads as
// é, and trailing spaces are kept.
TEST(DbValue, TextForms) {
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
    // Text that is not a whole number raises a conversion error rather than returning a partial
    // value.
    EXPECT_THROW(Value::FromText("12x").toInt64(), vcl::EConvertError);
    // A null value sorts before any number, even a negative one.
    EXPECT_LT(Value::compare(Value(), Value::FromInteger(-5)), 0);
    // Scaled and integer values compare by magnitude, so 1.50 is less than 2.
    EXPECT_LT(Value::compare(Value::FromScaled(150, -2), Value::FromInteger(2)), 0);
    EXPECT_GT(Value::compare(Value::FromText("b"), Value::FromText("a")), 0);
}

// Each case adds one persistent field and opens the query. A field binds to a column whose name
// matches regardless of case, and compatible types are accepted. A missing column or an
// incompatible type must fail with exactly the given message and leave the dataset closed.
TEST(DbDataSet, PersistentFieldsBindByNameOrFail) {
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
        // The field is created before Open, so Open must bind it to a column of the result.
        db::Field* f = q.AddField(k.name, k.type);
        QString err = ErrorOf([&] { q.Open(); });
        if (k.error.isEmpty()) {
            EXPECT_EQ(err, "<no EDatabaseError>");
            // With a persistent field defined, the dataset exposes only that field and not all of
            // T's 16 columns.
            EXPECT_EQ(q.FieldCount(), 1);
            EXPECT_FALSE(f->IsNull());
        } else {
            EXPECT_EQ(err, k.error);
            EXPECT_FALSE(q.Active());
        }
    }
}

// Without persistent fields, Open creates one field per column, 16 here. The test reads the
// kTypesSql row through those fields by name, in several forms.
TEST(DbDataSet, FieldReadings) {
    vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, kTypesSql));
    db::Query q;
    q.connection = c.get();
    q.SQL << "select * from T";
    q.Open();
    EXPECT_EQ(q.FieldCount(), 16);
    // A lowercase name finds column C, and the CHAR padding is kept in the text.
    EXPECT_EQ(q.FieldByName("c")->AsString(), "ab        ");
    EXPECT_TRUE(q.FieldByName("C")->FixedChar());
    EXPECT_EQ(q.FieldByName("I")->AsInteger(), 42);
    EXPECT_EQ(q.FieldByName("I")->AsString(), "42");
    EXPECT_TRUE(q.FieldByName("I")->Required());
    // N2 holds 1234.56, which reads as 12345600 in four-decimal currency.
    EXPECT_EQ(q.FieldByName("N2")->AsCurrency(), 12345600);
    EXPECT_EQ(q.FieldByName("DT")->AsString(), "29/02/2024");
    // The time text follows the HH:mm:ss format set above, so the .1234 fraction does not appear.
    EXPECT_EQ(q.FieldByName("TM")->AsString(), "23:59:58");
    EXPECT_EQ(q.FieldByName("M")->AsString(), "memo");
    // The null blob B reads as an empty string.
    EXPECT_EQ(q.FieldByName("B")->AsString(), "");
    EXPECT_THROW(q.FieldByName("V")->AsInteger(), vcl::EConvertError);
    EXPECT_EQ(ErrorOf([&] { q.FieldByName("ZZ"); }), "Field 'ZZ' not found");
    // Setting a value requires edit or insert mode. A freshly opened dataset is in neither mode.
    EXPECT_EQ(ErrorOf([&] { q.Fields(0)->SetAsString("x"); }), "Dataset not in edit or insert mode");
}

// Checks cursor moves on an empty result and on three ordered rows: Eof, Bof, RecNo, Locate, a
// stable sort, and the open and close events. It then checks lookup fields, which read another
// dataset for each row.
TEST(DbDataSet, CursorMovesAsTheClassLibraryDoes) {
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
    // Any move on a dataset that was never opened raises the closed-dataset error.
    EXPECT_EQ(ErrorOf([&] { q.First(); }), "Cannot perform this operation on a closed dataset");
    q.Open();
    EXPECT_TRUE(q.Eof() && q.Bof() && q.IsEmpty());
    // With no rows, Eof and Bof are both true and RecNo is 0.
    EXPECT_EQ(q.RecNo(), 0);
    q.Next();
    EXPECT_TRUE(q.Eof() && q.Bof());
    // With no current row, a field reads as null.
    EXPECT_TRUE(q.FieldByName("A")->IsNull());
    q.Close();

    q.SQL.clear();
    q.SQL << "select * from X order by A";
    std::vector<db::DataEvent> events;
    // Each event is appended in the order it arrives. The checks after Close look at the first and
    // last entries.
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
    // Last sets Eof while RecNo stays on the last row, 3.
    q.Last();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.RecNo(), 3);
    q.First();
    // Prior on the first row sets Bof but does not move below row 1.
    q.Prior();
    EXPECT_TRUE(q.Bof());
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_TRUE(q.Locate("A", Value::FromInteger(2)));
    EXPECT_EQ(q.RecNo(), 2);
    // A Locate that finds nothing leaves the cursor where it was, on row 2.
    EXPECT_FALSE(q.Locate("A", Value::FromInteger(9)));
    EXPECT_EQ(q.RecNo(), 2);

    // Stable sort: rows with equal keys keep their order.
    q.SortRows({{q.FieldByName("K"), true}});
    QStringList order;
    for (int r = 0; r < q.RecordCount(); ++r)
        order << q.FieldByName("A")->ValueAt(r).toString();
    EXPECT_EQ(order, QStringList({"1", "3", "2"}));
    // After the sort, RecNo is back at 1.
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
    // The arguments are the lookup field's name, its size, the key field of x, the lookup dataset,
    // its key field and its result field. The name is read from NAMES where its K equals x's K.
    db::Field* name = x.AddLookupField("NAME", 10, "K", &names, "K", "NAME");
    x.Open();
    // NAMES is not open yet, so the lookup reads as empty.
    EXPECT_EQ(name->AsString(), "");
    names.Open();
    // The first row of x (A=1, K=20) finds "twenty" once NAMES is open.
    EXPECT_EQ(name->AsString(), "twenty");
    // Row index 1 is A=2, K=10, which looks up "ten".
    EXPECT_EQ(name->ValueAt(1).toString(), "ten");
}

namespace {

// Runs an isql script given as UTF-8 bytes on a UTF8 attachment (the test
// support's own runner turns scripts into Windows-1252 for NONE ones).
void RunIsqlUtf8(const QString& script, const QString& connectPath) {
    // The script file lives in its own temporary directory, so each call writes a separate file.
    TempDir dir;
    QFile file(dir.file("script.sql"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A CONNECT statement is placed before the script, so isql attaches with the server
    // credentials before running it.
    file.write("CONNECT '" + connectPath.toUtf8() + "' USER '" + ServerUser().toUtf8() + "' PASSWORD '" +
               ServerPassword().toUtf8() + "';\n" + script.toUtf8() + "\n");
    file.close();
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // The -ch UTF8 option makes the script's UTF-8 bytes, such as the non-ASCII user names, reach
    // the server as written.
    isql.start("isql-fb", {"-q", "-b", "-ch", "UTF8", "-i", file.fileName()});
    // A failed ASSERT here only returns from this helper. It still marks the calling test as
    // failed.
    ASSERT_TRUE(isql.waitForFinished(60000));
    // The merged output is printed when isql exits with an error, so the failing statement can be
    // seen.
    ASSERT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();
}

// The connection's error for f, with its code.
struct Failure {
    // Holds the message text, the client's numeric code and the SQL state of the caught error.
    QString text;
    long code = 0;
    QString sqlState;
};

// Only EDatabaseError is caught, and any other exception propagates to the test. When nothing is
// raised, the result holds the sentinel text with code 0 and an empty state.
Failure FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vcl::EDatabaseError& e) {
        return {e.Message(), e.ErrorCode(), e.SqlState()};
    }
    return {"<no EDatabaseError>", 0, {}};
}

} // namespace

// A write that meets a row that another transaction holds waits for it no
// longer than the connection's lock timeout, then fails with a lock
// conflict and keeps the attachment; with no lock timeout it waits until the
// holder ends. (The server counts a lock timeout in whole seconds of its
// clock: the wait is between one second less and the timeout.)
TEST(DbConnection, AWriteWaitsForAHeldRowNoLongerThanItsLockTimeout) {
    using namespace std::chrono_literals;
    // fails selects the checks: either a lock conflict within the timeout, or success after the
    // holder rolls back.
    struct Case {
        const char* what;
        std::chrono::seconds lockTimeout;
        bool explicitTransaction;
        bool fails; // else it goes through once the holder ends
    } cases[] = {
        {"own transaction, lock timeout", 2s, false, true},
        {"explicit transaction, lock timeout", 2s, true, true},
        {"no lock timeout", 0s, false, false},
    };
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {},
                                        "CREATE TABLE R (K CHAR(1), V INTEGER); "
                                        "INSERT INTO R VALUES ('A', 1);");
    // Each case uses new holder and writer connections on the same file. The row is restored at
    // the end of a case that deletes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto holder = Connect(path);
        holder->StartTransaction();
        // The holder's uncommitted update locks row A until its transaction ends.
        holder->Execute("update R set V = V + 1 where K = 'A'", {}, false);
        auto conn = Connect(path);
        conn->LockTimeout = c.lockTimeout;
        // LockTimeout is set before Open.
        conn->Open();
        if (c.explicitTransaction)
            conn->StartTransaction();
        // The holder ends after any lock timeout of the cases, counted from
        // the moment the write starts (connecting may take a while).
        const auto held = c.fails ? 3000ms : 1500ms;
        QElapsedTimer clock;
        clock.start();
        std::thread ends([&] {
            std::this_thread::sleep_for(held);
            // Rolling back ends the holder's transaction and frees row A for the waiting delete.
            holder->Rollback();
        });
        const Failure f = FailureOf([&] { conn->Execute("delete from R where K = 'A'", {}, false); });
        const qint64 took = clock.elapsed();
        // The thread is joined before the next case, because it refers to holder by reference.
        ends.join();
        if (c.fails) {
            EXPECT_TRUE(f.text.contains("update conflicts with concurrent update")) << f.text.toStdString();
            // The lower bound of 900 ms allows for the server's whole-second counting described
            // above. The upper bound comes from TimeBoundMs(2450).
            EXPECT_GE(took, 900);
            EXPECT_LE(took, TimeBoundMs(2450));
            EXPECT_TRUE(conn->Connected());
            // The attachment survives the conflict. Rolling back ends any transaction it holds
            // before the count is checked.
            conn->Rollback();
            // The count stays 1, so the delete that failed removed nothing.
            EXPECT_EQ(Rows(path, "select count(*) from R"), std::vector<QStringList>{{"1"}});
        } else {
            EXPECT_EQ(f.text, "<no EDatabaseError>");
            EXPECT_GE(took, 1400);
            // The delete waited for the holder and then removed the row, leaving no rows.
            EXPECT_EQ(Rows(path, "select count(*) from R"), std::vector<QStringList>{{"0"}});
            // The row is inserted again so any case run after this one has a row to contend for.
            ExecSql(path, "INSERT INTO R VALUES ('A', 1);");
        }
    }
}

// Checks that each failure, during attach or in a statement, carries the client's numeric code and
// SQL state along with its text. Errors raised by the layer itself carry code 0 and an empty
// state.
TEST(DbConnection, ClientErrorsCarryTheirCodeAndSqlState) {
    TempDir dir;
    const QString good = CreateDatabase(dir.file("a.fdb"), {},
                                        "CREATE TABLE K (A VARCHAR(10) NOT NULL PRIMARY KEY);"
                                        "INSERT INTO K VALUES ('uno');");
    struct Case {
        const char* what;
        QString path, password, sql;
        long code;
        const char* sqlState;
        QString textStart;
    } cases[] = {
        {"wrong password", good, "wrong", "", 335544472, "28000", "Your user name and password are not defined."},
        {"unknown host", "nohost:/x/y.fdb", ServerPassword(), "", 335544721, "08006",
         "Unable to complete network request to host \"nohost\".\n"},
        {"missing file", ServerHost() + ":" + dir.file("missing.fdb"), ServerPassword(), "", 335544344, "08001",
         "I/O error during \"open\" operation for file"},
        {"unknown table", good, ServerPassword(), "select * from NOPE", 335544569, "42S02", "Dynamic SQL Error\n"},
        {"duplicate key", good, ServerPassword(), "insert into K values ('uno')", 335544665, "23000",
         "violation of PRIMARY or UNIQUE KEY constraint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::IBDatabase conn;
        conn.DatabaseName = c.path;
        conn.GetParams().Set("user_name", ServerUser());
        conn.GetParams().Set("password", c.password);
        // For the three attach cases, Open fails first and the empty sql is never run. For the
        // statement cases, Execute fails instead.
        Failure f = FailureOf([&] {
            conn.Open();
            conn.Execute(c.sql);
        });
        EXPECT_TRUE(f.text.startsWith(c.textStart)) << f.text.toStdString();
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.sqlState, c.sqlState);
    }
    // The layer's own errors carry no code of the client.
    db::IBDatabase closed;
    // This connection never opened, so the layer raises its own error before any call to the
    // client.
    Failure own = FailureOf([&] { closed.Execute("select 1 from RDB$DATABASE"); });
    EXPECT_EQ(own.text, "Database not connected");
    EXPECT_EQ(own.code, 0);
    EXPECT_EQ(own.sqlState, "");
}

// Statement texts and values go with their length: a zero byte inside a
// quoted value is one more character of it.
TEST(DbConnection, ZeroBytesInTextsReachTheServer) {
    TempDir dir;
    auto c = Connect(CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A VARCHAR(10), B VARCHAR(10));"));
    c->Open();
    // Builds F, a zero character and V. The whole three-character value must reach the server.
    const QString withZero = QString("F") + QChar(0) + "V";
    c->Execute("insert into X (A) values ('" + withZero + "')", {}, false);
    // The parameter is sized explicitly at 3 bytes, so the zero byte inside it is part of the
    // value.
    c->Execute("update X set B = ? where A = '" + withZero + "'", {Value::FromText(QByteArray("a\0b", 3))}, false);
    auto rows = c->Execute("select A, B, octet_length(A), A = 'F' || ascii_char(0) || 'V', "
                           "B = 'a' || ascii_char(0) || 'b' from X")
                    .rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Value::FromText(QByteArray("F\0V", 3)));
    EXPECT_EQ(rows[0][1], Value::FromText(QByteArray("a\0b", 3)));
    // octet_length 3 shows the server stored all three bytes of A, including the zero.
    EXPECT_EQ(rows[0][2], Value::FromInteger(3));
    // The server's own comparison with a value built by ascii_char(0) confirms the stored bytes.
    EXPECT_EQ(rows[0][3], Value::FromBoolean(true));
    EXPECT_EQ(rows[0][4], Value::FromBoolean(true));
}

// User names and passwords with letters beyond ASCII sign in, on the server
// (which checks the password) and on the embedded engine; the engine knows
// the user by the name as typed.
TEST(DbConnection, NonAsciiUsersAndPasswordsSignIn) {
    TempDir dir;
    const QString server = CreateDatabase(dir.file("s.fdb"), {});
    // The users are created through the UTF-8 isql helper. The double-quoted names keep their
    // exact case and accents.
    RunIsqlUtf8(QString::fromUtf8("CREATE OR ALTER USER \"NIñO\" PASSWORD 'contraseña';\n"
                                  "CREATE OR ALTER USER \"Ángel\" PASSWORD 'sésamo';\nCOMMIT;"),
                server);
    // The embedded database is created by the embedded engine, without going through the server.
    const QString embedded = CreateDatabase(dir.file("e.fdb"), {}, {}, Engine::Embedded);
    struct Case {
        const char* what;
        QString path, user, password;
        QString error; // empty: signs in
    } cases[] = {
        {"ñ on the server", server, QString::fromUtf8("NIñO"), QString::fromUtf8("contraseña"), ""},
        {"á on the server", server, QString::fromUtf8("Ángel"), QString::fromUtf8("sésamo"), ""},
        {"wrong password", server, QString::fromUtf8("NIñO"), QString::fromUtf8("contrasena"),
         "Your user name and password are not defined"},
        {"ñ on the embedded engine", embedded, QString::fromUtf8("NIñO"), QString::fromUtf8("contraseña"), ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        db::IBDatabase conn;
        conn.DatabaseName = k.path;
        conn.GetParams().Set("user_name", k.user);
        conn.GetParams().Set("password", k.password);
        QString error = ErrorOf([&] { conn.Open(); });
        // Failing cases only check the start of the message and skip the current_user check.
        if (!k.error.isEmpty()) {
            EXPECT_TRUE(error.startsWith(k.error)) << error.toStdString();
            continue;
        }
        ASSERT_EQ(error, "<no EDatabaseError>");
        auto rows = conn.Execute("select current_user from RDB$DATABASE").rows;
        // The user the engine reports must have the same UTF-8 bytes as the name that was typed.
        EXPECT_EQ(rows.at(0).at(0).bytes(), k.user.toUtf8());
    }
}

// The client's error text reads right both where it names what we sent
// (a path in UTF-8) and where it quotes stored data (Windows-1252 bytes of
// character set NONE columns and messages).
TEST(DbConnection, ErrorTextsDecodeNamesAndDataEachAsTheyCome) {
    TempDir dir;
    // The directory name holds é, so the open errors below must show it correctly inside the path.
    const QString site = dir.file(QString::fromUtf8("sité"));
    QDir().mkpath(site);
    QFile::setPermissions(site, QFileDevice::Permissions(0x7777));
    // The exception message and the key value are stored through the test support's script runner.
    const QString path = CreateDatabase(dir.file("a.fdb"), {},
                                        QString::fromUtf8("CREATE EXCEPTION RECHAZO 'La compañía rechazó la factura';"
                                                          "CREATE TABLE K (A VARCHAR(10) NOT NULL PRIMARY KEY);"
                                                          "INSERT INTO K VALUES ('año');"));
    struct Case {
        const char* what;
        QString path, sql;
        QString expected;
    } cases[] = {
        {"path on the server", ServerHost() + ":" + site + "/missing.fdb", "",
         QString::fromUtf8("I/O error during \"open\" operation for file \"") + site + "/missing.fdb\""},
        {"path on the embedded engine", site + "/missing.fdb", "",
         QString::fromUtf8("I/O error during \"open\" operation for file \"") + site + "/missing.fdb\""},
        {"stored message", path, "execute block as begin exception RECHAZO; end",
         QString::fromUtf8("exception 1\n-RECHAZO\n-La compañía rechazó la factura\n")},
        {"stored key", path, QString::fromUtf8("insert into K values ('año')"),
         QString::fromUtf8("-Problematic key value is (\"A\" = 'año')")},
    };
    // Each case opens its database and then runs its statement. The missing-path cases fail in
    // Open, before the statement runs.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = Connect(k.path);
        QString error = ErrorOf([&] {
            c->Open();
            c->Execute(k.sql, {}, false);
        });
        EXPECT_TRUE(error.contains(k.expected)) << error.toStdString();
    }
}

// Outside an explicit transaction, selects share one read-only read
// committed transaction that stays open; each write commits at once and the
// next read of the same connection sees it.
TEST(DbConnection, ReadsShareOneReadOnlyTransactionAndSeeEveryCommit) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER);");
    auto c = Connect(path);
    auto other = Connect(path);
    c->Open();
    other->Open();
    const QString count = "select count(*) from X";
    // Counts rows through c, so the checks show what c's own reads can see.
    auto counted = [&] { return c->Execute(count).rows.at(0).at(0).integer(); };
    // Reads the monitoring row of the transaction this select runs in: its id, its read-only flag
    // and its isolation mode.
    const QString mine = "select MON$TRANSACTION_ID, MON$READ_ONLY, MON$ISOLATION_MODE from MON$TRANSACTIONS "
                         "where MON$TRANSACTION_ID = CURRENT_TRANSACTION";
    auto reading = c->Execute(mine).rows.at(0);
    // A flag of 1 shows the shared read transaction is read-only.
    EXPECT_EQ(reading[1], Value::FromInteger(1));
    EXPECT_EQ(reading[2], Value::FromInteger(2)); // read committed, record version

    EXPECT_EQ(counted(), 0);
    // A select reports -1 rows affected. The insert below reports 1.
    EXPECT_EQ(c->Execute(count).rowsAffected, -1);
    EXPECT_EQ(c->Execute("insert into X values (1)", {}, false).rowsAffected, 1);
    EXPECT_EQ(counted(), 1);
    other->Execute("insert into X values (2)", {}, false);
    // A commit made by another attachment is seen by c's next read without c starting a new
    // transaction.
    EXPECT_EQ(counted(), 2);
    // The id is unchanged after a write and a foreign commit, so every read reused one
    // transaction.
    EXPECT_EQ(c->Execute(mine).rows.at(0).at(0), reading[0]); // the same transaction all along

    // Inside an explicit transaction reads see its own writes, and no more
    // once it is rolled back.
    c->StartTransaction();
    c->Execute("insert into X values (3)", {}, false);
    // Inside the explicit transaction, the count includes its own uncommitted row 3.
    EXPECT_EQ(counted(), 3);
    c->Rollback();
    EXPECT_EQ(counted(), 2);
    // After the rollback, reads go back to the same shared transaction as before.
    EXPECT_EQ(c->Execute(mine).rows.at(0).at(0), reading[0]);
}

// A statement is prepared once per connection and reused; the cache keeps
// a bounded number of statements, and a reconnection starts afresh.
TEST(DbConnection, StatementsArePreparedOncePerConnection) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, "CREATE TABLE X (A INTEGER); INSERT INTO X VALUES (7);");
    auto c = Connect(path);
    auto watcher = Connect(path);
    c->Open();
    watcher->Open();
    // The id of c's attachment restricts the monitoring count to c's statements.
    const int64_t id = c->Execute("select CURRENT_CONNECTION from RDB$DATABASE").rows.at(0).at(0).integer();
    // Monitoring tables are a snapshot per transaction: the watcher reads
    // them in an explicit one each time.
    auto prepared = [&](const QString& like) {
        watcher->StartTransaction();
        auto n = watcher
                     ->Execute("select count(*) from MON$STATEMENTS where MON$ATTACHMENT_ID = ? and MON$SQL_TEXT "
                               "like ?",
                               {Value::FromInteger(id), Value::FromText(like.toUtf8())})
                     .rows.at(0)
                     .at(0)
                     .integer();
        watcher->Commit();
        return n;
    };
    // Three runs of each text would leave three statements if each run prepared anew.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c->Execute("select A from X").rows.at(0).at(0), Value::FromInteger(7));
        c->Execute("update X set A = A", {}, false);
    }
    // Exactly one prepared statement for the text shows that all three runs reused it.
    EXPECT_EQ(prepared("select A from X"), 1);
    EXPECT_EQ(prepared("update X set A = A"), 1);

    // Two hundred distinct texts are more than the cache keeps, which forces evictions.
    for (int i = 0; i < 200; ++i)
        c->Execute(QString("select A + %1 from X").arg(i));
    // The % in the pattern is the LIKE wildcard, so this counts every select A + n statement still
    // held. The count must be above 10 and at most 64.
    const int64_t kept = prepared("select A + % from X");
    EXPECT_GT(kept, 10);
    EXPECT_LE(kept, 64);

    // A failed statement is prepared anew the next time.
    c->Execute("CREATE TABLE Y (B INTEGER)", {}, false);
    // The insert of 'x' into an INTEGER column fails with a conversion error.
    EXPECT_TRUE(ErrorOf([&] { c->Execute("insert into Y values ('x')", {}, false); }).contains("conversion"));
    // No statement for the failed text remains, so it will be prepared again next time.
    EXPECT_EQ(prepared("insert into Y values ('x')"), 0);

    c->Close();
    // The connection reopens after Close, and the same text runs again on the new attachment.
    c->Open();
    EXPECT_EQ(c->Execute("select A from X").rows.at(0).at(0), Value::FromInteger(7));
}

// A write's count of changed rows is asked of the server only when read,
// yet it is always its own run's: another run of the same text, the end of
// its transaction or of the connection, or the statement leaving the
// connection's cache in between do not change it.
TEST(DbQuery, RowsAffectedIsTheCountOfItsOwnRunWhateverCameAfter) {
    // The table has two rows with A = 1, one with 2 and three with 3. Updates setting A = A change
    // no data, so each case starts from the same rows.
    TempDir dir;
    const QString path =
        CreateDatabase(dir.file("a.fdb"), {},
                       "CREATE TABLE X (A INTEGER); INSERT INTO X VALUES (1); INSERT INTO X VALUES (1);"
                       "INSERT INTO X VALUES (2); INSERT INTO X VALUES (3); INSERT INTO X VALUES (3);"
                       "INSERT INTO X VALUES (3);");
    struct Case {
        const char* name;
        // Runs on the shared connection between a query's ExecSQL and its RowsAffected read.
        std::function<void(db::SQLConnection&)> between;
    } cases[] = {
        {"nothing", [](db::SQLConnection&) {}},
        {"the same text run again with another value",
         [](db::SQLConnection& c) { c.Execute("update X set A = A where A = ?", {Value::FromInteger(2)}, false); }},
        {"the same text run again and its count read",
         [](db::SQLConnection& c) {
             db::Query other;
             other.connection = &c;
             other.SQL << "update X set A = A where A = ?";
             other.SetParams({Value::FromInteger(1)});
             other.ExecSQL();
             // This run, with 1, counts 2 rows. Reading it must not disturb the first query's
             // count of 3.
             EXPECT_EQ(other.RowsAffected(), 2);
         }},
        {"the connection closed", [](db::SQLConnection& c) { c.Close(); }},
        {"the statement pushed out of the cache by a hundred others",
         [](db::SQLConnection& c) {
             // A hundred distinct selects push the update out of the connection's statement cache.
             for (int i = 0; i < 100; ++i)
                 c.Execute(QStringLiteral("select %1 from rdb$database").arg(i));
         }},
    };
    auto c = Connect(path);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db::Query q;
        q.connection = c.get();
        q.SQL << "update X set A = A where A = ?";
        // Each case updates the three rows with A = 3, so every read of the count must give 3.
        q.SetParams({Value::FromInteger(3)});
        q.ExecSQL();
        k.between(*c);
        EXPECT_EQ(q.RowsAffected(), 3);
        // A second read returns the same count, so reading it once does not consume it.
        EXPECT_EQ(q.RowsAffected(), 3);
    }

    // Inside an explicit transaction, after its commit.
    db::Query q;
    q.connection = c.get();
    c->StartTransaction();
    q.SQL << "delete from X where A = 1";
    q.ExecSQL();
    // Another statement runs inside the same transaction before the commit.
    c->Execute("insert into X values (4)", {}, false);
    c->Commit();
    // The delete removed both A = 1 rows. Its count stays 2 after a later insert and the commit.
    EXPECT_EQ(q.RowsAffected(), 2);
    EXPECT_EQ(Rows(path, "select count(*) from X where A = 1"), (std::vector<QStringList>{{"0"}}));
}
