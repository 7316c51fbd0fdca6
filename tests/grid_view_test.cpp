// The grid as a widget on its own: what it leaves behind when it goes.
#include "grid/dbgrideh.h"

#include <QApplication>
#include <QHeaderView>
#include <gtest/gtest.h>

namespace {

// A grid without a parent window goes with its header and model; nothing
// calls back into the part of it already destroyed (the sanitizers' build
// of this test catches such a call).
TEST(GridLifetime, GridWithoutParentGoesCleanly) {
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "never shown");
        auto* g = new grid::DBGridEh;
        g->AddColumn(QStringLiteral("A"), 40, QStringLiteral("Uno"));
        g->AddColumn(QStringLiteral("B"), 40, QStringLiteral("Dos"));
        g->SetFilterRowVisible(true);
        if (shown) {
            g->show();
            QApplication::processEvents();
        }
        EXPECT_EQ(g->horizontalHeader()->count(), 2);
        delete g;
        QApplication::processEvents();
    }
}

} // namespace
