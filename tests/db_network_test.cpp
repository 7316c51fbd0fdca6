// The connection layer when the link to the server breaks, through a TCP
// proxy of the tests' own: a cut link drops the attachment and the next use
// reconnects; a call or a connect that hangs on a stalled link ends in
// bounded time; errors of the statement itself keep the attachment.
#include "support/support.h"
#include "support/tcpproxy.h"
#include "support/timebounds.h"

#include "db/clientdataset.h"
#include "db/connection.h"
#include "db/watchdog.h"
#include "vcl/exceptions.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOneRow = "select 1 from rdb$database";
// Runs for many minutes on any server.
constexpr const char* kSlowStatement = "select count(*) from rdb$types a, rdb$types b, rdb$types c, rdb$types d";

std::unique_ptr<db::IBDatabase> ConnectionTo(const QString& path) {
    auto c = std::make_unique<db::IBDatabase>();
    c->DatabaseName = path;
    c->GetParams().Set("user_name", ServerUser());
    c->GetParams().Set("password", ServerPassword());
    return c;
}

// The first column of the statement's first row.
QString FirstValue(db::Connection& conn, const QString& sql) {
    const db::ResultSet rs = conn.Execute(sql);
    return rs.rows.empty() ? QStringLiteral("<no row>") : rs.rows[0][0].toString();
}

double SecondsOf(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.elapsed()) / 1000.0;
}

// Shortened bounds for one test; the program's own come back after it.
struct ShortBounds {
    explicit ShortBounds(std::chrono::milliseconds callLimit,
                         std::chrono::seconds connectTimeout = db::kConnectTimeout) {
        db::SetCallTimeLimitForTests(callLimit);
        db::SetConnectTimeoutForTests(connectTimeout);
    }
    ~ShortBounds() {
        db::SetCallTimeLimitForTests(db::kCallTimeLimit);
        db::SetConnectTimeoutForTests(db::kConnectTimeout);
    }
};

class DbNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        local = dir.file("n.fdb");
        CreateDatabase(local, {}, "CREATE TABLE T (I INTEGER NOT NULL);");
    }
    TempDir dir;
    QString local;
};

} // namespace

TEST_F(DbNetwork, ACutLinkDropsTheAttachmentAndTheNextUseReconnects) {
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

TEST_F(DbNetwork, ErrorsOfTheStatementKeepTheAttachment) {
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

TEST_F(DbNetwork, ACallPastTheLimitIsCancelledAndTheConnectionRecovers) {
    const auto limit = 1000ms;
    const double limitSeconds = 1.0;
    const double graceSeconds = double(db::kCancelGrace.count());
    struct Case {
        const char* what;
        bool stall;
        const char* sql;
        const char* expected;
        double atMost; // seconds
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

TEST_F(DbNetwork, AStalledConnectGivesUpAfterTheConnectTimeout) {
    ShortBounds bounds(db::kCallTimeLimit, 2s);
    TcpProxy proxy;
    proxy.Stall();
    auto conn = ConnectionTo(proxy.ConnectPath(local));

    QString error;
    const double took = SecondsOf([&] { error = ErrorOf([&] { conn->Open(); }); });
    EXPECT_NE(error, "<no EDatabaseError>");
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took * 1000, TimeBoundMs(4000));
    EXPECT_FALSE(conn->Connected());

    proxy.Forward();
    conn->Open();
    EXPECT_EQ(FirstValue(*conn, kOneRow), "1");
}

// A server (or a device on the way) that answers the connect's first packet
// and then goes silent: the connect ends at about the connect timeout all the
// same, and only its own link is cut; an attachment already open through the
// same route goes on.
TEST_F(DbNetwork, AConnectStalledAfterTheServersFirstAnswerGivesUpAtTheConnectTimeout) {
    ShortBounds bounds(db::kCallTimeLimit, 2s);
    TcpProxy proxy;
    auto other = ConnectionTo(proxy.ConnectPath(local));
    other->Open();
    ASSERT_FALSE(proxy.FirstAnswer().isEmpty());
    proxy.AnswerFirstPacketThenStaySilent();
    auto conn = ConnectionTo(proxy.ConnectPath(local));

    QString error;
    const double took = SecondsOf([&] { error = ErrorOf([&] { conn->Open(); }); });
    EXPECT_NE(error, "<no EDatabaseError>");
    EXPECT_GE(took, 1.9) << error.toStdString();
    EXPECT_LE(took * 1000, TimeBoundMs(4500)) << error.toStdString();
    EXPECT_FALSE(conn->Connected());
    EXPECT_EQ(proxy.LinksAccepted(), 2);
    EXPECT_EQ(FirstValue(*other, kOneRow), "1");

    proxy.Forward();
    conn->Open();
    EXPECT_EQ(FirstValue(*conn, kOneRow), "1");
}

// A change whose write loses the link (cut, or a wait past the limit that the
// watchdog cancels) was not rejected by the database: the apply ends with
// the error instead of handing it to the provider's rejection handler, the
// change stays cached, and the next apply reconnects and writes it.
TEST_F(DbNetwork, ALostLinkDuringAnApplyIsNoRejectionOfTheChange) {
    struct Case {
        const char* what;
        bool cut; // else the watchdog cancels the wait
        const char* expected;
    } cases[] = {
        {"link cut while the insert waits", true, "connection"},
        {"wait cancelled by the watchdog", false, "cancelled"},
    };
    ShortBounds bounds(1000ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(c.cut ? "cut.fdb" : "wait.fdb");
        const QString server = CreateDatabase(path, {}, "CREATE TABLE R (COD VARCHAR(3) NOT NULL PRIMARY KEY);");
        // Another attachment holds the same key uncommitted: the apply's
        // insert waits for it.
        auto holder = ConnectionTo(server);
        holder->Open();
        holder->StartTransaction();
        holder->Execute("insert into R values ('X')", {}, false);

        TcpProxy proxy;
        db::SQLConnection conn;
        conn.GetParams().Set("Database", proxy.ConnectPath(path));
        conn.GetParams().Set("User_Name", ServerUser());
        conn.GetParams().Set("Password", ServerPassword());
        db::Query query;
        query.connection = &conn;
        query.SQL << "select * from R";
        db::Provider provider;
        provider.DataSet = &query;
        db::ClientDataSet cds;
        cds.provider = &provider;
        int rejections = 0;
        provider.OnUpdateError = [&](db::Provider*, db::ClientDataSet*, const vcl::EDatabaseError&, db::UpdateKind,
                                     db::ResolverResponse& r) {
            ++rejections;
            r = db::ResolverResponse::rrAbort;
        };
        cds.Open();
        cds.Append();
        cds.FieldByName("COD")->SetAsString("X");
        cds.Post();

        std::thread cutter;
        if (c.cut)
            cutter = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                proxy.Cut();
            });
        const QString error = ErrorOf([&] { cds.ApplyUpdates(0); });
        if (cutter.joinable())
            cutter.join();
        EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
        EXPECT_EQ(rejections, 0);
        EXPECT_FALSE(conn.Connected());
        EXPECT_EQ(cds.ChangeCount(), 1);

        holder->Rollback();
        EXPECT_EQ(cds.ApplyUpdates(0), 0);
        EXPECT_EQ(Rows(server, "select COD from R"), std::vector<QStringList>{{"X"}});
    }
}
