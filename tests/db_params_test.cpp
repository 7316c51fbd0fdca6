// Values as the row store holds them (short texts in place, longer ones on
// the heap, shared by copies), and statement parameters given with a query's
// SQL or a client dataset's command text, against the real server.
#include "support/support.h"

#include "db/clientdataset.h"
#include "vcl/exceptions.h"

#include <gtest/gtest.h>

using namespace testsupport;
using db::Value;

namespace {

struct Stack {
    explicit Stack(const QString& path) {
        conn.GetParams().Set("Database", path);
        conn.GetParams().Set("User_Name", ServerUser());
        conn.GetParams().Set("Password", ServerPassword());
        query.connection = &conn;
        provider.DataSet = &query;
        provider.AllowCommandText = true;
        cds.provider = &provider;
    }
    db::SQLConnection conn;
    db::Query query;
    db::Provider provider;
    db::ClientDataSet cds;
};

const char* kFacturasSql = R"(
CREATE TABLE F (
  PREF   VARCHAR(4) NOT NULL,
  NUM    VARCHAR(6) NOT NULL,
  NOTA   VARCHAR(300),
  FECHA  DATE,
  HORA   TIME
);
INSERT INTO F (PREF, NUM, NOTA) VALUES ('FV', '000001', 'uno');
INSERT INTO F (PREF, NUM, NOTA) VALUES ('O''K', '1''2', 'con comillas');
INSERT INTO F (PREF, NUM, NOTA) VALUES ('', '', 'vacio');
INSERT INTO F (PREF, NUM, NOTA) VALUES ('?', '000001', 'signo');
)";

// Bytes of every length around the place a value keeps in itself.
QByteArray Bytes(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(0x41 + i % 26 + (i % 7 == 3 ? 0x80 : 0)));
    return b;
}

const int kLengths[] = {0, 1, 12, 13, 14, 15, 100, 300};

} // namespace

// Copies of a text share or duplicate its bytes, but every copy keeps them
// after the original is gone, through assignment, moves and self-assignment.
TEST(DbValue, TextsOfEveryLengthSurviveCopiesAndMoves) {
    for (int n : kLengths) {
        SCOPED_TRACE(n);
        const QByteArray bytes = Bytes(n);
        auto original = std::make_unique<Value>(Value::FromText(bytes));
        Value copy(*original);
        Value assigned = Value::FromInteger(5);
        assigned = *original;
        Value overwritten = Value::FromText(Bytes(200));
        overwritten = copy;
        Value& self = overwritten;
        overwritten = self;
        Value moved(std::move(*original));
        EXPECT_TRUE(original->isNull());
        original.reset();
        for (const Value* v : {&copy, &assigned, &overwritten, &moved}) {
            EXPECT_EQ(v->kind(), Value::Kind::Text);
            EXPECT_EQ(v->bytes(), bytes);
            EXPECT_EQ(v->bytesView().size(), n);
        }
        EXPECT_TRUE(copy == moved);
        EXPECT_FALSE(copy == Value::FromText(bytes + "x"));
        EXPECT_FALSE(copy == Value::FromBlob(bytes));
        EXPECT_EQ(Value::compare(copy, Value::FromText(bytes + "x")), -1);
    }
    // Numbers, dates and times keep theirs alongside.
    EXPECT_EQ(Value::FromScaled(-123456789012LL, -4).integer(), -123456789012LL);
    EXPECT_EQ(Value::FromScaled(-1, -4).scale(), -4);
    EXPECT_EQ(Value::FromDouble(-0.125).dbl(), -0.125);
    EXPECT_EQ(Value::FromIscTimestamp(-678575, 863999999).iscDate(), -678575);
    EXPECT_EQ(Value::FromIscTimestamp(-678575, 863999999).iscTime(), 863999999u);
    EXPECT_EQ(Value::FromIscTime(12345).iscTime(), 12345u);
    EXPECT_EQ(Value::FromText("12").integer(), 0);
    EXPECT_EQ(sizeof(Value), 16u);
}

// Texts of every length reach the database as their bytes and come back
// unchanged, through parameters and through a client dataset's rows.
TEST(DbValue, TextsOfEveryLengthReachTheDatabaseAsTheirBytes) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kFacturasSql);
    Stack s(path);
    s.conn.Open();
    for (int n : kLengths)
        s.conn.Execute("insert into F (PREF, NUM, NOTA) values ('L', ?, ?)",
                       {Value::FromString(QString::number(n)), Value::FromText(Bytes(n))}, false);

    // The server sees the bytes: their length and their value.
    for (int n : kLengths) {
        SCOPED_TRACE(n);
        const auto r = s.conn.Execute(QStringLiteral("select octet_length(NOTA), NOTA = ? from F where PREF = 'L' "
                                                     "and NUM = '%1'")
                                          .arg(n),
                                      {Value::FromText(Bytes(n))});
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0].toInt64(), n);
        EXPECT_EQ(r.rows[0][1].toString(), "True");
    }
    s.cds.CommandText = "select NUM, NOTA from F where PREF = 'L' order by octet_length(NOTA)";
    s.cds.Open();
    ASSERT_EQ(s.cds.RecordCount(), int(std::size(kLengths)));
    for (int i = 0; i < s.cds.RecordCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.cds.Fields(1)->ValueAt(i).bytes(), Bytes(kLengths[i]));
    }
}

