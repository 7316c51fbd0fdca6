// Where the windows open: on a small screen at a large scale each window
// lies wholly within the screen's work area; at the scale the designs were
// drawn for, each opens where its design puts it. The screen's size and
// scale are fixed when the program starts, so each case runs this test
// program again, as a second process, on a screen of its own.
#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "mensajesenvyux/mensajesenvyux.h"
#include "pendientesyux/pendientesyux.h"
#include "principalyux/principalyux.h"
#include "repcompania/repcompania.h"
#include "repdocs/repdocs.h"
#include "support/support.h"
#include "vcl/application.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Set in the second process: the screen it runs on, as "WIDTHxHEIGHT@SCALE".
const char* const kChildVariable = "ENVIOYUX_PLACEMENT_SCREEN";

struct Placed {
    QString name;
    QRect frame;
    QPoint designPosition; // (-1, -1) when the design centres the window
};

QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Opens each window of the tool on a site with a company, as a person
// would reach them, and notes where each one opened.
std::vector<Placed> OpenEveryWindow(Site& site) {
    fprincipalyux = new Tfprincipalyux(nullptr);
    db::Params& p = fprincipalyux->DbCia->GetParams();
    p.Set("Database", site.companyPath("ORI"));
    p.Set("User_Name", ServerUser());
    p.Set("password", ServerPassword());
    // Past its first activation: the sign-in window is opened below by hand.
    fprincipalyux->FPrimeraActivacion = false;
    std::vector<std::pair<vcl::Form*, QPoint>> windows;
    windows.push_back({fprincipalyux, QPoint(266, 266)});
    windows.push_back({new Tfaccesoyux(fprincipalyux), QPoint(-1, -1)});
    windows.push_back({new Tfpendientesyux(fprincipalyux), QPoint(286, 214)});
    windows.push_back({new Tfmensajesenvyux(fprincipalyux), QPoint(134, 199)});
    windows.push_back({new Tfrepcompania(fprincipalyux), QPoint(422, 199)});
    windows.push_back({new Tfrepdocs(fprincipalyux), QPoint(422, 199)});
    std::vector<Placed> placed;
    for (auto& [form, design] : windows) {
        form->show();
        QCoreApplication::processEvents();
        placed.push_back({form->objectName(), form->frameGeometry(), design});
        form->hide();
    }
    return placed;
}

// Runs this program's child case on a screen of the size and scale given;
// returns what the child printed, and its exit status in `status`.
QString RunOnScreen(const QString& screen, int& status) {
    TempDir dir;
    const QStringList size = screen.section('@', 0, 0).split('x');
    QFile config(dir.file("screen.json"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1, "height": %2,
        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(size.value(0), size.value(1))
                     .toUtf8());
    config.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
    env.insert("QT_SCALE_FACTOR", screen.section('@', 1, 1));
    env.insert(kChildVariable, screen);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WindowPlacementChild.*"});
    child.waitForFinished(120000);
    status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return QString::fromUtf8(child.readAll());
}

} // namespace

// The case that the second process runs; on its own it does nothing.
TEST(WindowPlacementChild, EveryWindowOpensOnTheScreen) {
    const QString screen = qEnvironmentVariable(kChildVariable);
    if (screen.isEmpty())
        GTEST_SKIP() << "runs only as the second process of WindowPlacement";
    const double scale = screen.section('@', 1, 1).toDouble();
    Site site;
    site.createCompany("ORI");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Placed& w : OpenEveryWindow(site)) {
        SCOPED_TRACE(w.name.toStdString() + " at " + Describe(w.frame).toStdString() + " on " +
                     Describe(area).toStdString());
        EXPECT_TRUE(area.contains(w.frame));
        if (scale == 1.0 && w.designPosition != QPoint(-1, -1)) {
            EXPECT_EQ(w.frame.topLeft(), w.designPosition);
        }
    }
    delete fprincipalyux;
}

TEST(WindowPlacement, OnASmallScreenAtScaleTwoEveryWindowLiesWithinIt) {
    int status = 0;
    const QString output = RunOnScreen("1600x1000@2", status);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(WindowPlacement, AtScaleOneEveryWindowOpensWhereItsDesignPutsIt) {
    int status = 0;
    const QString output = RunOnScreen("1600x1000@1", status);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
