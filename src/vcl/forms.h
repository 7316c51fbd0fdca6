#pragma once
// Window base of the class library stand-in: a dialog that is a component
// with an owner, shown modally with a modal result, with the create /
// activate / close / destroy events. Handlers run through the guarded
// dispatch.
#include "vcl/component.h"

#include <QDialog>
#include <functional>

class QEventLoop;

namespace vcl {

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

enum class CloseAction { caNone, caHide, caFree, caMinimize };

class Form : public QDialog, public Component {
public:
    // The owner frees the window with itself; the Qt parent is the owner
    // when that is a window too.
    explicit Form(Component* owner, QString name = {});
    ~Form() override;

    // Runs a modal loop until ModalResult is set, the window closes or the
    // application terminates; returns the modal result.
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);

    // Asks the window to close: runs OnClose with the default action
    // (caHide), then hides or frees it as the action says.
    void Close();

    // Paints at once what changed in the window (controls shown, hidden or
    // given a new state), not the controls that did not, handling no other
    // message.
    void Repaint();

    // Events, wired by each window's constructor.
    std::function<void()> OnCreate; // called by the derived constructor through DoCreate
    std::function<void()> OnActivate;
    std::function<void(CloseAction&)> OnClose;
    std::function<void()> OnDestroy;
    std::function<void(int key, Qt::KeyboardModifiers mods)> OnKeyDown; // with KeyPreview

    bool KeyPreview = false;

protected:
    // Derived constructors call this last, once every component exists.
    void DoCreate();
    // Runs OnDestroy (once). A derived window whose OnDestroy uses its own
    // members calls this first in its destructor; otherwise ~Form runs it.
    void DoDestroy();

    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void done(int r) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class Application;
    void closeModal();
    void keepOnScreen();
    // Ends the modal loop, if one runs; the loop then sees the termination.
    void endModalLoop();

    QEventLoop* loop_ = nullptr;
    int modalResult_ = mrNone;
    bool inModal_ = false;
    bool closing_ = false;
    bool destroyed_ = false;
};

} // namespace vcl
