#include "vcl/dialogs.h"

#include "vcl/application.h"
#include "vcl/forms.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace vcl {

namespace {

void SetUpBox(QMessageBox& box, MessageKind kind, const QString& title, const QString& text) {
    box.setWindowTitle(title);
    // Texts come from the database and from error messages: a '<' in them
    // is a character, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
}

// A box that is not modal still takes no input while a modal window opened
// after it is up, unless it belongs to that window.
QWidget* OwnerForLoneBox() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return App().MainForm();
}

} // namespace

class BoxPresenter : public MessagePresenter {
public:
    void Show(MessageKind kind, const QString& title, const QString& text) override {
        QMessageBox box;
        SetUpBox(box, kind, title, text);
        // exec() runs a local loop: timers and other windows' events go on.
        box.exec();
    }

    void ShowLone(LoneBox& lone, MessageKind kind, const QString& title, const QString& text) override {
        QWidget* owner = OwnerForLoneBox();
        QMessageBox* box = lone.IsOpen() ? lone.box_.data() : nullptr;
        if (!box) {
            box = new QMessageBox(owner);
            box->setAttribute(Qt::WA_DeleteOnClose);
            lone.box_ = box;
        } else if (box->parentWidget() != owner && owner) {
            box->setParent(owner, box->windowFlags());
        }
        // Set after the parent: a box with a parent makes itself modal.
        box->setWindowModality(Qt::NonModal);
        SetUpBox(*box, kind, title, text);
        box->show();
        box->raise();
    }
};

namespace {

BoxPresenter defaultPresenter;
MessagePresenter* installed = nullptr;

} // namespace

void MessagePresenter::ShowLone(LoneBox& box, MessageKind kind, const QString& title, const QString& text) {
    if (box.IsOpen())
        return;
    struct Waiting {
        LoneBox& box;
        explicit Waiting(LoneBox& b) : box(b) { ++box.waiting_; }
        ~Waiting() { --box.waiting_; }
    } waiting(box);
    Show(kind, title, text);
}

LoneBox::~LoneBox() {
    // A box still open goes with its owner; widgets outlive no application.
    if (box_ && QCoreApplication::instance())
        delete box_.data();
}

void LoneBox::Show(MessageKind kind, const QString& text) {
    CurrentMessagePresenter()->ShowLone(*this, kind, App().Title(), text);
}

bool LoneBox::IsOpen() const { return waiting_ > 0 || (box_ && box_->isVisible()); }

// One box, one line: whatever reads the stream (a service's journal) takes
// each line as an entry, so a line end inside the text is written as a
// space and no text can pass for an entry of its own.
void StandardErrorPresenter::Show(MessageKind, const QString& title, const QString& text) {
    const QByteArray line = (title + QStringLiteral(": ") + OnOneLine(text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void StandardErrorPresenter::ShowLone(LoneBox&, MessageKind kind, const QString& title, const QString& text) {
    Show(kind, title, text);
}

void SetMessagePresenter(MessagePresenter* presenter) { installed = presenter; }

MessagePresenter* CurrentMessagePresenter() { return installed ? installed : &defaultPresenter; }

void ShowMessage(const QString& text) { CurrentMessagePresenter()->Show(MessageKind::Plain, App().Title(), text); }

void ShowError(const QString& text) { CurrentMessagePresenter()->Show(MessageKind::Error, App().Title(), text); }

} // namespace vcl
