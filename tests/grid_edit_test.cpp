// The grid in its editable mode, over a client dataset with cached updates:
// check-box column with key values, lookup drop-down, editing in place with
// the post when the row is left, insert and delete from the keys.
#include "db/clientdataset.h"
#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "grid/lookupcombo.h"
#include "vcl/forms.h"
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "vcl/application.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <functional>
#include <gtest/gtest.h>

// Google Test calls this overload when it prints a QString in a failed assertion, so a mismatch
// shows the text in quotes instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Each test gets company "ORI" with four rows in REPLICA_COMPANIA and one in
// REPLICACION_CONFIGURA, read through a provider into a client dataset with cached updates and
// shown in a grid whose second column is a check box.
class GridEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The four RPCO_ACTIVA values cover every case of the check-box column: the checked value
        // 'S', the unchecked value 'N', 'X' (which is neither) and NULL.
        site.createCompany("ORI", "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('AAA', 'S');\n"
                                  "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('BBB', 'N');\n"
                                  "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('CCC', 'X');\n"
                                  "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('DDD', NULL);\n"
                                  "INSERT INTO REPLICACION_CONFIGURA VALUES (236, 'FV', 'S', 'AAA');\n");
        main = new Tfprincipalyux(nullptr);
        // The global is pointed at this window for the length of the test and cleared again in
        // TearDown.
        fprincipalyux = main;
        main->DbCia->GetParams().Set("Database", site.companyPath("ORI"));
        main->DbCia->GetParams().Set("User_Name", testsupport::ServerUser());
        main->DbCia->GetParams().Set("password", testsupport::ServerPassword());
        // The provider, dataset and data source are created with main as their parent, so deleting
        // main in TearDown frees them.
        provider = new db::Provider(main);
        provider->DataSet = main->QRepcomp;
        cds = new db::ClientDataSet(main);
        cds->provider = provider;
        // The last argument marks the code as required;
        // RequiredValueKeepsTheRowAndTheErrorReachesTheHandler relies on this when it posts a row
        // that has no code.
        cds->AddField("RPCO_COD", db::FieldType::ftString, 3, true);
        cds->AddField("RPCO_ACTIVA", db::FieldType::ftString, 1);
        source = new db::DataSource(main);
        source->SetDataSet(cds);
        g = new grid::DBGridEh;
        g->AddColumn("RPCO_COD", 38);
        // The check-box column is column 1; it shows CheckedValue as ticked and UncheckedValue as
        // unticked.
        activa = g->AddColumn("RPCO_ACTIVA", 35);
        activa->Checkboxes = true;
        activa->CheckedValue = "S";
        activa->UncheckedValue = "N";
        g->SetDataSource(source);
        g->SetRowIndicator(true);
        // The dataset is opened before the grid is shown, so the grid's model already has all four
        // rows when the tests start.
        cds->Open();
        g->show();
        g->setFocus();
        // The hook stands in for the confirmation dialog. It records every question in asked and
        // returns answer, so a test sets answer to false to refuse a delete and to true to allow
        // one.
        grid::SetConfirmHook([this](const QString& text) {
            asked << text;
            return answer;
        });
    }
    // The hook is cleared first so that no later grid calls into a fixture that is gone. The grid
    // has no parent, so it is deleted here explicitly, before main.
    void TearDown() override {
        grid::SetConfirmHook({});
        delete g;
        delete main;
        fprincipalyux = nullptr;
    }
    // Returns the text the grid displays in column col, one entry per model row, top to bottom.
    QStringList Column(int col) const {
        QStringList v;
        for (int r = 0; r < g->model()->rowCount(); ++r)
            v << g->CellText(r, col);
        return v;
    }
    // Delivers only a key press, synchronously and straight to the grid, with no key release.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(g, &e);
    }

    // The presenter records every message the code shows; an empty presenter.shown means no error
    // was raised.
    testsupport::RecordingPresenter presenter;
    testsupport::Site site;
    Tfprincipalyux* main = nullptr;
    db::Provider* provider = nullptr;
    db::ClientDataSet* cds = nullptr;
    db::DataSource* source = nullptr;
    grid::DBGridEh* g = nullptr;
    grid::ColumnEh* activa = nullptr;
    // The text of each confirmation the grid asked for, in order.
    QStringList asked;
    bool answer = true;
};

