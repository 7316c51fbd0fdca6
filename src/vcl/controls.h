#pragma once
// Small controls of the class library that Qt lacks as such: a panel with a
// centred caption, and a progress bar with the class library's range and
// step (an empty range draws an empty bar, not a busy indicator).
#include <QFrame>
#include <QProgressBar>
#include <QString>

namespace vcl {

class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString caption_;
};

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int Step() const { return step_; }
    void SetMin(int v);
    void SetMax(int v);
    void SetPosition(int v);
    void SetStep(int v) { step_ = v; }
    // Advances by Step; past Max it starts again from Min.
    void StepIt();

private:
    void sync();
    int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};

// Command-line parameters: ParamStr(0) is the program, 1.. the positional
// parameters; a missing one is empty. Tests may set the list.
QString ParamStr(int index);
int ParamCount();
void SetCommandLine(const QStringList& arguments);
// The process's own arguments, as the program gets them: to be taken before
// QApplication sees them, since Qt removes the options it knows (-style,
// -reverse, -platform...), which here are the tool's parameters.
void SetCommandLine(int argc, const char* const* argv);

} // namespace vcl
