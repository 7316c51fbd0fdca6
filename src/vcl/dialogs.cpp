#include "vcl/dialogs.h"

#include "vcl/application.h"

#include <QMessageBox>

namespace vcl {

namespace {

class BoxPresenter : public MessagePresenter {
public:
    void Show(MessageKind kind, const QString& title, const QString& text) override {
        QMessageBox box;
        box.setWindowTitle(title);
        // Texts come from the database and from error messages: a '<' in them
        // is a character, never markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.setIcon(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        // exec() runs a local loop: timers and other windows' events go on.
        box.exec();
    }
};

BoxPresenter defaultPresenter;
MessagePresenter* installed = nullptr;

} // namespace

void SetMessagePresenter(MessagePresenter* presenter) { installed = presenter; }

MessagePresenter* CurrentMessagePresenter() { return installed ? installed : &defaultPresenter; }

void ShowMessage(const QString& text) { CurrentMessagePresenter()->Show(MessageKind::Plain, App().Title(), text); }

void ShowError(const QString& text) { CurrentMessagePresenter()->Show(MessageKind::Error, App().Title(), text); }

} // namespace vcl