// The box cycles: clicking sends Checked, and the grid stores whichever key value is not current.
// For example, row 0 holds 'S', so it shows Checked and the click stores 'N'. Rows holding 'X' or
// NULL show as partly checked and the click stores 'S'.
TEST_F(GridEditTest, CheckBoxShowsTheKeyValuesAndAClickStoresTheOtherOne) {
    QAbstractItemModel* m = g->model();
    const std::vector<std::pair<Qt::CheckState, QString>> cases = {
        {Qt::Checked, "N"}, {Qt::Unchecked, "S"}, {Qt::PartiallyChecked, "S"}, {Qt::PartiallyChecked, "S"}};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex i = m->index(r, 1);
        // This is the state before the click, derived from the row's RPCO_ACTIVA.
        EXPECT_EQ(m->data(i, Qt::CheckStateRole).toInt(), cases[size_t(r)].first);
        EXPECT_TRUE(m->flags(i) & Qt::ItemIsUserCheckable);
        // What the view's click sends: the box's next state.
        EXPECT_TRUE(m->setData(i, Qt::Checked, Qt::CheckStateRole));
        // The field is read right after setData, so this is the value stored in row r's record.
        EXPECT_EQ(cds->FieldByName("RPCO_ACTIVA")->AsString(), cases[size_t(r)].second);
    }
    // Leaving row 3 posts its pending edit, so that all four changes are in the cache when the
    // column is read.
    g->setCurrentIndex(m->index(0, 0));
    EXPECT_EQ(Column(1), (QStringList{"N", "S", "S", "S"}));
    // The changes are only cached: one per row, and none of them applied to the database yet.
    EXPECT_EQ(cds->ChangeCount(), 4);
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(GridEditTest, EditingInPlacePostsWhenTheRowIsLeft) {
    QAbstractItemModel* m = g->model();
    g->setCurrentIndex(m->index(1, 0));
    // Writing into a cell puts the dataset in edit mode on that row, and the row indicator then
    // shows "I".
    ASSERT_TRUE(m->setData(m->index(1, 0), "BBX"));
    EXPECT_EQ(cds->State(), db::DataSetState::dsEdit);
    EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), "I");
    // Moving to another row posts the edit. RecNo counts from 1, so model row 2 is record 3.
    g->setCurrentIndex(m->index(2, 0));
    EXPECT_EQ(cds->State(), db::DataSetState::dsBrowse);
    EXPECT_EQ(cds->RecNo(), 3);
    EXPECT_EQ(Column(0), (QStringList{"AAA", "BBX", "CCC", "DDD"}));
    EXPECT_EQ(cds->ChangeCount(), 1);
    // Read-only: nothing is editable.
    g->SetReadOnly(true);
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->setData(m->index(0, 0), "ZZZ"));
}

// Insert adds a blank row at the current position (model row 1) and pushes BBB down, so the model
// has 5 rows and the row indicator shows "*".
TEST_F(GridEditTest, InsertKeyAddsARowThatIsPostedOnLeavingAndCtrlDeleteAsksFirst) {
    QAbstractItemModel* m = g->model();
    g->setCurrentIndex(m->index(1, 0));
    Key(Qt::Key_Insert);
    ASSERT_EQ(cds->State(), db::DataSetState::dsInsert);
    ASSERT_EQ(m->rowCount(), 5);
    EXPECT_EQ(g->CurrentRow(), 1);
    EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), "*");
    EXPECT_TRUE(m->setData(m->index(1, 0), "NEW"));
    // After the insert, the rows are AAA, NEW, BBB, CCC, so index 3 is CCC. Moving there posts
    // NEW.
    g->setCurrentIndex(m->index(3, 0)); // "CCC", below the new row
    EXPECT_EQ(cds->State(), db::DataSetState::dsBrowse);
    EXPECT_EQ(Column(0), (QStringList{"AAA", "NEW", "BBB", "CCC", "DDD"}));
    EXPECT_EQ(cds->FieldByName("RPCO_COD")->AsString(), "CCC");

    // A new row left untouched goes away.
    Key(Qt::Key_Insert);
    // The second blank row is left without any value and is dropped, not posted, so the column
    // keeps the same five codes.
    g->setCurrentIndex(m->index(0, 0));
    EXPECT_EQ(Column(0), (QStringList{"AAA", "NEW", "BBB", "CCC", "DDD"}));

    // With answer false, Ctrl+Delete still asks its question but removes nothing. With answer
    // true, it deletes the current row, AAA (row 0).
    answer = false;
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(asked, QStringList{"Delete record?"});
    EXPECT_EQ(m->rowCount(), 5);
    answer = true;
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Column(0), (QStringList{"NEW", "BBB", "CCC", "DDD"}));
}