// The values given with a command text reach its '?' places: quotes, an
// empty text and a '?' inside a value are values, not SQL.
TEST(DbClientDataSet, CommandTextParametersReachTheStatement) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kFacturasSql);
    struct Case {
        QString pref, num;
        QStringList notas;
    };
    const Case cases[] = {
        {"FV", "000001", {"uno"}}, {"O'K", "1'2", {"con comillas"}},
        {"", "", {"vacio"}},       {"?", "000001", {"signo"}},
        {"FV", "000002", {}},      {"' or", "1 or", {}},
    };
    Stack s(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pref.toStdString() + "/" + c.num.toStdString());
        s.cds.Close();
        s.cds.CommandText = "select NOTA from F where PREF = ? AND NUM = ?";
        s.cds.SetParams({Value::FromString(c.pref), Value::FromString(c.num)});
        s.cds.Open();
        QStringList notas;
        for (s.cds.First(); !s.cds.Eof(); s.cds.Next())
            notas << s.cds.Fields(0)->AsString();
        EXPECT_EQ(notas, c.notas);
    }
    // The source query is left closed and holds no rows: the client holds
    // them once.
    EXPECT_FALSE(s.query.Active());
    EXPECT_TRUE(s.query.Rows().empty());

    // A refresh reads again with the same values.
    s.cds.Close();
    s.cds.SetParams({Value::FromString("O'K"), Value::FromString("1'2")});
    s.cds.Open();
    ASSERT_EQ(s.cds.RecordCount(), 1);
    s.conn.Execute("update F set NOTA = 'cambiada' where PREF = 'O''K'", {}, false);
    s.cds.Refresh();
    EXPECT_EQ(s.cds.Fields(0)->AsString(), "cambiada");

    // Executed with its values.
    s.cds.CommandText = "delete from F where PREF = ? AND NUM = ?";
    s.cds.SetParams({Value::FromString("O'K"), Value::FromString("1'2")});
    s.cds.Execute();
    EXPECT_EQ(s.query.RowsAffected(), 1);
    EXPECT_EQ(Rows(path, "select count(*) from F where PREF = 'O''K'"), (std::vector<QStringList>{{"0"}}));
}

// Parameters belong to the text they were given with: a statement set
// afterwards runs without them, on a query as on a client dataset.
TEST(DbClientDataSet, ParametersGoWithTheirText) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("a.fdb"), {}, kFacturasSql);
    Stack s(path);

    s.query.SQL << "select NOTA from F where PREF = ? AND NUM = ?";
    s.query.SetParams({Value::FromString("FV"), Value::FromString("000001")});
    s.query.Open();
    EXPECT_EQ(s.query.Fields(0)->AsString(), "uno");
    s.query.Close();
    s.query.SQL.clear();
    s.query.SQL << "update F set FECHA = ?, HORA = ? where NOTA = 'uno'";
    // A stale list of values would be refused: the statement wants two.
    EXPECT_EQ(ErrorOf([&] { s.query.ExecSQL(); }), "Statement expects 2 parameters, 0 given");
    s.query.SetParams({Value::FromDate(QDate(2024, 2, 29)), Value::FromTime(QTime(23, 59, 58))});
    s.query.ExecSQL();
    EXPECT_EQ(s.query.RowsAffected(), 1);
    s.query.SQL.clear();
    s.query.SQL << "update F set NOTA = 'sin valores' where NUM = '1''2'";
    s.query.ExecSQL();
    EXPECT_EQ(s.query.RowsAffected(), 1);
    EXPECT_EQ(IsqlOutput(path, "set heading off;\nselect FECHA, HORA from F where NOTA = 'uno';\n").simplified(),
              "2024-02-29 23:59:58.0000");

    s.cds.CommandText = "select NOTA from F where PREF = ?";
    s.cds.SetParams({Value::FromString("?")});
    s.cds.Open();
    EXPECT_EQ(s.cds.Fields(0)->AsString(), "signo");
    s.cds.Close();
    s.cds.CommandText = "select count(*) from F";
    s.cds.Open();
    EXPECT_EQ(s.cds.Fields(0)->AsInteger(), 4);
}
