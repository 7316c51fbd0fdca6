#pragma once
// Navigator of the grid pack: a row of buttons that move through, change and
// re-read the rows of a data source's dataset. Each button is enabled only
// when its action makes sense in the dataset's state; all are disabled while
// the dataset is closed.
#include "db/datasource.h"

#include <QFlags>
#include <QToolButton>
#include <QWidget>
#include <functional>

namespace grid {

enum class NavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigateButtons = 10;

// Asks the person to confirm (OK / Cancel). Replaceable, so that tests can
// answer; the default is a modal question box.
using ConfirmHook = std::function<bool(const QString& text)>;
void SetConfirmHook(ConfirmHook hook);
bool Confirm(const QString& text);
// The question before a row is deleted.
QString DeleteRecordQuestion();

class DBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit DBNavigator(QWidget* parent = nullptr);
    ~DBNavigator() override;

    void SetDataSource(db::DataSource* source);
    db::DataSource* DataSource() const { return link_.dataSource(); }

    // Buttons shown, in their fixed order.
    void SetVisibleButtons(std::initializer_list<NavigateBtn> buttons);
    bool ButtonVisible(NavigateBtn b) const;
    void SetFlat(bool flat);
    bool ConfirmDelete = true;

    QToolButton* Button(NavigateBtn b) const { return buttons_[int(b)]; }
    // What a press of the button does.
    void BtnClick(NavigateBtn b);

private:
    void updateButtons();
    db::DataLink link_{[this](const db::DataChange&) { updateButtons(); }};
    QToolButton* buttons_[kNavigateButtons];
    bool visible_[kNavigateButtons];
};

} // namespace grid
