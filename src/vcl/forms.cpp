#include "vcl/forms.h"

#include "vcl/application.h"
#include "vcl/exceptions.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>

namespace vcl {

namespace {

QWidget* windowOf(Component* owner) { return dynamic_cast<QWidget*>(owner); }

} // namespace

// A window owned by another window is still a window of its own (Qt::Window),
// not a widget drawn inside its owner.
namespace {

// The window designs name the fonts of the Windows desktop; these stand in
// with close metrics where they are installed.
void substituteDesktopFonts() {
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial Narrow"),
                               {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                                QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
}

// The stand-in for "MS Sans Serif" is wider than the bitmap font at the same
// height: narrowed to its average width, a caption ends where the design
// left room for it, before the control it precedes. Other fonts (the
// stand-in of "Arial Narrow" has its own metrics) take the face as it is
// rather than the stretch of the font they are set inside.
int stretchOf(const QString& family) {
    if (family == QLatin1String("MS Sans Serif"))
        return 94;
    return QFont::AnyStretch;
}

// Every font that a design sets, and so the fonts that its controls inherit.
void fitDesktopFonts(QWidget* form) {
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.prepend(form);
    for (QWidget* w : widgets) {
        if (!w->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = w->font();
        font.setStretch(stretchOf(font.family()));
        w->setFont(font);
    }
}

} // namespace

Form::Form(Component* owner, QString name) : QDialog(windowOf(owner), Qt::Window), Component(owner, std::move(name)) {
    substituteDesktopFonts();
    if (!Name().isEmpty())
        setObjectName(Name());
    // Key preview must see a key before the focused control does, and a
    // filter on the application runs before any filter on the control.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

Form::~Form() {
    DoDestroy();
    if (inModal_ && loop_)
        loop_->exit();
}

void Form::DoCreate() {
    fitDesktopFonts(this);
    // A label's size follows its caption.
    for (QLabel* label : findChildren<QLabel*>())
        if (!label->wordWrap())
            label->adjustSize();
    if (OnCreate)
        App().Guard(OnCreate, this);
}

void Form::DoDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    if (OnDestroy)
        App().Guard(OnDestroy, this);
}

int Form::ShowModal() {
    if (inModal_ || isVisible())
        throw EInvalidOperation(QStringLiteral("Cannot make a visible window modal"));
    QPointer<Form> self(this);
    modalResult_ = mrNone;
    inModal_ = true;
    const Qt::WindowModality modality = windowModality();
    setWindowModality(Qt::ApplicationModal);
    show();
    activateWindow();
    for (;;) {
        if (!self)
            return mrCancel;
        // A termination request ends the loop without the closing handler.
        if (App().Terminated()) {
            modalResult_ = mrCancel;
            break;
        }
        if (modalResult_ != mrNone) {
            closeModal(); // may veto by clearing the result
            if (modalResult_ != mrNone)
                break;
            continue;
        }
        QEventLoop loop;
        loop_ = &loop;
        const int rc = loop.exec(QEventLoop::DialogExec);
        if (!self)
            return mrCancel;
        loop_ = nullptr;
        // -1: the application is quitting and no loop can run any more.
        if (rc == -1) {
            modalResult_ = mrCancel;
            break;
        }
    }
    inModal_ = false;
    hide();
    setWindowModality(modality);
    return modalResult_;
}

void Form::endModalLoop() {
    if (inModal_ && loop_)
        loop_->exit();
}

void Form::SetModalResult(int result) {
    modalResult_ = result;
    if (inModal_ && result != mrNone && loop_)
        loop_->exit();
}

// Ending a modal show: the closing handler may keep the window open (caNone)
// or free it once the loop has returned (caFree).
void Form::closeModal() {
    try {
        CloseAction action = CloseAction::caHide;
        if (OnClose)
            OnClose(action);
        if (action == CloseAction::caNone)
            modalResult_ = mrNone;
        else if (action == CloseAction::caFree)
            deleteLater();
    } catch (...) {
        modalResult_ = mrNone;
        App().HandleCurrentException(this);
    }
}

void Form::Close() {
    if (inModal_) {
        // The modal loop runs the closing handler when it sees the result.
        SetModalResult(mrCancel);
        return;
    }
    if (closing_)
        return;
    closing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{closing_};
    CloseAction action = CloseAction::caHide;
    if (OnClose)
        OnClose(action);
    if (action == CloseAction::caNone)
        return;
    if (App().MainForm() == this)
        App().Terminate();
    else if (action == CloseAction::caHide)
        hide();
    else if (action == CloseAction::caMinimize)
        showMinimized();
    else
        deleteLater();
}

void Form::Repaint() {
    if (!isVisible())
        return;
    // A control shown since the last paint has only posted its update; take
    // those in, then have the window paint what is marked changed, now.
    // Nothing else waiting in the queue is handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QEvent paintNow(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(this, &paintNow);
}

namespace {
// The tool's active window among its forms. Message boxes and file dialogs
// are not forms: a form that gets the focus back from one of them stays the
// active form and is not activated again.
QPointer<Form> activeForm;
} // namespace

bool Form::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && activeForm != this) {
        activeForm = this;
        if (OnActivate)
            App().Guard(OnActivate, this);
    }
    return QDialog::event(e);
}

namespace {

// The screen that shows most of the rectangle; the one under its centre
// when it lies on none.
QScreen* screenShowing(const QRect& frame) {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(frame);
        const qint64 area = qint64(common.width()) * common.height();
        if (!common.isEmpty() && area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    if (!best)
        best = QGuiApplication::screenAt(frame.center());
    return best ? best : QGuiApplication::primaryScreen();
}

// Where the frame must go so that it lies wholly within the area: each
// edge pulled back inside, the top left one winning when the frame is
// larger than the area.
QPoint placedWithin(const QRect& frame, const QRect& area) {
    QPoint at = frame.topLeft();
    if (frame.right() > area.right())
        at.setX(at.x() - (frame.right() - area.right()));
    if (frame.bottom() > area.bottom())
        at.setY(at.y() - (frame.bottom() - area.bottom()));
    at.setX(qMax(at.x(), area.left()));
    at.setY(qMax(at.y(), area.top()));
    return at;
}

} // namespace

// The designs place their windows for the desktop they were drawn on; on a
// smaller screen, or at a larger scale, a window that would open with an
// edge off the screen is moved onto the screen that shows it, its work area
// (taskbars and panels excluded), as the desktop does for such a window. A
// window larger than that area is made smaller where its design lets it.
void Form::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (isWindow() && !e->spontaneous())
        keepOnScreen();
}

void Form::keepOnScreen() {
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QScreen* screen = screenShowing(frame);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize border = frame.size() - client.size();
    const QSize size = client.size().boundedTo(area.size() - border).expandedTo(minimumSize());
    const QPoint at = placedWithin(QRect(frame.topLeft(), size + border), area);
    if (at == frame.topLeft() && size == client.size())
        return;
    // The client area's geometry: whether a window's position counts its
    // frame differs before and after the system has framed it.
    setGeometry(QRect(at + (client.topLeft() - frame.topLeft()), size));
}

// The close box does what Close does; Qt's own hiding is never used.
void Form::closeEvent(QCloseEvent* e) {
    e->ignore();
    App().Guard([this] { Close(); }, this);
}

// Qt's accept/reject (button boxes, for one) become modal results.
void Form::done(int r) {
    App().Guard(
        [this, r] {
            if (inModal_)
                SetModalResult(r == QDialog::Rejected ? mrCancel : r);
            else
                Close();
        },
        this);
}

void Form::keyPressEvent(QKeyEvent* e) {
    // A key that a focused control ignored travels on to its window in Qt,
    // but a window's own key handler only sees keys aimed at the window (with
    // key preview, the control's keys were seen on their way in).
    QWidget* focus = focusWidget();
    const bool fromControl = focus && focus != this;
    if (OnKeyDown && !fromControl) {
        const int key = e->key();
        const Qt::KeyboardModifiers mods = e->modifiers();
        App().Guard([this, key, mods] { OnKeyDown(key, mods); }, this);
    }
    // Escape does not cancel a window by itself: only a control that asks for it.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool Form::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && KeyPreview && OnKeyDown && watched != this && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // Only the first receiver (the focused control), not the parents that
        // the key travels through when it is ignored.
        if (w->window() == this && w == focusWidget()) {
            auto* k = static_cast<QKeyEvent*>(e);
            const int key = k->key();
            const Qt::KeyboardModifiers mods = k->modifiers();
            App().Guard([this, key, mods] { OnKeyDown(key, mods); }, this);
        }
    }
    return QDialog::eventFilter(watched, e);
}

} // namespace vcl
