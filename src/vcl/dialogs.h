#pragma once
// Message boxes. They all go through one replaceable presenter so that tests
// can record them; the default presenter shows a real modal box whose loop
// keeps timers running.
#include <QPointer>
#include <QString>

class QMessageBox;

namespace vcl {

enum class MessageKind { Plain, Error };

class LoneBox;

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Returns when the person closes the box.
    virtual void Show(MessageKind kind, const QString& title, const QString& text) = 0;
    // Opens the lone box with the text or, while it is open, puts the text
    // into it. This one shows it as Show does, the box counting as open until
    // Show returns; a second text meanwhile opens nothing.
    virtual void ShowLone(LoneBox& box, MessageKind kind, const QString& title, const QString& text);
};

// A box that the program may raise again and again while it works on its
// own, with nobody at the screen (on a timer): at most one of it is open at a
// time, and showing it while it is open puts the new text into the open box
// instead of stacking a second one. With the default presenter the caller
// does not wait for the person, and the box is not modal: the other windows
// stay usable and the work goes on beneath it.
class LoneBox {
public:
    LoneBox() = default;
    ~LoneBox();
    LoneBox(const LoneBox&) = delete;
    LoneBox& operator=(const LoneBox&) = delete;

    // With the application's title.
    void Show(MessageKind kind, const QString& text);
    bool IsOpen() const;

private:
    friend class MessagePresenter;
    friend class BoxPresenter;
    QPointer<QMessageBox> box_; // the default presenter's box
    int waiting_ = 0;           // a presenter's Show for it has not returned
};

// Writes each box to standard error, "title: text", and waits for no one:
// for a program that runs with no display.
class StandardErrorPresenter : public MessagePresenter {
public:
    void Show(MessageKind kind, const QString& title, const QString& text) override;
    void ShowLone(LoneBox& box, MessageKind kind, const QString& title, const QString& text) override;
};

// nullptr restores the default presenter. The caller keeps ownership.
void SetMessagePresenter(MessagePresenter* presenter);
MessagePresenter* CurrentMessagePresenter();

// Plain box: the text, one OK button, no icon, the application's title.
void ShowMessage(const QString& text);
// Error box: error icon, one OK button.
void ShowError(const QString& text);

} // namespace vcl
