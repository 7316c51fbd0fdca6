// Every test executable runs with a QApplication, offscreen unless the
// environment asks for another platform. The offscreen screen is a desktop's
// (1280x1024) rather than the platform's default 800x600, which is smaller
// than the desktops the window designs were drawn for: windows open there
// where their designs put them.
#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QString screenConfig;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        screenConfig = QStringLiteral("/tmp/envioyux-screen-%1.json").arg(::getpid());
        QFile config(screenConfig);
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screenConfig.toLocal8Bit());
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (!screenConfig.isEmpty()) {
        QFile::remove(screenConfig);
        // Programs that the tests start see the platform as it was asked for.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return RUN_ALL_TESTS();
}