TEST_F(GridEditTest, RequiredValueKeepsTheRowAndTheErrorReachesTheHandler) {
    QAbstractItemModel* m = g->model();
    g->setCurrentIndex(m->index(0, 0));
    Key(Qt::Key_Insert);
    // Only the check box is set on the new row, so its required RPCO_COD is still empty.
    ASSERT_TRUE(m->setData(m->index(0, 1), Qt::Checked, Qt::CheckStateRole));
    // The post that runs when the row is left fails. The error goes to the presenter once, and the
    // dataset stays in insert mode on row 0.
    g->setCurrentIndex(m->index(2, 0));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.contains("must have a value")) << presenter.shown[0].text.toStdString();
    EXPECT_EQ(cds->State(), db::DataSetState::dsInsert);
    EXPECT_EQ(g->CurrentRow(), 0) << "the cursor stays on the new row";
}

TEST_F(GridEditTest, LookupDropDownSetsTheKeyField) {
    // These providers, datasets and the data source have main as their parent and are freed with
    // it in TearDown.
    auto* pt = new db::Provider(main);
    pt->DataSet = main->TTipodoc;
    auto* tipos = new db::ClientDataSet(main);
    tipos->provider = pt;
    auto* pc = new db::Provider(main);
    pc->DataSet = main->QRepdocs;
    auto* conf = new db::ClientDataSet(main);
    conf->provider = pc;
    conf->AddField("REPC_TIPO", db::FieldType::ftInteger, 0, true);
    conf->AddField("REPC_PREF", db::FieldType::ftString, 4, true);
    conf->AddField("REPC_REPLICA", db::FieldType::ftString, 1);
    conf->AddField("REPC_COMPANIA", db::FieldType::ftString, 3, true);
    // NomTipo shows the TIDO_NOMCORTO of the type whose TIDO_COD equals REPC_TIPO. The only REPC
    // row comes from SetUp with type 236, and the grid shows "FACTURA" for it.
    conf->AddLookupField("NomTipo", 60, "REPC_TIPO", tipos, "TIDO_COD", "TIDO_NOMCORTO");
    auto* ds = new db::DataSource(main);
    ds->SetDataSet(conf);
    grid::DBGridEh lg;
    lg.AddColumn("NomTipo", 301);
    lg.AddColumn("REPC_PREF", 35);
    lg.SetDataSource(ds);
    tipos->Open();
    conf->Open();
    lg.show();
    ASSERT_EQ(lg.CellText(0, 0), "FACTURA");

    const QModelIndex cell = lg.model()->index(0, 0);
    QStyleOptionViewItem option;
    // The editor is declared after lg, so it is destroyed first, while its parent viewport still
    // exists.
    std::unique_ptr<QWidget> editor(lg.itemDelegate()->createEditor(lg.viewport(), option, cell));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    lg.itemDelegate()->setEditorData(combo, cell);
    EXPECT_EQ(combo->currentText(), "FACTURA");
    EXPECT_EQ(combo->count(), 3);
    combo->setCurrentIndex(combo->findText("NOTACRED"));
    // Choosing a name in the drop-down writes the key of that type, 240 for "NOTACRED", into
    // REPC_TIPO, and the lookup cell then shows the new name.
    lg.itemDelegate()->setModelData(combo, lg.model(), cell);
    EXPECT_EQ(conf->FieldByName("REPC_TIPO")->AsInteger(), 240);
    EXPECT_EQ(lg.CellText(0, 0), "NOTACRED");
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(GridEditTest, NavigatorFollowsTheDatasetState) {
    grid::DBNavigator nav;
    nav.SetDataSource(source);
    using B = grid::NavigateBtn;
    // Builds one digit per navigator button, in NavigateBtn order: 1 if the button is enabled, 0
    // if not.
    auto enabled = [&] {
        QString s;
        for (int b = 0; b < grid::kNavigateButtons; ++b)
            s += nav.Button(B(b))->isEnabled() ? '1' : '0';
        return s;
    };
    cds->First();
    EXPECT_EQ(enabled(), "0011111001");
    // The grid follows the dataset's cursor, so moving to the last record makes row 3 current.
    nav.BtnClick(B::nbLast);
    EXPECT_EQ(g->CurrentRow(), 3);
    EXPECT_EQ(enabled(), "1100111001");
    nav.BtnClick(B::nbEdit);
    EXPECT_EQ(enabled(), "1100010110");
    nav.BtnClick(B::nbCancel);
    answer = false;
    // The navigator's delete asks through the same hook as the grid. A refused delete keeps all 4
    // records, and each of the two deletes adds one question to asked.
    nav.BtnClick(B::nbDelete);
    EXPECT_EQ(cds->RecordCount(), 4);
    answer = true;
    nav.BtnClick(B::nbDelete);
    EXPECT_EQ(cds->RecordCount(), 3);
    EXPECT_EQ(asked.size(), 2);
    cds->Close();
    // Once the dataset is closed, every button is disabled.
    EXPECT_EQ(enabled(), "0000000000");
}

} // namespace

