// A window's Repaint paints at once what changed (a control just shown or
// hidden, a new text), and leaves the controls that did not change alone.
// The pixels checked are the ones painted into the window's backing store,
// read back from the screen, not a fresh rendering of the widgets.
#include "vcl/controls.h"
#include "vcl/forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <functional>

namespace {

void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// What the window shows on the screen now.
QImage Painted(QWidget* window) {
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// What the widget looks like when rendered afresh, within its window.
QImage Rendered(QWidget* window, const QRect& area) {
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Ventana {
    vcl::Form form{nullptr, QStringLiteral("ventana")};
    vcl::Panel* panel = new vcl::Panel(&form);
    QLineEdit* linea = new QLineEdit(&form);
    QLabel* fijo = new QLabel(QStringLiteral("Sin cambios"), &form);

    Ventana() {
        form.resize(320, 200);
        panel->setGeometry(10, 10, 300, 60);
        linea->setGeometry(10, 80, 300, 24);
        fijo->setGeometry(10, 120, 300, 24);
        panel->hide();
        form.show();
        // Exposed and painted once, as on the screen before a run starts.
        spinFor(100);
    }
};

} // namespace

TEST(Repaint, PaintsNowWhatChangedAndNotTheRest) {
    struct Caso {
        const char* que;
        std::function<void(Ventana&)> antes;  // state painted before
        std::function<void(Ventana&)> cambio; // change, then Repaint
        std::function<QRect(Ventana&)> zona;
    };
    const std::vector<Caso> casos = {
        {"a panel just shown with its caption", [](Ventana&) {},
         [](Ventana& v) {
             v.panel->SetCaption(QStringLiteral("Enviando información a DST"));
             v.panel->show();
         },
         [](Ventana& v) { return v.panel->geometry(); }},
        {"a panel hidden",
         [](Ventana& v) {
             v.panel->SetCaption(QStringLiteral("Borrando información procesada..."));
             v.panel->show();
         },
         [](Ventana& v) { v.panel->hide(); }, [](Ventana& v) { return v.panel->geometry(); }},
        {"a new caption of a shown panel",
         [](Ventana& v) {
             v.panel->SetCaption(QStringLiteral("Enviando información a AAA"));
             v.panel->show();
         },
         [](Ventana& v) { v.panel->SetCaption(QStringLiteral("Enviando información a ZZZ")); },
         [](Ventana& v) { return v.panel->geometry(); }},
        {"a line edit shown with a new text", [](Ventana& v) { v.linea->hide(); },
         [](Ventana& v) {
             v.linea->setText(QStringLiteral("236,I,FV000001,C"));
             v.linea->show();
         },
         [](Ventana& v) { return v.linea->geometry(); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        Ventana v;
        c.antes(v);
        spinFor(50);
        const QRect zona = c.zona(v);
        const QImage antes = Painted(&v.form).copy(zona);

        PaintCounter contador;
        v.fijo->installEventFilter(&contador);
        c.cambio(v);
        v.form.Repaint();
        v.fijo->removeEventFilter(&contador);

        const QImage ahora = Painted(&v.form).copy(zona);
        EXPECT_TRUE(ahora != antes) << "nothing was painted";
        EXPECT_TRUE(ahora == Rendered(&v.form, zona)) << "the screen does not show the new state";
        EXPECT_EQ(contador.paints, 0) << "a control that did not change was painted again";
    }
}
