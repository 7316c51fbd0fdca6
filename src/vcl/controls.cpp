/*
 * Implements two class-library widgets on top of Qt, plus the program's command-line access.
 * ProgressBar keeps its own min, max and position and copies them into QProgressBar through sync
 * after every change. Panel paints its caption centred inside the frame. ParamStr and ParamCount
 * read the list set by SetCommandLine, falling back to the arguments Qt holds.
 */
#include "vcl/controls.h"

#include <QCoreApplication>
#include <QPainter>
#include <optional>

namespace vcl {

Panel::Panel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
}

void Panel::SetCaption(const QString& caption) {
    if (caption_ == caption)
        return;
    caption_ = caption;
    update();
}

void Panel::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (caption_.isEmpty())
        return;
    QPainter p(this);
    p.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    sync();
}

void ProgressBar::SetMin(int v) {
    min_ = v;
    if (position_ < min_)
        position_ = min_;
    sync();
}

void ProgressBar::SetMax(int v) {
    max_ = v;
    if (position_ > max_)
        position_ = max_;
    sync();
}

void ProgressBar::SetPosition(int v) {
    // The position is clamped to the range. If max is below min, the upper bound becomes min, so
    // min 10, max 5 and v 7 give 10.
    position_ = qBound(min_, v, qMax(min_, max_));
    sync();
}

void ProgressBar::StepIt() {
    position_ += step_;
    // Going past max wraps around from min by the overshoot: with min 0, max 100 and step 10,
    // position 95 becomes 105 and then 5. A step larger than the whole range falls back to min.
    if (position_ > max_)
        position_ = min_ + (position_ - max_);
    if (position_ > max_)
        position_ = min_;
    sync();
}

void ProgressBar::sync() {
    // Qt draws a busy indicator for an empty range; the class library draws
    // an empty bar.
    if (max_ <= min_) {
        setRange(0, 1);
        setValue(0);
    } else {
        setRange(min_, max_);
        setValue(position_);
    }
}

namespace {
std::optional<QStringList>& commandLine() {
    static std::optional<QStringList> list;
    return list;
}
QStringList arguments() {
    if (commandLine())
        return *commandLine();
    return QCoreApplication::arguments();
}
} // namespace

QString ParamStr(int index) {
    const QStringList args = arguments();
    return index >= 0 && index < args.size() ? args.at(index) : QString();
}

// Argument 0 is the program itself and is not counted; an empty list still gives 0.
int ParamCount() { return qMax(0, int(arguments().size()) - 1); }

void SetCommandLine(const QStringList& args) { commandLine() = args; }

// Each argument is decoded with the local 8-bit encoding.
void SetCommandLine(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    SetCommandLine(args);
}

} // namespace vcl
