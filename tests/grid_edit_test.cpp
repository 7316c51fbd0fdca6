// The grid in its editable mode, over a client dataset with cached updates:
// check-box column with key values, lookup drop-down, editing in place with
// the post when the row is left, insert and delete from the keys.
#include "db/clientdataset.h"
#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "vcl/application.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class GridEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        site.createCompany("ORI",
                           "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('AAA', 'S');\n"
                           "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('BBB', 'N');\n"
                           "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('CCC', 'X');\n"
                           "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_ACTIVA) VALUES ('DDD', NULL);\n"
                           "INSERT INTO REPLICACION_CONFIGURA VALUES (236, 'FV', 'S', 'AAA');\n");
        main = new Tfprincipalyux(nullptr);
        fprincipalyux = main;
        main->DbCia->GetParams().Set("Database", site.companyPath("ORI"));
        main->DbCia->GetParams().Set("User_Name", testsupport::ServerUser());
        main->DbCia->GetParams().Set("password", testsupport::ServerPassword());
        provider = new db::Provider(main);
        provider->DataSet = main->QRepcomp;
        cds = new db::ClientDataSet(main);
        cds->provider = provider;
        cds->AddField("RPCO_COD", db::FieldType::ftString, 3, true);
        cds->AddField("RPCO_ACTIVA", db::FieldType::ftString, 1);
        source = new db::DataSource(main);
        source->dataSet = cds;
        g = new grid::DBGridEh;
        g->AddColumn("RPCO_COD", 38);
        activa = g->AddColumn("RPCO_ACTIVA", 35);
        activa->Checkboxes = true;
        activa->CheckedValue = "S";
        activa->UncheckedValue = "N";
        g->SetDataSource(source);
        g->SetRowIndicator(true);
        cds->Open();
        g->show();
        g->setFocus();
        grid::SetConfirmHook([this](const QString& text) {
            asked << text;
            return answer;
        });
    }
    void TearDown() override {
        grid::SetConfirmHook({});
        delete g;
        delete main;
        fprincipalyux = nullptr;
    }
    QStringList Column(int col) const {
        QStringList v;
        for (int r = 0; r < g->model()->rowCount(); ++r)
            v << g->CellText(r, col);
        return v;
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(g, &e);
    }

    testsupport::RecordingPresenter presenter;
    testsupport::Site site;
    Tfprincipalyux* main = nullptr;
    db::Provider* provider = nullptr;
    db::ClientDataSet* cds = nullptr;
    db::DataSource* source = nullptr;
    grid::DBGridEh* g = nullptr;
    grid::ColumnEh* activa = nullptr;
    QStringList asked;
    bool answer = true;
};

TEST_F(GridEditTest, CheckBoxShowsTheKeyValuesAndAClickStoresTheOtherOne) {
    QAbstractItemModel* m = g->model();
    const std::vector<std::pair<Qt::CheckState, QString>> cases = {
        {Qt::Checked, "N"}, {Qt::Unchecked, "S"}, {Qt::PartiallyChecked, "S"}, {Qt::PartiallyChecked, "S"}};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex i = m->index(r, 1);
        EXPECT_EQ(m->data(i, Qt::CheckStateRole).toInt(), cases[size_t(r)].first);
        EXPECT_TRUE(m->flags(i) & Qt::ItemIsUserCheckable);
        // What the view's click sends: the box's next state.
        EXPECT_TRUE(m->setData(i, Qt::Checked, Qt::CheckStateRole));
        EXPECT_EQ(cds->FieldByName("RPCO_ACTIVA")->AsString(), cases[size_t(r)].second);
    }
    g->setCurrentIndex(m->index(0, 0));
    EXPECT_EQ(Column(1), (QStringList{"N", "S", "S", "S"}));
    EXPECT_EQ(cds->ChangeCount(), 4);
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(GridEditTest, EditingInPlacePostsWhenTheRowIsLeft) {
    QAbstractItemModel* m = g->model();
    g->setCurrentIndex(m->index(1, 0));
    ASSERT_TRUE(m->setData(m->index(1, 0), "BBX"));
    EXPECT_EQ(cds->State(), db::DataSetState::dsEdit);
    EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), "I");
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