namespace {

// The row order is taken from the grid instead of being assumed, so the test holds whatever order
// the rows come in.
TEST_F(GridEditTest, FindTextMovesToTheNextMatchBelowInTheCurrentColumn) {
    const QStringList codes = Column(0);
    const int ddd = int(codes.indexOf("DDD"));
    const int aaa = int(codes.indexOf("AAA"));
    ASSERT_GE(ddd, 0);
    g->setCurrentIndex(g->model()->index(0, 0));
    // The lowercase "dd" matches "DDD", so the search ignores case and matches part of a cell.
    EXPECT_TRUE(g->FindText("dd"));
    EXPECT_EQ(g->CurrentRow(), ddd);
    EXPECT_EQ(cds->RecNo(), ddd + 1);
    // This check runs only when AAA sits above DDD, because only then does a search that starts
    // below DDD have to miss it.
    if (aaa < ddd) {
        // Only rows below the current one are searched.
        EXPECT_FALSE(g->FindText("AAA"));
        EXPECT_EQ(g->CurrentRow(), ddd);
    }
    EXPECT_FALSE(g->FindText("zzz"));
}

} // namespace

// ---------------------------------------------------------------------------
// The links between data sets, data sources and controls.

namespace {

// A left click in the middle of the widget, as the mouse gives it.
void Click(QWidget* w) {
    // The press carries the left button in its button state and the release carries none, which is
    // how real mouse input reports a click; each event is delivered synchronously.
    const QPointF p = QRectF(w->rect()).center();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, p, w->mapToGlobal(p), Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

// Sends a press and a release for each character, carrying the character as the event text so that
// a line edit inserts it.
void Type(QWidget* w, const QString& text) {
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, ch.unicode(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, ch.unicode(), Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// The codes of the rows that the grid has selected.
QStringList SelectedCodes(grid::DBGridEh* g) {
    QStringList codes;
    // Takes the first cell of each row that the selection table returns, which is that row's
    // RPCO_COD.
    for (const auto& line : g->SelectionTable(false).rows)
        codes << line.front().text;
    return codes;
}

} // namespace

TEST_F(GridEditTest, NavigatorPostTakesTheTextOfTheOpenEditor) {
    grid::DBNavigator nav;
    nav.SetDataSource(source);
    nav.show();
    using B = grid::NavigateBtn;
    const QModelIndex bbb = g->model()->index(1, 0);
    g->setCurrentIndex(bbb);
    Click(nav.Button(B::nbEdit));
    g->edit(bbb);
    // The in-place editor is looked up as the widget on the cell, and the test stops if it is not
    // a QLineEdit.
    auto* editor = qobject_cast<QLineEdit*>(g->indexWidget(bbb));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // Selecting all and then typing replaces "BBB" in the editor, but the text does not reach the
    // dataset until the Post click.
    Type(editor, "BXZ");
    ASSERT_TRUE(nav.Button(B::nbPost)->isEnabled());
    Click(nav.Button(B::nbPost));

    EXPECT_EQ(cds->State(), db::DataSetState::dsBrowse);
    EXPECT_EQ(Column(0), (QStringList{"AAA", "BXZ", "CCC", "DDD"}));
    // The post does not take the editor away from the person.
    EXPECT_EQ(g->indexWidget(bbb), editor);
    // ApplyUpdates must return 0. After it, the company's table holds BXZ instead of BBB, which
    // proves the cached post reached the database.
    ASSERT_EQ(cds->ApplyUpdates(0), 0);
    EXPECT_EQ(testsupport::Rows(site.companyPath("ORI"), "SELECT RPCO_COD FROM REPLICA_COMPANIA ORDER BY RPCO_COD"),
              (std::vector<QStringList>{{"AAA"}, {"BXZ"}, {"CCC"}, {"DDD"}}));
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(GridEditTest, SelectionIsKeptOverPostsAndFollowsItsRows) {
    grid::DBNavigator nav;
    nav.SetDataSource(source);
    nav.show();
    using B = grid::NavigateBtn;
    // Each step is run in order against the same dataset, so each one starts from the rows the
    // step before it left.
    struct Step {
        const char* what;
        std::function<void()> act;
        QStringList codes;    // what the grid shows
        QStringList selected; // the codes of the selected rows
    };
    const std::vector<Step> steps = {
        {"edit and post the first row",
         [&] {
             cds->First();
             Click(nav.Button(B::nbEdit));
             cds->FieldByName("RPCO_ACTIVA")->SetAsString("N");
             Click(nav.Button(B::nbPost));
         },
         {"AAA", "BBB", "CCC", "DDD"},
         {"CCC", "DDD"}},
        {"insert above and post",
         [&] {
             cds->First();
             Click(nav.Button(B::nbInsert));
             cds->FieldByName("RPCO_COD")->SetAsString("NEW");
             Click(nav.Button(B::nbPost));
         },
         {"NEW", "AAA", "BBB", "CCC", "DDD"},
         {"CCC", "DDD"}},
        {"insert and cancel",
         [&] {
             Click(nav.Button(B::nbInsert));
             Click(nav.Button(B::nbCancel));
         },
         {"NEW", "AAA", "BBB", "CCC", "DDD"},
         {"CCC", "DDD"}},
        {"delete above",
         [&] {
             cds->First();
             Click(nav.Button(B::nbDelete));
         },
         {"AAA", "BBB", "CCC", "DDD"},
         {"CCC", "DDD"}},
    };
    // The selection is set to model rows 2 and 3 (CCC, DDD). Each step then checks that the
    // selection still names those codes after inserts and deletes move them to other row numbers.
    g->SelectRows(2, 3);
    ASSERT_EQ(SelectedCodes(g), (QStringList{"CCC", "DDD"}));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(cds->State(), db::DataSetState::dsBrowse);
        EXPECT_EQ(Column(0), s.codes);
        EXPECT_EQ(SelectedCodes(g), s.selected);
        EXPECT_EQ(g->Selection(), grid::SelectionType::Rows);
        // After every step, the grid's current row matches the dataset's record number, counting
        // from 1.
        EXPECT_EQ(g->CurrentRow(), cds->RecNo() - 1);
    }
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(GridEditTest, ControlsOutliveTheDataSetAndDataSourceTheyShow) {
    // Freed in every order: the controls must let go of what is gone.
    enum class First { DataSet, DataSource, Controls };
    for (First first : {First::DataSet, First::DataSource, First::Controls}) {
        SCOPED_TRACE(int(first));
        // None of these objects has a parent, so each branch must delete every one of them itself.
        auto* own = new db::ClientDataSet;
        own->provider = provider;
        own->AddField("RPCO_COD", db::FieldType::ftString, 3, true);
        auto* src = new db::DataSource;
        src->SetDataSet(own);
        // The combo lists from a data source of its own (lista), so deleting the dataset or the
        // sources reaches it by a different path than it reaches the grid.
        auto* lista = new db::DataSource;
        lista->SetDataSet(own);
        auto* grid = new grid::DBGridEh;
        grid->AddColumn("RPCO_COD");
        grid->SetDataSource(src);
        auto* nav = new grid::DBNavigator;
        nav->SetDataSource(src);
        auto* combo = new grid::DBLookupComboBoxEh;
        combo->SetListSource(lista, "RPCO_COD", {"RPCO_COD"}, 0, {"Código"});
        own->Open();
        grid->show();
        ASSERT_EQ(grid->model()->rowCount(), 4);
        ASSERT_EQ(combo->count(), 4);

        // Deleting the dataset first clears it from both sources. The grid and combo empty and
        // every navigator button is disabled; deleting the sources afterwards clears them from the
        // grid and navigator.
        if (first == First::DataSet) {
            delete own;
            EXPECT_EQ(src->dataSet(), nullptr);
            EXPECT_EQ(grid->DataSet(), nullptr);
            EXPECT_EQ(grid->model()->rowCount(), 0);
            EXPECT_EQ(combo->count(), 0);
            for (int b = 0; b < grid::kNavigateButtons; ++b)
                EXPECT_FALSE(nav->Button(grid::NavigateBtn(b))->isEnabled()) << b;
            delete src;
            delete lista;
            EXPECT_EQ(grid->DataSource(), nullptr);
            EXPECT_EQ(nav->DataSource(), nullptr);
        } else if (first == First::DataSource) {
            delete src;
            delete lista;
            EXPECT_EQ(grid->DataSource(), nullptr);
            EXPECT_EQ(grid->model()->rowCount(), 0);
            EXPECT_EQ(combo->count(), 0);
            own->Close();
            own->Open();
            delete own;
        } else {
            delete combo;
            delete nav;
            delete grid;
            own->Close();
            delete own;
            delete src;
            delete lista;
            // In this branch the controls are already freed, so the repaint and deletes below are
            // skipped.
            continue;
        }
        // The grid repaints with no data behind it before the controls are deleted.
        grid->repaint();
        delete combo;
        delete nav;
        delete grid;
    }
}

TEST_F(GridEditTest, PointingTheDataSourceElsewhereMovesItsControls) {
    auto* other = new db::ClientDataSet(main);
    auto* pc = new db::Provider(main);
    pc->DataSet = main->QRepdocs;
    other->provider = pc;
    other->AddField("REPC_PREF", db::FieldType::ftString, 4, true);
    // The other dataset reads QRepdocs, whose one row is the configuration row from SetUp.
    other->Open();
    grid::DBNavigator nav;
    nav.SetDataSource(source);
    // Changing only the source's dataset moves the grid and the navigator with it, without either
    // of them being touched.
    source->SetDataSet(other);
    EXPECT_EQ(g->DataSet(), other);
    EXPECT_EQ(g->model()->rowCount(), 1);
    // The grid's columns name fields of the old data set: the cells are empty.
    EXPECT_EQ(g->CellText(0, 0), "");
    // The navigator now acts on the new dataset: the insert opens a row there, cds stays in browse
    // mode, and the grid shows 2 rows.
    nav.BtnClick(grid::NavigateBtn::nbInsert);
    EXPECT_EQ(other->State(), db::DataSetState::dsInsert);
    EXPECT_EQ(cds->State(), db::DataSetState::dsBrowse);
    EXPECT_EQ(g->model()->rowCount(), 2);
}

// A window frees its data components before its controls (the components go
// with the component part of the window, the controls with its widget part).
TEST_F(GridEditTest, WindowFreesItsDataBeforeItsControls) {
    // The dataset, source, grid and navigator are all children of the window. Nothing is checked
    // after the window is deleted, so the test passes as long as that teardown runs through.
    auto* w = new vcl::Form(nullptr, "ventana");
    auto* own = new db::ClientDataSet(w);
    own->provider = provider;
    auto* src = new db::DataSource(w);
    src->SetDataSet(own);
    auto* grid = new grid::DBGridEh(w);
    grid->AddColumn("RPCO_COD");
    grid->SetDataSource(src);
    auto* nav = new grid::DBNavigator(w);
    nav->SetDataSource(src);
    own->Open();
    w->show();
    ASSERT_EQ(grid->model()->rowCount(), 4);
    delete w;
}
