// Captions as the windows paint them: every label and check box ends before
// the control that follows it on its row, and the company list opens at its
// own width with rows of the font's height. Measured on the painted pixels.
#include "ctrlaccesoyux/ctrlaccesoyux.h"
#include "grid/lookupcombo.h"
#include "mensajesenvyux/mensajesenvyux.h"
#include "pendientesyux/pendientesyux.h"
#include "principalyux/principalyux.h"
#include "repcompania/repcompania.h"
#include "repdocs/repdocs.h"
#include "support/support.h"
#include "vcl/application.h"
#include "vcl/controls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTableView>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

bool IsInk(QRgb pixel) { return qGray(pixel) < 150; }

// The last column of the caption's own pixels that holds ink, painted with
// room to spare so that nothing of it is cut off; -1 for none.
int InkRight(QWidget* caption) {
    const QSize design = caption->size();
    caption->resize(caption->sizeHint().width() + 40, design.height());
    const QImage image = caption->grab().toImage();
    caption->resize(design);
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (IsInk(image.pixel(x, y)))
                return x;
    return -1;
}

QRect InWindow(QWidget* w, QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// Each caption whose ink reaches the next control on its row (or the edge of
// the frame it lies in), as "Label6 ends at 109, EUltenvio starts at 106".
QStringList CaptionsOverControls(QWidget* window) {
    QList<QWidget*> captions;
    for (QLabel* l : window->findChildren<QLabel*>())
        captions << l;
    for (QCheckBox* c : window->findChildren<QCheckBox*>())
        captions << c;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    QStringList faults;
    for (QWidget* caption : captions) {
        if (!caption->isVisibleTo(window))
            continue;
        const QRect r = InWindow(caption, window);
        const int ink = InkRight(caption);
        if (ink < 0)
            continue;
        const int inkEnd = r.x() + ink; // last inked column, in the window
        int limit = InWindow(caption->parentWidget(), window).right();
        QString next = caption->parentWidget()->objectName() + "'s edge";
        if (auto* check = qobject_cast<QCheckBox*>(caption); check && r.right() < limit) {
            limit = r.right();
            next = caption->objectName() + "'s own edge";
        }
        for (QWidget* other : all) {
            if (other == caption || !other->isVisibleTo(window) || other->isAncestorOf(caption) ||
                caption->isAncestorOf(other) || other->isWindow())
                continue;
            const QRect o = InWindow(other, window);
            if (o.x() > r.x() && o.top() <= r.bottom() && o.bottom() >= r.top() && o.x() <= limit) {
                limit = o.x() - 1;
                next = other->objectName() + " starts at " + QString::number(o.x());
            }
        }
        if (inkEnd >= limit)
            faults << QStringLiteral("%1 \"%2\" ends at %3, %4")
                          .arg(caption->objectName(), caption->property("text").toString())
                          .arg(inkEnd)
                          .arg(next);
    }
    return faults;
}

class Captions : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetCommandLine({"envioyux"});
        vcl::App().ResetTerminated();
        fprincipalyux = new Tfprincipalyux(nullptr);
    }
    void TearDown() override {
        delete fprincipalyux;
        fprincipalyux = nullptr;
    }
    RecordingPresenter boxes; // the sign-in window looks for its server list
};

} // namespace

TEST_F(Captions, EveryCaptionEndsBeforeTheControlItPrecedes) {
    struct Ventana {
        const char* what;
        std::function<vcl::Form*()> create;
        int captions; // how many captions it has, so none goes unmeasured
    };
    const Ventana ventanas[] = {
        {"main window", [] { return fprincipalyux; }, 9},
        {"sign-in", [] { return new Tfaccesoyux(fprincipalyux); }, 3},
        {"error list", [] { return new Tfmensajesenvyux(fprincipalyux); }, 4},
        {"pending list", [] { return new Tfpendientesyux(fprincipalyux); }, 4},
        {"company settings", [] { return new Tfrepcompania(fprincipalyux); }, 0},
        {"document settings", [] { return new Tfrepdocs(fprincipalyux); }, 0},
    };
    for (const Ventana& v : ventanas) {
        SCOPED_TRACE(v.what);
        vcl::Form* w = v.create();
        // Laid out as shown, without an activation (which would open its
        // datasets).
        if (w->layout())
            w->layout()->activate();
        EXPECT_EQ(w->findChildren<QLabel*>().size() + w->findChildren<QCheckBox*>().size(), v.captions);
        EXPECT_EQ(CaptionsOverControls(w).join("\n").toStdString(), "");
    }
}

// The measure itself: a caption that runs under its control is found.
TEST_F(Captions, ACaptionUnderItsControlIsFound) {
    Tfprincipalyux& w = *fprincipalyux;
    w.Label6->setText("Ultima actualización de todo:");
    w.Label6->adjustSize();
    const QStringList faults = CaptionsOverControls(&w);
    ASSERT_EQ(faults.size(), 1) << faults.join("\n").toStdString();
    EXPECT_TRUE(faults[0].startsWith("Label6 ")) << faults[0].toStdString();
    EXPECT_TRUE(faults[0].endsWith("EUltenvio starts at 106")) << faults[0].toStdString();
}

// The company list opens 200 wide at the box's left edge, its rows as high
// as the font: the highlighted row of the chosen company is one band of
// that height in the painted list.
TEST_F(Captions, CompanyListIsItsOwnWidthWithRowsOfTheFontsHeight) {
    Site site;
    site.createGeneral();
    site.createCompany("ORI");
    delete fprincipalyux;
    vcl::SetCommandLine({"envioyux", site.serverText(), ServerUser(), ServerPassword(), "ORI"});
    fprincipalyux = new Tfprincipalyux(nullptr);
    Tfprincipalyux& w = *fprincipalyux;
    w.show();
    vcl::App().Guard([&] { w.FormActivate(); });
    ASSERT_EQ(w.LCiaOri->KeyValue(), "ORI") << boxes.texts().join("\n").toStdString();
    ASSERT_GE(w.LCiaOri->count(), 2);

    w.LCiaOri->showPopup();
    QWidget* lista = w.LCiaOri->view()->window();
    ASSERT_TRUE(lista->isVisible());
    const QImage image = lista->grab().toImage();
    EXPECT_EQ(image.width(), 200);
    EXPECT_EQ(lista->mapToGlobal(QPoint(0, 0)).x(), w.LCiaOri->mapToGlobal(QPoint(0, 0)).x());

    // The highlighted band (the highlight is blue, the rest grey or white,
    // the text on it a lighter blue), in a column inside the name column.
    const auto highlighted = [](QRgb p) { return qBlue(p) - qRed(p) > 50; };
    const int x = 100;
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (highlighted(image.pixel(x, y))) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    ASSERT_GE(first, 0) << "no highlighted row";
    EXPECT_EQ(last - first + 1, w.LCiaOri->view()->fontMetrics().height());
    w.LCiaOri->hidePopup();
}