TEST_F(GridEditTest, InsertKeyAddsARowThatIsPostedOnLeavingAndCtrlDeleteAsksFirst) {
    QAbstractItemModel* m = g->model();
    g->setCurrentIndex(m->index(1, 0));
    Key(Qt::Key_Insert);
    ASSERT_EQ(cds->State(), db::DataSetState::dsInsert);
    ASSERT_EQ(m->rowCount(), 5);
    EXPECT_EQ(g->CurrentRow(), 1);
    EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), "*");
    EXPECT_TRUE(m->setData(m->index(1, 0), "NEW"));
    g->setCurrentIndex(m->index(3, 0)); // "CCC", below the new row
    EXPECT_EQ(cds->State(), db::DataSetState::dsBrowse);
    EXPECT_EQ(Column(0), (QStringList{"AAA", "NEW", "BBB", "CCC", "DDD"}));
    EXPECT_EQ(cds->FieldByName("RPCO_COD")->AsString(), "CCC");

    // A new row left untouched goes away.
    Key(Qt::Key_Insert);
    g->setCurrentIndex(m->index(0, 0));
    EXPECT_EQ(Column(0), (QStringList{"AAA", "NEW", "BBB", "CCC", "DDD"}));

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
    ASSERT_TRUE(m->setData(m->index(0, 1), Qt::Checked, Qt::CheckStateRole));
    g->setCurrentIndex(m->index(2, 0));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.contains("must have a value")) << presenter.shown[0].text.toStdString();
    EXPECT_EQ(cds->State(), db::DataSetState::dsInsert);
    EXPECT_EQ(g->CurrentRow(), 0) << "the cursor stays on the new row";
}

TEST_F(GridEditTest, LookupDropDownSetsTheKeyField) {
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
    conf->AddLookupField("NomTipo", 60, "REPC_TIPO", tipos, "TIDO_COD", "TIDO_NOMCORTO");
    auto* ds = new db::DataSource(main);
    ds->dataSet = conf;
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
    std::unique_ptr<QWidget> editor(lg.itemDelegate()->createEditor(lg.viewport(), option, cell));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(combo, nullptr);
    lg.itemDelegate()->setEditorData(combo, cell);
    EXPECT_EQ(combo->currentText(), "FACTURA");
    EXPECT_EQ(combo->count(), 3);
    combo->setCurrentIndex(combo->findText("NOTACRED"));
    lg.itemDelegate()->setModelData(combo, lg.model(), cell);
    EXPECT_EQ(conf->FieldByName("REPC_TIPO")->AsInteger(), 240);
    EXPECT_EQ(lg.CellText(0, 0), "NOTACRED");
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(GridEditTest, NavigatorFollowsTheDatasetState) {
    grid::DBNavigator nav;
    nav.SetDataSource(source);
    using B = grid::NavigateBtn;
    auto enabled = [&] {
        QString s;
        for (int b = 0; b < grid::kNavigateButtons; ++b)
            s += nav.Button(B(b))->isEnabled() ? '1' : '0';
        return s;
    };
    cds->First();
    EXPECT_EQ(enabled(), "0011111001");
    nav.BtnClick(B::nbLast);
    EXPECT_EQ(g->CurrentRow(), 3);
    EXPECT_EQ(enabled(), "1100111001");
    nav.BtnClick(B::nbEdit);
    EXPECT_EQ(enabled(), "1100010110");
    nav.BtnClick(B::nbCancel);
    answer = false;
    nav.BtnClick(B::nbDelete);
    EXPECT_EQ(cds->RecordCount(), 4);
    answer = true;
    nav.BtnClick(B::nbDelete);
    EXPECT_EQ(cds->RecordCount(), 3);
    EXPECT_EQ(asked.size(), 2);
    cds->Close();
    EXPECT_EQ(enabled(), "0000000000");
}

} // namespace

namespace {

TEST_F(GridEditTest, FindTextMovesToTheNextMatchBelowInTheCurrentColumn) {
    const QStringList codes = Column(0);
    const int ddd = int(codes.indexOf("DDD"));
    const int aaa = int(codes.indexOf("AAA"));
    ASSERT_GE(ddd, 0);
    g->setCurrentIndex(g->model()->index(0, 0));
    EXPECT_TRUE(g->FindText("dd"));
    EXPECT_EQ(g->CurrentRow(), ddd);
    EXPECT_EQ(cds->RecNo(), ddd + 1);
    if (aaa < ddd) {
        // Only rows below the current one are searched.
        EXPECT_FALSE(g->FindText("AAA"));
        EXPECT_EQ(g->CurrentRow(), ddd);
    }
    EXPECT_FALSE(g->FindText("zzz"));
}

} // namespace
