#pragma once
// Message boxes. They all go through one replaceable presenter so that tests
// can record them; the default presenter shows a real modal box whose loop
// keeps timers running.
#include <QString>

namespace vcl {

enum class MessageKind { Plain, Error };

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Returns when the person closes the box.
    virtual void Show(MessageKind kind, const QString& title, const QString& text) = 0;
};

// nullptr restores the default presenter. The caller keeps ownership.
void SetMessagePresenter(MessagePresenter* presenter);
MessagePresenter* CurrentMessagePresenter();

// Plain box: the text, one OK button, no icon, the application's title.
void ShowMessage(const QString& text);
// Error box: error icon, one OK button.
void ShowError(const QString& text);

} // namespace vcl
