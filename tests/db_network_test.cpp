// The connection layer when the link to the server breaks, through a TCP
// proxy of the tests' own: a cut link drops the attachment and the next use
// reconnects; a call or a connect that hangs on a stalled link ends in
// bounded time; errors of the statement itself keep the attachment.
#include "support/support.h"
#include "support/tcpproxy.h"

#include "db/connection.h"
#include "db/watchdog.h"
#include "vcl/exceptions.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOneRow = "select 1 from rdb$database";
// Runs for many minutes on any server.
constexpr const char* kSlowStatement =
    "select count(*) from rdb$types a, rdb$types b, rdb$types c, rdb$types d";

std::unique_ptr<db::IBDatabase> ConnectionTo(const QString& path)
{
    auto c = std::make_unique<db::IBDatabase>();
    c->DatabaseName = path;
    c->GetParams().Set("user_name", ServerUser());
    c->GetParams().Set("password", ServerPassword());
    return c;
}

// The first column of the statement's first row.
QString FirstValue(db::Connection& conn, const QString& sql)
{
    const db::ResultSet rs = conn.Execute(sql);
    return rs.rows.empty() ? QStringLiteral("<no row>") : rs.rows[0][0].toString();
}

double SecondsOf(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.elapsed()) / 1000.0;
}

// Shortened bounds for one test; the program's own come back after it.
struct ShortBounds {
    explicit ShortBounds(std::chrono::milliseconds callLimit, std::chrono::seconds connectTimeout = db::kConnectTimeout)
    {
        db::SetCallTimeLimitForTests(callLimit);
        db::SetConnectTimeoutForTests(connectTimeout);
    }
    ~ShortBounds()
    {
        db::SetCallTimeLimitForTests(db::kCallTimeLimit);
        db::SetConnectTimeoutForTests(db::kConnectTimeout);
    }
};

class DbNetwork : public ::testing::Test {
protected:
    void SetUp() override { local = dir.file("n.fdb"); CreateDatabase(local, {}, "CREATE TABLE T (I INTEGER NOT NULL);"); }
    TempDir dir;
    QString local;
};

} // namespace

TEST_F(DbNetwork, ACutLinkDropsTheAttachmentAndTheNextUseReconnects)
{
    struct Case {
        const char* what;
        bool explicitTransaction;
    } cases[] = {
        {"statement in a transaction of its own", false},
        {"statement inside an open transaction", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpProxy proxy;
        auto conn = ConnectionTo(proxy.ConnectPath(local));
        conn->Open();
        if (c.explicitTransaction)
            conn->StartTransaction();
        ASSERT_EQ(FirstValue(*conn, kOneRow), "1");

        proxy.Cut();
        const QString error = ErrorOf([&] { conn->Execute(kOneRow); });
        EXPECT_TRUE(error.contains("connection") || error.contains("network")) << error.toStdString();
        EXPECT_FALSE(conn->Connected());
        EXPECT_FALSE(conn->InTransaction());

        conn->EnsureConnected();
        EXPECT_EQ(FirstValue(*conn, kOneRow), "1");
        EXPECT_EQ(proxy.LinksAccepted(), 2);
    }
}

TEST_F(DbNetwork, ErrorsOfTheStatementKeepTheAttachment)
{
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"select * from NO_SUCH_TABLE", "Table unknown"},
        {"insert into T (I) values (null)", "validation error"},
    };
    TcpProxy proxy;
    auto conn = ConnectionTo(proxy.ConnectPath(local));
    conn->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const QString error = ErrorOf([&] { conn->Execute(c.sql); });
        EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
        EXPECT_TRUE(conn->Connected());
        EXPECT_EQ(FirstValue(*conn, kOneRow), "1");
    }
    EXPECT_EQ(proxy.LinksAccepted(), 1);
}

TEST_F(DbNetwork, ACallPastTheLimitIsCancelledAndTheConnectionRecovers)
{
    const auto limit = 1000ms;
    const double limitSeconds = 1.0;
    const double graceSeconds = double(db::kCancelGrace.count());
    struct Case {
        const char* what;
        bool stall;
        const char* sql;
        const char* expected;
        double atMost;  // seconds
    } cases[] = {
        // The server never sees the cancel: the link is cut after the grace.
        {"stalled link", true, kOneRow, "connection", limitSeconds + graceSeconds + 2},
        // The server answers the cancel at once.
        {"slow statement on a live link", false, kSlowStatement, "cancelled", limitSeconds + graceSeconds - 0.5},
    };
    ShortBounds bounds(limit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpProxy proxy;
        auto conn = ConnectionTo(proxy.ConnectPath(local));
        conn->Open();
        if (c.stall)
            proxy.Stall();

        QString error;
        const double took = SecondsOf([&] { error = ErrorOf([&] { conn->Execute(c.sql); }); });
        EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
        EXPECT_GE(took, limitSeconds - 0.05);
        EXPECT_LE(took, c.atMost);
        EXPECT_FALSE(conn->Connected());

        proxy.Forward();
        conn->EnsureConnected();
        EXPECT_EQ(FirstValue(*conn, kOneRow), "1");
    }
}

TEST_F(DbNetwork, AStalledConnectGivesUpAfterTheConnectTimeout)
{
    ShortBounds bounds(db::kCallTimeLimit, 2s);
    TcpProxy proxy;
    proxy.Stall();
    auto conn = ConnectionTo(proxy.ConnectPath(local));

    QString error;
    const double took = SecondsOf([&] { error = ErrorOf([&] { conn->Open(); }); });
    EXPECT_NE(error, "<no EDatabaseError>");
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 4.0);
    EXPECT_FALSE(conn->Connected());

    proxy.Forward();
    conn->Open();
    EXPECT_EQ(FirstValue(*conn, kOneRow), "1");
}
