// The replication settings windows: the rows they list, what "Grabar" sends
// (all or nothing), what "Cancelar" and the close box leave behind, the
// check-box and drop-down columns, and how their errors reach the
// application-wide handler.
#include "support/support.h"

#include "db/clientdataset.h"
#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "principalyux/principalyux.h"
#include "repcompania/repcompania.h"
#include "repdocs/repdocs.h"
#include "vcl/application.h"
#include "vcl/controls.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QImage>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace testsupport;

// Lets googletest print a failing QString as quoted text instead of as raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Every row written to either table leaves a line in ESCRITURAS, so a test
// can tell that nothing at all was sent.
const QString kSemilla = QStringLiteral(R"(
CREATE TABLE ESCRITURAS (TABLA VARCHAR(31));
SET TERM ^ ;
CREATE TRIGGER ESCRITURAS_COMPANIA FOR REPLICA_COMPANIA AFTER INSERT OR UPDATE OR DELETE AS
BEGIN INSERT INTO ESCRITURAS VALUES ('REPLICA_COMPANIA'); END^
CREATE TRIGGER ESCRITURAS_CONFIGURA FOR REPLICACION_CONFIGURA AFTER INSERT OR UPDATE OR DELETE AS
BEGIN INSERT INTO ESCRITURAS VALUES ('REPLICACION_CONFIGURA'); END^
SET TERM ; ^
COMMIT;
INSERT INTO REPLICA_COMPANIA VALUES ('DST', 'Destino Peñalisa', '127.0.0.1:/srv/dst', 'E', 7, 'S');
INSERT INTO REPLICA_COMPANIA VALUES ('SUR', 'Compañía Sur', '10.0.0.2:/srv/sur', NULL, NULL, 'N');
INSERT INTO REPLICA_COMPANIA VALUES ('OTR', 'Otra', 'srv3', 'X', 12, NULL);
INSERT INTO REPLICA_COMPANIA VALUES ('RAR', 'Rara', 'srv4', NULL, 3, 'x');
INSERT INTO REPLICACION_CONFIGURA VALUES (236, 'FV', 'S', 'DST');
INSERT INTO REPLICACION_CONFIGURA VALUES (100, 'RM', 'N', 'SUR');
INSERT INTO REPLICACION_CONFIGURA VALUES (999, 'XX', NULL, 'DST');
DELETE FROM ESCRITURAS;
)");

// Reads all six company columns, including RPCO_ERRO and SUCU_ID, which the window does not show,
// so tests can see them come back unchanged. Ordering by code keeps the comparison with an
// expected vector stable.
const QString kTodasCompanias = QStringLiteral(
    "SELECT RPCO_COD, RPCP_NOMBRE, RPCO_SERVIDOR, RPCO_ERRO, SUCU_ID, RPCO_ACTIVA FROM REPLICA_COMPANIA ORDER BY "
    "RPCO_COD");
// Orders by type and then prefix, the order in which the tests write their expected rows.
const QString kTodasConfiguraciones = QStringLiteral(
    "SELECT REPC_TIPO, REPC_PREF, REPC_REPLICA, REPC_COMPANIA FROM REPLICACION_CONFIGURA ORDER BY REPC_TIPO, "
    "REPC_PREF");

// Which of the two settings windows a test opens.
enum class Cual { Companias, Documentos };

// Label used in SCOPED_TRACE.
const char* Nombre(Cual c) { return c == Cual::Companias ? "company settings" : "document settings"; }

// What the tests need of either window.
struct Ventana {
    vcl::Form* form;
    grid::DBGridEh* grid;
    grid::DBNavigator* nav;
    db::ClientDataSet* datos;
    // The SpeedButton1 and SpeedButton2 of each window are the buttons titled "Grabar" and
    // "Cancelar", as the listing test checks.
    QToolButton* grabar;
    QToolButton* cancelar;
};

// Each test gets a fresh company "ORI" seeded with kSemilla, and a main window whose DbCia
// connection points at it. It also gets a confirm hook that records every question and answers
// yes.
class SettingsWindows : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetFormatSettings("dd/MM/yyyy", "HH:mm:ss");
        vcl::SetCommandLine({"envioyux"});
        // vcl::App() is one object for the whole test process, so its terminated flag is cleared
        // before each test.
        vcl::App().ResetTerminated();
        site.createCompany("ORI", kSemilla);
        fprincipalyux = new Tfprincipalyux(nullptr);
        // The parameters are set after the main window is built and before any settings window
        // opens, so each window connects to the test company.
        db::Params& p = fprincipalyux->DbCia->GetParams();
        p.Set("Database", site.companyPath("ORI"));
        p.Set("User_Name", ServerUser());
        p.Set("password", ServerPassword());
        // Answering yes lets a navigator deletion go ahead; the recorded text lets a test check
        // which question was asked.
        grid::SetConfirmHook([this](const QString& text) {
            preguntas << text;
            return true;
        });
    }
    void TearDown() override {
        // The main window goes first, taking the settings windows it owns with it. The handler and
        // hook are cleared afterwards because the hook captures this fixture, which does not
        // outlive the test.
        delete fprincipalyux; // frees the settings windows it owns
        vcl::App().SetOnException({});
        grid::SetConfirmHook({});
    }

    // Builds the window with the main window as parent, shows it and stores it in frepcompania or
    // frepdocs, which some tests read directly. Opening again in one test makes a new window, and
    // the earlier one is freed in TearDown.
    Ventana abrir(Cual cual) {
        if (cual == Cual::Companias) {
            frepcompania = new Tfrepcompania(fprincipalyux);
            Tfrepcompania& w = *frepcompania;
            w.show();
            return {&w, w.DBGridEh1, w.DBNavigator1, w.CRepcomp, w.SpeedButton1, w.SpeedButton2};
        }
        frepdocs = new Tfrepdocs(fprincipalyux);
        Tfrepdocs& w = *frepdocs;
        w.show();
        return {&w, w.DBGridEh1, w.DBNavigator1, w.CRepConf, w.SpeedButton1, w.SpeedButton2};
    }

    // Reads through the test support's own connection to the company file; a NULL comes back as
    // "<null>".
    std::vector<QStringList> filas(const QString& sql) { return Rows(site.companyPath("ORI"), sql); }
    std::vector<QStringList> companias() { return filas(kTodasCompanias); }
    std::vector<QStringList> configuraciones() { return filas(kTodasConfiguraciones); }
    // The seed empties ESCRITURAS last, so this count starts at zero and grows by one for each row
    // the triggers see written.
    int escrituras() { return filas("SELECT COUNT(*) FROM ESCRITURAS").at(0).at(0).toInt(); }

    // The text the grid shows for each column of one row.
    static QStringList celdas(grid::DBGridEh* g, int fila) {
        QStringList t;
        for (int c = 0; c < g->ColumnCount(); ++c)
            t << g->CellText(fila, c);
        return t;
    }
    // The shown row whose first cell reads `texto`.
    static int fila(grid::DBGridEh* g, const QString& texto) {
        // Linear search on the first column's text. When no row matches, it records a failure and
        // returns -1.
        for (int r = 0; r < g->model()->rowCount(); ++r)
            if (g->CellText(r, 0) == texto)
                return r;
        ADD_FAILURE() << "no row " << texto.toStdString();
        return -1;
    }
    static Qt::CheckState marca(grid::DBGridEh* g, int fila, int col) {
        // Reads the check state from the model's CheckStateRole, the way the "Activa" column shows
        // its box.
        return Qt::CheckState(g->model()->index(fila, col).data(Qt::CheckStateRole).toInt());
    }

    // Opens the cell's editor as a double click would; returns it.
    template <class Editor>
    static Editor* editar(grid::DBGridEh* g, int fila, int col) {
        const QModelIndex idx = g->model()->index(fila, col);
        // The index is made current first so the editor opens on that cell. The qobject_cast
        // returns null when there is no editor or it has another type, which becomes a recorded
        // failure.
        g->setCurrentIndex(idx);
        g->edit(idx);
        if (auto* e = qobject_cast<Editor*>(g->indexWidget(idx)))
            return e;
        ADD_FAILURE() << "no editor at " << fila << "," << col;
        return nullptr;
    }
    static void tecla(QWidget* w, int key) {
        // Press and release are sent straight to the widget and handled at once; only the view's
        // pickup of the editor text is left to the event queue.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
        // The view takes an editor's text after the key, from its queue.
        QCoreApplication::processEvents();
    }
    // Types the text into the cell and leaves it with Enter.
    static void escribir(grid::DBGridEh* g, int fila, int col, const QString& texto) {
        // Enter closes the editor and hands its text to the row.
        auto* e = editar<QLineEdit>(g, fila, col);
        ASSERT_TRUE(e);
        e->setText(texto);
        tecla(e, Qt::Key_Return);
    }
    // A left click on the cell's check box, which sits in the middle of the cell.
    static void clicMarca(grid::DBGridEh* g, int fila, int col) {
        const QModelIndex idx = g->model()->index(fila, col);
        // Aims at the middle of the cell, where the box is drawn. The press carries the left
        // button as held, and the release carries no held button.
        const QPoint p = g->visualRect(idx).center();
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(t, p, g->viewport()->mapToGlobal(p), Qt::LeftButton,
                          t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(g->viewport(), &e);
        }
    }
    // Picks a short name in the drop-down of the type cell and leaves it with Enter.
    static void elegirTipo(grid::DBGridEh* g, int fila, const QString& nombreCorto) {
        // Column 0 of the documents window edits through a drop-down listed by short name.
        // findText takes the first match, so with two types of one short name it picks the first.
        auto* combo = editar<QComboBox>(g, fila, 0);
        ASSERT_TRUE(combo);
        const int i = combo->findText(nombreCorto);
        ASSERT_GE(i, 0) << nombreCorto.toStdString();
        combo->setCurrentIndex(i);
        tecla(combo, Qt::Key_Return);
    }

    // One line in "ERRORES.TXT" (no user signed in, a line end of the
    // message written as a space) and its box.
    void esperarError(const QString& mensaje) {
        // Expects exactly one box, and in ERRORES.TXT a single line that starts with today's date.
        // That line ends with an empty user field and the message, whose line ends are written as
        // spaces. The comparison is on the log's ANSI bytes.
        ASSERT_EQ(boxes.shown.size(), 1u) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(boxes.shown[0].text, Caja(mensaje));
        const QByteArray log = site.log("ERRORES.TXT");
        EXPECT_EQ(log.count("\r\n"), 1) << log.toStdString();
        EXPECT_TRUE(log.startsWith(vcl::ToAnsi(vcl::DateToStr(vcl::Date())) + ",")) << log.toStdString();
        EXPECT_TRUE(log.endsWith(",," + vcl::ToAnsi(QString(mensaje).replace('\n', ' ')) + "\r\n"))
            << log.toStdString();
    }
    // The prefix that every error box puts before its message.
    static QString Caja(const QString& mensaje) { return QStringLiteral("Se presento el siguiente error: ") + mensaje; }

    Site site;
    // Records the text of each box instead of showing it.
    RecordingPresenter boxes;
    QStringList preguntas;
};

} // namespace

// ---------------------------------------------------------------------------
// Listing

TEST_F(SettingsWindows, CompanySettingsListEveryRowInFourColumns) {
    Ventana v = abrir(Cual::Companias);
    EXPECT_EQ(v.form->windowTitle(), "Configuración compañías");
    // Position, size and button geometry are fixed values that the window must keep.
    EXPECT_EQ(v.form->pos(), QPoint(422, 199));
    EXPECT_EQ(v.form->size(), QSize(592, 227));
    EXPECT_EQ(v.nav->height(), 18);
    EXPECT_EQ(frepcompania->Panel2->height(), 57);
    EXPECT_EQ(v.grabar->geometry(), QRect(88, 1, 65, 55));
    EXPECT_EQ(v.cancelar->geometry(), QRect(440, 1, 65, 55));
    EXPECT_EQ(v.grabar->text(), "Grabar");
    EXPECT_EQ(v.cancelar->text(), "Cancelar");
    EXPECT_TRUE(v.grid->verticalHeader()->isVisible());
    // Every navigator button is visible in the company window.
    for (int b = 0; b < grid::kNavigateButtons; ++b)
        EXPECT_TRUE(v.nav->ButtonVisible(grid::NavigateBtn(b))) << b;

    // Header text and width of each column, in order.
    const std::vector<std::pair<QString, int>> columnas = {
        {"Código", 38}, {"Compañía", 223}, {"Servidor", 262}, {"Activa", 35}};
    ASSERT_EQ(v.grid->ColumnCount(), int(columnas.size()));
    for (int c = 0; c < v.grid->ColumnCount(); ++c) {
        EXPECT_EQ(v.grid->model()->headerData(c, Qt::Horizontal).toString(), columnas[size_t(c)].first);
        EXPECT_EQ(v.grid->columnWidth(c), columnas[size_t(c)].second);
    }
    ASSERT_EQ(v.grid->model()->rowCount(), 4);
    EXPECT_EQ(celdas(v.grid, fila(v.grid, "DST")).mid(0, 3),
              QStringList({"DST", "Destino Peñalisa", "127.0.0.1:/srv/dst"}));
    EXPECT_EQ(celdas(v.grid, fila(v.grid, "SUR")).mid(0, 3), QStringList({"SUR", "Compañía Sur", "10.0.0.2:/srv/sur"}));
    EXPECT_EQ(celdas(v.grid, fila(v.grid, "OTR")).mid(0, 3), QStringList({"OTR", "Otra", "srv3"}));

    // The box: ticked for "S", cleared for "N", undetermined for anything else.
    const std::vector<std::pair<QString, Qt::CheckState>> marcas = {
        {"DST", Qt::Checked}, {"SUR", Qt::Unchecked}, {"OTR", Qt::PartiallyChecked}, {"RAR", Qt::PartiallyChecked}};
    // Seeded RPCO_ACTIVA values are 'S' for DST, 'N' for SUR, NULL for OTR and 'x' for RAR; the
    // last two both show the undetermined state.
    for (const auto& [cod, estado] : marcas)
        EXPECT_EQ(marca(v.grid, fila(v.grid, cod), 3), estado) << cod.toStdString();
    // Opening the window must raise no box.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(SettingsWindows, DocumentSettingsShowEachTypeByItsShortName) {
    Ventana v = abrir(Cual::Documentos);
    EXPECT_EQ(v.form->windowTitle(), "Configuración documentos");
    EXPECT_EQ(v.form->pos(), QPoint(422, 199));
    EXPECT_EQ(v.form->size(), QSize(592, 227));
    const std::vector<std::pair<QString, int>> columnas = {
        {"Tipo documento", 301}, {"Prefijo", 35}, {"Replica", 43}, {"Compañía", 55}};
    ASSERT_EQ(v.grid->ColumnCount(), int(columnas.size()));
    for (int c = 0; c < v.grid->ColumnCount(); ++c) {
        EXPECT_EQ(v.grid->model()->headerData(c, Qt::Horizontal).toString(), columnas[size_t(c)].first);
        EXPECT_EQ(v.grid->columnWidth(c), columnas[size_t(c)].second);
    }
    ASSERT_EQ(v.grid->model()->rowCount(), 3);
    std::vector<QStringList> vistas;
    for (int r = 0; r < 3; ++r)
        vistas.push_back(celdas(v.grid, r));
    // Sorting by prefix (FV, RM, XX) makes the comparison independent of the order in which the
    // window lists its rows.
    std::sort(vistas.begin(), vistas.end(), [](const QStringList& a, const QStringList& b) { return a[1] < b[1]; });
    // A type that no document type has shows an empty cell.
    const std::vector<QStringList> esperadas = {
        {"FACTURA", "FV", "S", "DST"}, {"REMISION", "RM", "N", "SUR"}, {"", "XX", "", "DST"}};
    // Type 236 shows FACTURA and 100 shows REMISION; 999 matches no document type, so its cell is
    // empty.
    EXPECT_EQ(vistas, esperadas);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(SettingsWindows, SaveWithoutChangesSendsNothingAndCloses) {
    for (Cual cual : {Cual::Companias, Cual::Documentos}) {
        SCOPED_TRACE(Nombre(cual));
        Ventana v = abrir(cual);
        // Moving through the rows and opening an editor without typing is no change.
        v.nav->BtnClick(grid::NavigateBtn::nbLast);
        v.nav->BtnClick(grid::NavigateBtn::nbEdit);
        // Moving to the last row and starting an edit without typing anything leaves nothing to
        // send. The window still closes and its dataset is closed.
        v.grabar->click();
        EXPECT_TRUE(v.form->isHidden());
        EXPECT_FALSE(v.datos->Active());
        EXPECT_EQ(escrituras(), 0);
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(SettingsWindows, CompanyEditsInsertionsAndDeletionsAreSavedInOneGo) {
    Ventana v = abrir(Cual::Companias);
    escribir(v.grid, fila(v.grid, "SUR"), 1, "Sur renombrada");
    escribir(v.grid, fila(v.grid, "DST"), 2, "192.168.1.9:/srv/dst");
    v.grid->setCurrentIndex(v.grid->model()->index(fila(v.grid, "OTR"), 0));
    // A navigator deletion first asks the confirm hook, which answers yes.
    v.nav->Button(grid::NavigateBtn::nbDelete)->click();
    EXPECT_EQ(preguntas, QStringList({grid::DeleteRecordQuestion()}));
    // A new row: nothing for RPCO_ACTIVA until its box is clicked.
    v.nav->Button(grid::NavigateBtn::nbInsert)->click();
    // The inserted row becomes the current one; its index is kept for the cells typed next.
    const int nueva = v.grid->CurrentRow();
    EXPECT_EQ(marca(v.grid, nueva, 3), Qt::PartiallyChecked);
    escribir(v.grid, nueva, 0, "NUE");
    escribir(v.grid, v.grid->CurrentRow(), 1, "Nueva");
    // The last name still in the editor when "Grabar" is pressed.
    auto* editor = editar<QLineEdit>(v.grid, fila(v.grid, "RAR"), 1);
    ASSERT_TRUE(editor);
    editor->setText("Rara sin Enter");
    // Edits, deletion and insertion wait in the dataset; none of them reaches the table before
    // "Grabar".
    EXPECT_EQ(escrituras(), 0);

    v.grabar->click();
    EXPECT_TRUE(v.form->isHidden());
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
    // RPCO_ERRO and SUCU_ID come back as they were read.
    const std::vector<QStringList> esperadas = {
        {"DST", "Destino Peñalisa", "192.168.1.9:/srv/dst", "E", "7", "S"},
        {"NUE", "Nueva", "<null>", "<null>", "<null>", "<null>"},
        {"RAR", "Rara sin Enter", "srv4", "<null>", "3", "x"},
        {"SUR", "Sur renombrada", "10.0.0.2:/srv/sur", "<null>", "<null>", "N"},
    };
    // OTR is gone, and NUE has only its code and name; every other column is NULL, and RPCO_ACTIVA
    // is NULL because its box was never clicked.
    EXPECT_EQ(companias(), esperadas);
}

TEST_F(SettingsWindows, DocumentEditsInsertionsAndDeletionsAreSavedInOneGo) {
    Ventana v = abrir(Cual::Documentos);
    // The unknown type becomes a known one through the drop-down.
    const int rara = fila(v.grid, "");
    elegirTipo(v.grid, rara, "NOTACRED");
    EXPECT_EQ(v.grid->CellText(rara, 0), "NOTACRED");
    escribir(v.grid, fila(v.grid, "REMISION"), 2, "S");
    v.grid->setCurrentIndex(v.grid->model()->index(fila(v.grid, "FACTURA"), 1));
    // Deletes the FACTURA row (236, FV); a new 236 row comes next with prefix FE.
    v.nav->BtnClick(grid::NavigateBtn::nbDelete);
    v.nav->BtnClick(grid::NavigateBtn::nbInsert);
    const int nueva = v.grid->CurrentRow();
    elegirTipo(v.grid, nueva, "FACTURA");
    escribir(v.grid, nueva, 1, "FE");
    // The Replica cell of the new row is never typed, so it is saved as NULL.
    escribir(v.grid, v.grid->CurrentRow(), 3, "SUR");
    // Left in the editor.
    auto* editor = editar<QLineEdit>(v.grid, fila(v.grid, "REMISION"), 1);
    ASSERT_TRUE(editor);
    editor->setText("RM2");

    v.grabar->click();
    EXPECT_TRUE(v.form->isHidden());
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
    // The rows come back sorted by type and prefix, with no 236 FV row left.
    const std::vector<QStringList> esperadas = {
        {"100", "RM2", "S", "SUR"},
        {"236", "FE", "<null>", "SUR"},
        {"240", "XX", "<null>", "DST"},
    };
    EXPECT_EQ(configuraciones(), esperadas);
}

// One click on any box stores "S", except on a ticked box, where it stores "N". Both undetermined
// cases, NULL and 'x', become "S".
TEST_F(SettingsWindows, CheckBoxClickStoresTheOtherKeyValue) {
    struct Caso {
        QString cod;
        int clics;
        QString guardado;
    };
    const std::vector<Caso> casos = {
        {"SUR", 1, "S"}, // cleared -> ticked
        {"DST", 1, "N"}, // ticked -> cleared
        {"OTR", 1, "S"}, // undetermined (empty) -> ticked
        {"RAR", 1, "S"}, // undetermined (other value) -> ticked
    };
    Ventana v = abrir(Cual::Companias);
    for (const Caso& c : casos) {
        clicMarca(v.grid, fila(v.grid, c.cod), 3);
        // The drawn state must follow the click before anything is saved.
        EXPECT_EQ(marca(v.grid, fila(v.grid, c.cod), 3), c.guardado == "S" ? Qt::Checked : Qt::Unchecked)
            << c.cod.toStdString();
    }
    v.grabar->click();
    ASSERT_TRUE(v.form->isHidden());
    // Each company's stored RPCO_ACTIVA after the save.
    for (const Caso& c : casos)
        EXPECT_EQ(filas("SELECT RPCO_ACTIVA FROM REPLICA_COMPANIA WHERE RPCO_COD = '" + c.cod + "'").at(0).at(0),
                  c.guardado)
            << c.cod.toStdString();

    // Clicked again and again in one window: "S" -> "N" -> "S" -> "N".
    Ventana w = abrir(Cual::Companias);
    // The second window reads SUR as saved above ("S"), so three clicks leave it cleared, and "N"
    // is stored.
    const int sur = fila(w.grid, "SUR");
    ASSERT_EQ(marca(w.grid, sur, 3), Qt::Checked);
    for (Qt::CheckState tras : {Qt::Unchecked, Qt::Checked, Qt::Unchecked}) {
        clicMarca(w.grid, sur, 3);
        EXPECT_EQ(marca(w.grid, sur, 3), tras);
    }
    w.grabar->click();
    EXPECT_EQ(filas("SELECT RPCO_ACTIVA FROM REPLICA_COMPANIA WHERE RPCO_COD = 'SUR'").at(0).at(0), "N");
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(SettingsWindows, NewCompanyKeepsRpcoActivaNullUntilItsBoxIsClicked) {
    Ventana v = abrir(Cual::Companias);
    // InsertRow adds a new row. SIN is never clicked and keeps NULL; CON gets "S" from one click.
    v.grid->InsertRow();
    escribir(v.grid, v.grid->CurrentRow(), 0, "SIN");
    v.grid->InsertRow();
    escribir(v.grid, v.grid->CurrentRow(), 0, "CON");
    const int con = v.grid->CurrentRow();
    ASSERT_EQ(marca(v.grid, con, 3), Qt::PartiallyChecked);
    clicMarca(v.grid, con, 3);
    EXPECT_EQ(marca(v.grid, con, 3), Qt::Checked);
    v.grabar->click();
    EXPECT_EQ(filas("SELECT RPCO_COD, RPCO_ERRO, SUCU_ID, RPCO_ACTIVA FROM REPLICA_COMPANIA WHERE RPCO_COD IN "
                    "('SIN', 'CON') ORDER BY RPCO_COD"),
              (std::vector<QStringList>{{"CON", "<null>", "<null>", "S"}, {"SIN", "<null>", "<null>", "<null>"}}));
}

TEST_F(SettingsWindows, SaveEndsTheModalLoop) {
    // As the main window opens it: modally, the result unused.
    frepcompania = new Tfrepcompania(fprincipalyux);
    Tfrepcompania& w = *frepcompania;
    // ShowModal runs its own event loop, and this timer fires inside it to edit and save. The test
    // gets past ShowModal only if the click ends that loop.
    QTimer::singleShot(0, &w, [&] {
        escribir(w.DBGridEh1, fila(w.DBGridEh1, "OTR"), 1, "Otra modal");
        w.SpeedButton1->click();
    });
    w.ShowModal();
    EXPECT_TRUE(w.isHidden());
    // The save closes the dataset as well as the window.
    EXPECT_FALSE(w.CRepcomp->Active());
    EXPECT_EQ(filas("SELECT RPCP_NOMBRE FROM REPLICA_COMPANIA WHERE RPCO_COD = 'OTR'").at(0).at(0), "Otra modal");
}

// ---------------------------------------------------------------------------
// Rejections and discards

TEST_F(SettingsWindows, CompanyRejectionStoresNothingAndKeepsTheWindowWithItsChanges) {
    const auto antes = companias();
    Ventana v = abrir(Cual::Companias);
    escribir(v.grid, fila(v.grid, "DST"), 1, "Primero");
    escribir(v.grid, fila(v.grid, "SUR"), 1, "Segundo");
    // Moving to row 0 leaves both edits in the dataset's change log; ChangeCount is 2 below.
    v.grid->setCurrentIndex(v.grid->model()->index(0, 0));
    // Someone else changes the second row meanwhile.
    ExecSql(site.companyPath("ORI"), "UPDATE REPLICA_COMPANIA SET RPCO_SERVIDOR = 'otro' WHERE RPCO_COD = 'SUR';");
    auto esperadas = antes;
    for (auto& r : esperadas)
        if (r[0] == "SUR")
            r[2] = "otro";
    // The other connection's update already added a row to ESCRITURAS, so the later check compares
    // against this count rather than zero.
    const int escritas = escrituras();

    v.grabar->click();
    esperarError("Record not found or changed by another user");
    // All or nothing: DST's edit was not stored either.
    EXPECT_EQ(companias(), esperadas);
    EXPECT_EQ(escrituras(), escritas);
    EXPECT_TRUE(v.form->isVisible());
    // After the rejection, the window, its open dataset and both cached edits stay, so the user
    // can correct or cancel.
    EXPECT_TRUE(v.datos->Active());
    EXPECT_EQ(v.datos->ChangeCount(), 2);
    EXPECT_EQ(v.grid->CellText(fila(v.grid, "DST"), 1), "Primero");
    EXPECT_EQ(v.grid->CellText(fila(v.grid, "SUR"), 1), "Segundo");

    // Discarded after all: the database as the other connection left it.
    v.cancelar->click();
    EXPECT_TRUE(v.form->isHidden());
    EXPECT_EQ(companias(), esperadas);
    // Cancelling adds no box; the only one is from the rejection.
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(SettingsWindows, DocumentRejectionStoresNothingAndCanBeCorrected) {
    const auto antes = configuraciones();
    Ventana v = abrir(Cual::Documentos);
    // A valid change that is refused together with the duplicate.
    escribir(v.grid, fila(v.grid, "FACTURA"), 2, "N");
    // A second row with the key of an existing one.
    v.grid->InsertRow();
    const int nueva = v.grid->CurrentRow();
    elegirTipo(v.grid, nueva, "REMISION");
    escribir(v.grid, nueva, 1, "RM");
    escribir(v.grid, v.grid->CurrentRow(), 3, "SUR");
    // Moving to another row posts the new row, which has the same key as the seeded 100 RM row.
    v.grid->setCurrentIndex(v.grid->model()->index(0, 1));

    v.grabar->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    // Caja({}) is just the prefix, so this cuts the prefix off the box text and keeps the
    // database's message.
    const QString rechazo = boxes.shown[0].text.mid(Caja({}).size());
    EXPECT_TRUE(rechazo.startsWith("violation of PRIMARY or UNIQUE KEY constraint \"PK_REPLICACION_CONFIGURA\""))
        << rechazo.toStdString();
    esperarError(rechazo);
    EXPECT_EQ(configuraciones(), antes);
    // No trigger row at all: nothing of the batch, not even FACTURA's change, was written.
    EXPECT_EQ(escrituras(), 0);
    EXPECT_TRUE(v.form->isVisible());
    EXPECT_EQ(v.datos->ChangeCount(), 2);

    // Corrected in place, the same window saves both.
    int fila_nueva = -1;
    for (int r = 0; r < v.grid->model()->rowCount(); ++r)
        if (v.grid->CellText(r, 0) == "REMISION" && v.grid->CellText(r, 3) == "SUR" && v.grid->CellText(r, 2).isEmpty())
            fila_nueva = r;
    ASSERT_GE(fila_nueva, 0);
    // A different prefix removes the key clash, and the same window saves both changes.
    escribir(v.grid, fila_nueva, 1, "RM9");
    v.grabar->click();
    EXPECT_TRUE(v.form->isHidden());
    // Still the one box from the first attempt.
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(configuraciones(), (std::vector<QStringList>{{"100", "RM", "N", "SUR"},
                                                           {"100", "RM9", "<null>", "SUR"},
                                                           {"236", "FV", "N", "DST"},
                                                           {"999", "XX", "<null>", "DST"}}));
}

TEST_F(SettingsWindows, CancelAndCloseBoxLeaveTheDatabaseAsItWas) {
    struct Caso {
        Cual cual;
        bool cajaCerrar;
    };
    const auto companiasAntes = companias();
    const auto configuracionesAntes = configuraciones();
    // Each window is discarded once with "Cancelar" and once with the window's close box.
    for (const Caso c : {Caso{Cual::Companias, false}, Caso{Cual::Companias, true}, Caso{Cual::Documentos, false},
                         Caso{Cual::Documentos, true}}) {
        SCOPED_TRACE(std::string(Nombre(c.cual)) + (c.cajaCerrar ? ", close box" : ", Cancelar"));
        Ventana v = abrir(c.cual);
        const int filasAntes = v.grid->model()->rowCount();
        // An edit, a deletion of the first row and an insertion with uncommitted editor text are
        // all pending when the window goes.
        escribir(v.grid, 1, 1, "ZZ");
        v.nav->BtnClick(grid::NavigateBtn::nbFirst);
        v.nav->BtnClick(grid::NavigateBtn::nbDelete);
        v.nav->BtnClick(grid::NavigateBtn::nbInsert);
        // Still being typed when the window goes.
        auto* editor = editar<QLineEdit>(v.grid, v.grid->CurrentRow(), 1);
        ASSERT_TRUE(editor);
        editor->setText("NUEVO");
        if (c.cajaCerrar)
            v.form->close();
        else
            v.cancelar->click();
        EXPECT_TRUE(v.form->isHidden());
        EXPECT_FALSE(v.datos->Active());
        // None of the three pending changes reached the tables.
        EXPECT_EQ(escrituras(), 0);
        EXPECT_EQ(companias(), companiasAntes);
        EXPECT_EQ(configuracionesAntes, configuraciones());
        // The next window reads the rows anew.
        Ventana otra = abrir(c.cual);
        EXPECT_EQ(otra.grid->model()->rowCount(), filasAntes);
        otra.form->close();
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

// ---------------------------------------------------------------------------
// Errors inside the window

TEST_F(SettingsWindows, RequiredFieldLeftEmptyIsRefusedAtPost) {
    struct Caso {
        Cual cual;
        QString mensaje;
    };
    // The company window requires "Código" and the documents window requires "Prefijo"; each new
    // row below leaves that field empty.
    for (const Caso& c : {Caso{Cual::Companias, "Field 'Código' must have a value"},
                          Caso{Cual::Documentos, "Field 'Prefijo' must have a value"}}) {
        SCOPED_TRACE(Nombre(c.cual));
        // Each case starts with no boxes and no log, so esperarError sees only this case's error.
        boxes.shown.clear();
        QFile::remove(site.installDir() + "/ERRORES.TXT");
        Ventana v = abrir(c.cual);
        // Row 0 is edited too, to show that it is not sent either when the new row's post fails.
        escribir(v.grid, 0, 1, "Q"); // a change that would be sent
        v.grid->InsertRow();
        if (c.cual == Cual::Documentos) {
            elegirTipo(v.grid, v.grid->CurrentRow(), "FACTURA");
            escribir(v.grid, v.grid->CurrentRow(), 3, "DST");
        } else {
            escribir(v.grid, v.grid->CurrentRow(), 1, "Sin código");
        }
        v.grabar->click();
        esperarError(c.mensaje);
        EXPECT_EQ(escrituras(), 0);
        EXPECT_TRUE(v.form->isVisible());
        // The failed post leaves the new row still in insert state.
        EXPECT_EQ(v.datos->State(), db::DataSetState::dsInsert);
        // Closing the window discards the unsaved row.
        v.form->close();
    }
}

TEST_F(SettingsWindows, NavigatorRefreshIsRefusedWhileChangesAreUnsaved) {
    Ventana v = abrir(Cual::Companias);
    escribir(v.grid, fila(v.grid, "SUR"), 1, "Cambiada");
    // Post puts the edit into the change log without sending it.
    v.nav->Button(grid::NavigateBtn::nbPost)->click();
    // The refresh button is enabled, so the refusal comes from the dataset and not from a disabled
    // button.
    ASSERT_TRUE(v.nav->Button(grid::NavigateBtn::nbRefresh)->isEnabled());
    v.nav->Button(grid::NavigateBtn::nbRefresh)->click();
    esperarError("Must apply updates before refreshing data");
    EXPECT_EQ(v.grid->CellText(fila(v.grid, "SUR"), 1), "Cambiada");
    EXPECT_EQ(v.datos->ChangeCount(), 1);
}

TEST_F(SettingsWindows, WindowWithoutConnectionValuesOpensEmptyAndCannotSaveOrCancel) {
    for (Cual cual : {Cual::Companias, Cual::Documentos}) {
        SCOPED_TRACE(Nombre(cual));
        boxes.shown.clear();
        QFile::remove(site.installDir() + "/ERRORES.TXT");
        // With the connection closed and its values emptied, the window cannot read its rows.
        fprincipalyux->DbCia->Close();
        for (const char* p : {"Database", "User_Name", "password"})
            fprincipalyux->DbCia->GetParams().Set(p, {});

        Ventana v = abrir(cual);
        // Opening reports one error box and one log line, but the window still shows, empty, with
        // its dataset closed.
        ASSERT_EQ(boxes.shown.size(), 1u);
        const QByteArray linea = site.log("ERRORES.TXT");
        EXPECT_EQ(linea.count("\r\n"), 1) << linea.toStdString();
        EXPECT_TRUE(v.form->isVisible());
        EXPECT_FALSE(v.datos->Active());
        EXPECT_EQ(v.grid->model()->rowCount(), 0);
        if (cual == Cual::Documentos) {
            // The document-type lookup of the documents window stays closed as well.
            EXPECT_FALSE(frepdocs->CTipodoc->Active());
        }

        // Both "Grabar" and "Cancelar" raise the closed-dataset error, which reaches the
        // application-wide handler. The window stays open.
        for (QToolButton* b : {v.grabar, v.cancelar}) {
            SCOPED_TRACE(b->text().toStdString());
            boxes.shown.clear();
            QFile::remove(site.installDir() + "/ERRORES.TXT");
            b->click();
            esperarError("Cannot perform this operation on a closed dataset");
            EXPECT_TRUE(v.form->isVisible());
        }
        // The close box still closes the window.
        v.form->close();
        EXPECT_TRUE(v.form->isHidden());
    }
}

// ---------------------------------------------------------------------------
// Keys and clicks as a person gives them; the rows read back from the tables.

namespace {

// Carries the character text with the key, so a line editor inserts it; queued events are handled
// before returning.
void Pulsar(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& texto = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, texto);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, texto);
    QApplication::sendEvent(w, &release);
    QCoreApplication::processEvents();
}

// Qt's key codes for letters equal their upper-case Unicode values, so the key comes from the
// upper case and the text keeps the real character.
void Teclear(QWidget* w, const QString& texto) {
    for (QChar c : texto)
        Pulsar(w, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

// Replaces the whole text of a line editor, key by key.
void Reescribir(QWidget* w, const QString& texto) {
    // Ctrl+A selects everything, so the first typed key replaces it. For an empty text, Backspace
    // deletes the selection instead.
    Pulsar(w, Qt::Key_A, Qt::ControlModifier);
    if (texto.isEmpty())
        Pulsar(w, Qt::Key_Backspace);
    else
        Teclear(w, texto);
}

// A left click at p in w's coordinates, followed by the queued events it causes.
void Clic(QWidget* w, QPoint p) {
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, p, w->mapToGlobal(p), Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    QCoreApplication::processEvents();
}

void ClicBoton(QWidget* b) {
    // A click on a disabled button does nothing, so the check makes that case fail here rather
    // than later.
    ASSERT_TRUE(b->isEnabled());
    Clic(b, b->rect().center());
}

void ClicCelda(grid::DBGridEh* g, int fila, int col) {
    // A click in the middle of the cell on the viewport, which makes that cell current.
    Clic(g->viewport(), g->visualRect(g->model()->index(fila, col)).center());
}

// The cell editor that F2 opens on the current cell.
template <class Editor>
Editor* AbrirEditor(grid::DBGridEh* g) {
    // F2 opens the editor of the current cell. The cast is null when no editor opens or it has
    // another type.
    Pulsar(g, Qt::Key_F2);
    return qobject_cast<Editor*>(g->indexWidget(g->currentIndex()));
}

} // namespace

// Type 241 is a second NOTACRED. Choosing by short name alone could not tell it from 240, so the
// drop-down must keep the type's code.
TEST_F(SettingsWindows, DropDownKeepsTheTypeByItsKeyNotByItsShortName) {
    // Two types share the short name "NOTACRED".
    ExecSql(site.companyPath("ORI"),
            "INSERT INTO TIPO_DOCUMENTO (TIDO_COD, TIDO_NOMCORTO, TIDO_NOMLARGO) VALUES (241, 'NOTACRED', 'NOTA "
            "DEBITO');\n"
            "INSERT INTO REPLICACION_CONFIGURA VALUES (241, 'NC', 'S', 'DST');\n"
            "DELETE FROM ESCRITURAS;\n");
    Ventana v = abrir(Cual::Documentos);
    db::Field* cod = frepdocs->CTipodocTIDO_COD;
    // The drop-down's item data is a record number of the type lookup, and the type code is read
    // from that record.
    auto clave = [&](QComboBox* c) { return cod->ValueAt(c->currentData().toInt()).toString(); };
    // 241 must be the last record, since the FV case reaches it by moving down to the end of the
    // list.
    ASSERT_EQ(cod->ValueAt(frepdocs->CTipodoc->RecordCount() - 1).toString(), "241");

    struct Caso {
        QString prefijo;
        int bajadas;     // Down keys pressed in the drop-down before Enter
        QString abierto; // the type the drop-down opens on
    };
    // For NC, the drop-down opens on 241 and is left there; for FV, it moves from 236 down to the
    // second NOTACRED.
    const std::vector<Caso> casos = {
        {"NC", 0, "241"}, // opened and left on its own type: nothing to write
        {"FV", 3, "236"}, // down to the last type of the list, the second "NOTACRED"
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.prefijo.toStdString());
        int r = -1;
        for (int i = 0; i < v.grid->model()->rowCount(); ++i)
            if (v.grid->CellText(i, 1) == c.prefijo)
                r = i;
        ASSERT_GE(r, 0);
        ClicCelda(v.grid, r, 0);
        auto* combo = AbrirEditor<QComboBox>(v.grid);
        ASSERT_TRUE(combo);
        EXPECT_EQ(clave(combo), c.abierto);
        for (int i = 0; i < c.bajadas; ++i)
            Pulsar(combo, Qt::Key_Down);
        Pulsar(combo, Qt::Key_Return);
        // Either way the cell shows NOTACRED; only the stored code tells the two apart.
        EXPECT_EQ(v.grid->CellText(r, 0), "NOTACRED");
    }
    ClicBoton(v.grabar);
    EXPECT_TRUE(v.form->isHidden());
    EXPECT_EQ(configuraciones(), (std::vector<QStringList>{{"100", "RM", "N", "SUR"},
                                                           {"241", "FV", "S", "DST"},
                                                           {"241", "NC", "S", "DST"},
                                                           {"999", "XX", "<null>", "DST"}}));
    // Only the FV row is written; the NC row, left on its own type, writes nothing.
    EXPECT_EQ(escrituras(), 1);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(SettingsWindows, EmptiedCellIsNullAndUntouchedCellWritesNothing) {
    struct Caso {
        const char* que;
        Cual cual;
        std::function<void(Ventana&)> teclas;
        QString error; // the refusal "Grabar" reports; empty: the window saves and closes
        QString consulta;
        std::vector<QStringList> filas;
    };
    // OCTET_LENGTH shows the bytes stored, which separates an empty string from NULL and shows any
    // padding.
    const QString companiasClave =
        "SELECT RPCO_COD, OCTET_LENGTH(RPCO_COD), RPCO_SERVIDOR, RPCO_ACTIVA FROM REPLICA_COMPANIA ORDER BY RPCO_COD";
    const std::vector<QStringList> companiasAntes = {{"DST", "3", "127.0.0.1:/srv/dst", "S"},
                                                     {"OTR", "3", "srv3", "<null>"},
                                                     {"RAR", "3", "srv4", "x"},
                                                     {"SUR", "3", "10.0.0.2:/srv/sur", "N"}};
    // Emptying DST's server stores NULL; the other rows stay as seeded.
    auto conServidorNulo = companiasAntes;
    conServidorNulo[0][2] = "<null>";
    const std::vector<Caso> casos = {
        {"the required code emptied", Cual::Companias,
         [](Ventana& v) {
             // Emptying the required code and leaving with Enter must be refused at "Grabar", with
             // the rows unchanged.
             ClicCelda(v.grid, fila(v.grid, "SUR"), 0);
             auto* e = AbrirEditor<QLineEdit>(v.grid);
             ASSERT_TRUE(e);
             Reescribir(e, "");
             Pulsar(e, Qt::Key_Return);
         },
         "Field 'Código' must have a value", companiasClave, companiasAntes},
        {"a new row tabbed through and left with Esc",
         Cual::Companias,
         [](Ventana& v) {
             // Insert adds a row, the Tabs pass through two editors without typing, and Esc leaves
             // the row. The untouched row is dropped, so "Grabar" saves nothing and closes.
             Pulsar(v.grid, Qt::Key_Insert);
             auto* e = AbrirEditor<QLineEdit>(v.grid);
             ASSERT_TRUE(e);
             Pulsar(e, Qt::Key_Tab);
             QWidget* siguiente = v.grid->indexWidget(v.grid->currentIndex());
             ASSERT_TRUE(siguiente);
             Pulsar(siguiente, Qt::Key_Tab);
             QWidget* tercero = v.grid->indexWidget(v.grid->currentIndex());
             ASSERT_TRUE(tercero);
             Pulsar(tercero, Qt::Key_Escape);
         },
         {},
         companiasClave,
         companiasAntes},
        {"a server emptied",
         Cual::Companias,
         [](Ventana& v) {
             ClicCelda(v.grid, fila(v.grid, "DST"), 2);
             auto* e = AbrirEditor<QLineEdit>(v.grid);
             ASSERT_TRUE(e);
             Reescribir(e, "");
             Pulsar(e, Qt::Key_Return);
         },
         {},
         companiasClave,
         conServidorNulo},
        {"the empty Replica cell tabbed through",
         Cual::Documentos,
         [](Ventana& v) {
             // Changes prefix XX to ZZ, then tabs through the empty Replica cell without typing.
             // Replica must stay NULL, not become an empty string.
             ClicCelda(v.grid, fila(v.grid, ""), 1);
             auto* e = AbrirEditor<QLineEdit>(v.grid);
             ASSERT_TRUE(e);
             Reescribir(e, "ZZ");
             Pulsar(e, Qt::Key_Tab);
             QWidget* replica = v.grid->indexWidget(v.grid->currentIndex());
             ASSERT_TRUE(replica);
             Pulsar(replica, Qt::Key_Tab);
             QWidget* compania = v.grid->indexWidget(v.grid->currentIndex());
             ASSERT_TRUE(compania);
             Pulsar(compania, Qt::Key_Return);
         },
         {},
         "SELECT REPC_TIPO, REPC_PREF, REPC_REPLICA, OCTET_LENGTH(REPC_REPLICA), REPC_COMPANIA FROM "
         "REPLICACION_CONFIGURA ORDER BY REPC_TIPO",
         {{"100", "RM", "N", "1", "SUR"}, {"236", "FV", "S", "1", "DST"}, {"999", "ZZ", "<null>", "<null>", "DST"}}},
    };
    // Each case starts clean. A refused save leaves the window open, so it is closed before the
    // next case.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        boxes.shown.clear();
        QFile::remove(site.installDir() + "/ERRORES.TXT");
        Ventana v = abrir(c.cual);
        c.teclas(v);
        ClicBoton(v.grabar);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(v.form->isHidden());
            EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
        } else {
            esperarError(c.error);
            EXPECT_TRUE(v.form->isVisible());
            v.form->close();
        }
        EXPECT_EQ(filas(c.consulta), c.filas);
    }
}

TEST_F(SettingsWindows, FirstKeyInACellPutsTheRowIntoEditing) {
    using B = grid::NavigateBtn;
    struct Caso {
        B boton;
        QString tecleado;
        QString guardado; // RPCP_NOMBRE of SUR after "Grabar"
        int avance;       // rows the cursor moved
    };
    // nbCancel drops the typed name, nbPost keeps it in place, and nbNext keeps it and moves down
    // one row.
    const std::vector<Caso> casos = {
        {B::nbCancel, "Descartado", "Compañía Sur", 0},
        {B::nbPost, "Con Post", "Con Post", 0},
        {B::nbNext, "Con Siguiente", "Con Siguiente", 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.tecleado.toStdString());
        Ventana v = abrir(Cual::Companias);
        const int sur = fila(v.grid, "SUR");
        ClicCelda(v.grid, sur, 1);
        auto* e = AbrirEditor<QLineEdit>(v.grid);
        ASSERT_TRUE(e);
        // Opening the editor alone does not start an edit.
        EXPECT_EQ(v.datos->State(), db::DataSetState::dsBrowse);
        Pulsar(e, Qt::Key_X, Qt::NoModifier, "x");
        // The first key: the row is being edited.
        EXPECT_EQ(v.datos->State(), db::DataSetState::dsEdit);
        // The row header shows its editing mark, and Post and Cancel become usable while Refresh
        // does not.
        EXPECT_EQ(v.grid->model()->headerData(sur, Qt::Vertical).toString(), "I");
        EXPECT_TRUE(v.nav->Button(B::nbPost)->isEnabled());
        EXPECT_TRUE(v.nav->Button(B::nbCancel)->isEnabled());
        EXPECT_FALSE(v.nav->Button(B::nbRefresh)->isEnabled());
        Reescribir(e, c.tecleado);
        ClicBoton(v.nav->Button(c.boton));
        EXPECT_EQ(v.datos->State(), db::DataSetState::dsBrowse);
        // RecNo counts from 1 while grid rows count from 0.
        EXPECT_EQ(v.datos->RecNo(), sur + 1 + c.avance);
        EXPECT_EQ(v.grid->CurrentRow(), sur + c.avance);
        ClicBoton(v.grabar);
        EXPECT_TRUE(v.form->isHidden());
        EXPECT_EQ(filas("SELECT RPCP_NOMBRE FROM REPLICA_COMPANIA WHERE RPCO_COD = 'SUR'"),
                  (std::vector<QStringList>{{c.guardado}}));
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

// The new row is the one left untouched by typing; that row is dropped at "Grabar".
TEST_F(SettingsWindows, DownOnTheLastRowAppendsARow) {
    const auto antes = companias();
    Ventana v = abrir(Cual::Companias);
    const int ultima = v.grid->model()->rowCount() - 1;
    const QString ultimaCod = v.grid->CellText(ultima, 0);
    ClicCelda(v.grid, ultima, 0);
    // Down on the last row appends a row in insert state and moves onto it.
    Pulsar(v.grid, Qt::Key_Down);
    ASSERT_EQ(v.grid->model()->rowCount(), ultima + 2);
    EXPECT_EQ(v.datos->State(), db::DataSetState::dsInsert);
    EXPECT_EQ(v.grid->CurrentRow(), ultima + 1);
    // Nothing typed into the new row: Down goes nowhere.
    Pulsar(v.grid, Qt::Key_Down);
    EXPECT_EQ(v.grid->model()->rowCount(), ultima + 2);
    auto* e = AbrirEditor<QLineEdit>(v.grid);
    ASSERT_TRUE(e);
    // Once the code is typed, Down posts the row and appends another, which stays untouched and is
    // dropped at "Grabar".
    Teclear(e, "NUE");
    Pulsar(e, Qt::Key_Return);
    // Typed into: Down posts it and appends the next one, left untouched.
    Pulsar(v.grid, Qt::Key_Down);
    EXPECT_EQ(v.grid->model()->rowCount(), ultima + 3);
    EXPECT_EQ(v.grid->CellText(ultima, 0), ultimaCod);
    EXPECT_EQ(v.grid->CellText(ultima + 1, 0), "NUE");
    ClicBoton(v.grabar);
    EXPECT_TRUE(v.form->isHidden());
    auto esperadas = antes;
    // NUE sorts second among the codes, between DST and OTR.
    esperadas.insert(esperadas.begin() + 1, QStringList{"NUE", "<null>", "<null>", "<null>", "<null>", "<null>"});
    EXPECT_EQ(companias(), esperadas);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(SettingsWindows, ActivaCheckBoxIsDrawnInTheMiddleOfItsCell) {
    Ventana v = abrir(Cual::Companias);
    for (const char* cod : {"SUR", "DST", "OTR"}) {
        SCOPED_TRACE(cod);
        const QRect celda = v.grid->visualRect(v.grid->model()->index(fila(v.grid, cod), 3));
        // Takes the pixel at the cell's corner as the background, bounds every other pixel, and
        // expects equal margins on both sides to within one pixel.
        const QImage img = v.grid->viewport()->grab(celda).toImage();
        const QRgb fondo = img.pixel(0, 0);
        QRect caja;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != fondo)
                    caja |= QRect(x, y, 1, 1);
        ASSERT_FALSE(caja.isEmpty());
        EXPECT_LE(std::abs(caja.left() - (img.width() - 1 - caja.right())), 1)
            << caja.left() << " " << caja.right() << " of " << img.width();
        EXPECT_LE(std::abs(caja.top() - (img.height() - 1 - caja.bottom())), 1)
            << caja.top() << " " << caja.bottom() << " of " << img.height();
    }
}

// ---------------------------------------------------------------------------
// Tab and Shift+Tab at the ends of the grid, with QTest's key events on the
// widget that takes them: the open cell editor, or the grid.

namespace {

// The widget that takes keys: the cell's open editor if there is one, otherwise the grid.
QWidget* Receptor(grid::DBGridEh* g) {
    if (QWidget* editor = g->indexWidget(g->currentIndex()))
        return editor;
    return g;
}

// QTest delivers the key to the receiver, and the queued work it causes is then handled.
void Tecla(grid::DBGridEh* g, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(Receptor(g), key, mods);
    QCoreApplication::processEvents();
}

// Shift+Tab as the window system gives it.
void TabAtras(grid::DBGridEh* g) { Tecla(g, Qt::Key_Backtab, Qt::ShiftModifier); }

// Typed key by key into the current cell; the first key opens its editor.
void Escribe(grid::DBGridEh* g, const QString& texto) {
    // toLatin1 gives 0 for a character outside Latin-1, and such a character is typed as a space.
    for (QChar c : texto) {
        QTest::keyClick(Receptor(g), c.toLatin1() ? c.toLatin1() : ' ');
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST_F(SettingsWindows, TabAndShiftTabStopAtTheEndsOfTheGridAndTabPastTheLastRowAppendsOne) {
    struct Caso {
        const char* que;
        Cual cual;
        // Keys given to the window; returns the rows it must leave, from the rows it read.
        std::function<std::vector<QStringList>(Ventana&, std::vector<QStringList>)> teclas;
    };
    const std::vector<Caso> casos = {
        {"companies: Tab past the last cell of the last row", Cual::Companias,
         [](Ventana& v, std::vector<QStringList> filas) {
             // The Tab from column 2 lands on the "Activa" box; the next Tab goes past the last
             // cell and appends a row at column 0.
             const int ultima = v.grid->model()->rowCount() - 1;
             ClicCelda(v.grid, ultima, 2);
             Tecla(v.grid, Qt::Key_Tab); // to the box of "Activa"
             Tecla(v.grid, Qt::Key_Tab);
             EXPECT_EQ(v.grid->model()->rowCount(), ultima + 2);
             EXPECT_EQ(v.grid->CurrentRow(), ultima + 1);
             EXPECT_EQ(v.grid->CurrentColumn(), 0);
             Escribe(v.grid, "NUE");
             Tecla(v.grid, Qt::Key_Tab);
             Escribe(v.grid, "Nueva");
             filas.push_back({"NUE", "Nueva", "<null>", "<null>", "<null>", "<null>"});
             return filas;
         }},
        {"companies: Shift+Tab on the first cell of the first row", Cual::Companias,
         [](Ventana& v, std::vector<QStringList> filas) {
             // Shift+Tab on the first cell changes nothing, and focus stays on the grid, first
             // from the grid and then from an open editor. The editor's text still replaces the
             // first code.
             const QString primera = v.grid->CellText(0, 0);
             ClicCelda(v.grid, 0, 0);
             TabAtras(v.grid);
             EXPECT_EQ(v.grid->CurrentRow(), 0);
             EXPECT_EQ(v.grid->CurrentColumn(), 0);
             EXPECT_EQ(QApplication::focusWidget(), v.grid) << "the key stays with the grid";
             Escribe(v.grid, "ZZZ");
             TabAtras(v.grid); // from the open editor
             EXPECT_EQ(v.grid->CurrentRow(), 0);
             EXPECT_EQ(v.grid->CurrentColumn(), 0);
             for (auto& f : filas)
                 if (f[0] == primera)
                     f[0] = "ZZZ";
             return filas;
         }},
        {"companies: Shift+Tab from a row's first cell posts it and goes to the last cell above", Cual::Companias,
         [](Ventana& v, std::vector<QStringList> filas) {
             // The first Shift+Tab goes from column 1 to column 0. The second posts the renamed
             // row and moves to the "Activa" box of the row above, where Space flips it.
             const QString arriba = v.grid->CellText(0, 0), abajo = v.grid->CellText(1, 0);
             ClicCelda(v.grid, 1, 1);
             Escribe(v.grid, "Renombrada");
             TabAtras(v.grid);
             TabAtras(v.grid);
             EXPECT_EQ(v.datos->State(), db::DataSetState::dsBrowse);
             EXPECT_EQ(v.grid->CurrentRow(), 0);
             EXPECT_EQ(v.grid->CurrentColumn(), 3);
             const Qt::CheckState antes = marca(v.grid, 0, 3);
             Tecla(v.grid, Qt::Key_Space); // the box of the row above
             for (auto& f : filas) {
                 if (f[0] == abajo)
                     f[1] = "Renombrada";
                 if (f[0] == arriba)
                     f[5] = antes == Qt::Checked ? "N" : "S";
             }
             return filas;
         }},
        {"companies: a new row left untouched goes nowhere and is dropped", Cual::Companias,
         [](Ventana& v, std::vector<QStringList> filas) {
             // Five Tabs from column 2 of the last row: one to column 3, one onto the appended
             // row's first cell, three more to its column 3. A further Tab appends nothing.
             const int filasLeidas = v.grid->model()->rowCount();
             ClicCelda(v.grid, filasLeidas - 1, 3 - 1);
             for (int i = 0; i < 2 + 3; ++i) // onto the new row, through its cells
                 Tecla(v.grid, Qt::Key_Tab);
             EXPECT_EQ(v.grid->CurrentColumn(), 3);
             Tecla(v.grid, Qt::Key_Tab);
             EXPECT_EQ(v.grid->model()->rowCount(), filasLeidas + 1) << "no second row";
             EXPECT_EQ(v.grid->CurrentRow(), filasLeidas);
             EXPECT_EQ(v.grid->CurrentColumn(), 3);
             EXPECT_EQ(QApplication::focusWidget(), v.grid) << "the key stays with the grid";
             // Three Shift+Tabs reach the new row's first cell, and the fourth leaves the row,
             // which is dropped. The cursor goes to the last cell of the row above.
             for (int i = 0; i < 4; ++i)
                 TabAtras(v.grid);
             EXPECT_EQ(v.grid->model()->rowCount(), filasLeidas);
             EXPECT_EQ(v.grid->CurrentRow(), filasLeidas - 1);
             EXPECT_EQ(v.grid->CurrentColumn(), 3);
             return filas;
         }},
        {"documents: Tab past the last cell of the last row", Cual::Documentos,
         [](Ventana& v, std::vector<QStringList> filas) {
             // Tab from the last cell appends a row. Its Replica cell is passed over without
             // typing, so it is saved as NULL.
             const int ultima = v.grid->model()->rowCount() - 1;
             ClicCelda(v.grid, ultima, 3);
             Tecla(v.grid, Qt::Key_Tab);
             EXPECT_EQ(v.grid->model()->rowCount(), ultima + 2);
             EXPECT_EQ(v.grid->CurrentRow(), ultima + 1);
             elegirTipo(v.grid, ultima + 1, "FACTURA");
             Tecla(v.grid, Qt::Key_Tab);
             Escribe(v.grid, "NP");
             Tecla(v.grid, Qt::Key_Tab);
             Tecla(v.grid, Qt::Key_Tab);
             Escribe(v.grid, "DST");
             filas.push_back({"236", "NP", "<null>", "DST"});
             return filas;
         }},
        {"documents: Shift+Tab on the first cell of the first row", Cual::Documentos,
         [](Ventana& v, std::vector<QStringList> filas) {
             // Two Shift+Tabs from column 1 stop at the first cell. Tab then returns to the
             // prefix, where the typed keys replace it with "ZZ".
             const QString prefijo = v.grid->CellText(0, 1);
             ClicCelda(v.grid, 0, 1);
             TabAtras(v.grid);
             TabAtras(v.grid);
             EXPECT_EQ(v.grid->CurrentRow(), 0);
             EXPECT_EQ(v.grid->CurrentColumn(), 0);
             Tecla(v.grid, Qt::Key_Tab);
             Escribe(v.grid, "ZZ");
             Tecla(v.grid, Qt::Key_Return);
             for (auto& f : filas)
                 if (f[1] == prefijo)
                     f[1] = "ZZ";
             return filas;
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString consulta = c.cual == Cual::Companias ? kTodasCompanias : kTodasConfiguraciones;
        const auto antes = filas(consulta);
        Ventana v = abrir(c.cual);
        // The keys start from the grid, which must have focus.
        v.grid->setFocus();
        auto esperadas = c.teclas(v, antes);
        // In the order of the query.
        std::sort(esperadas.begin(), esperadas.end(), [&](const QStringList& a, const QStringList& b) {
            if (c.cual == Cual::Companias)
                return a[0] < b[0];
            return a[0].toInt() != b[0].toInt() ? a[0].toInt() < b[0].toInt() : a[1] < b[1];
        });
        ClicBoton(v.grabar);
        EXPECT_TRUE(v.form->isHidden());
        EXPECT_EQ(filas(consulta), esperadas);
        EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
        // Clears the boxes so the next case starts with none.
        boxes.shown.clear();
    }
}

TEST_F(SettingsWindows, TabLeavesARowOnlyThroughItsPost) {
    const auto antes = companias();
    Ventana v = abrir(Cual::Companias);
    v.grid->setFocus();
    const int nueva = v.grid->model()->rowCount();
    ClicCelda(v.grid, nueva - 1, 2);
    // One Tab goes from column 2 to the box and the next appends row nueva at column 0. The Tab
    // after that moves to the name.
    Tecla(v.grid, Qt::Key_Tab);
    Tecla(v.grid, Qt::Key_Tab);
    ASSERT_EQ(v.grid->CurrentRow(), nueva);
    Tecla(v.grid, Qt::Key_Tab);
    Escribe(v.grid, "Sin codigo");
    // The third Tab tries to leave the row past its last cell, which posts it, and the post is
    // refused.
    for (int i = 0; i < 3; ++i)
        Tecla(v.grid, Qt::Key_Tab);
    // The new row lacks its code: the post is refused and Tab stays on it.
    esperarError("Field 'Código' must have a value");
    EXPECT_EQ(v.datos->State(), db::DataSetState::dsInsert);
    EXPECT_EQ(v.grid->model()->rowCount(), nueva + 1) << "no row appended";
    EXPECT_EQ(v.grid->CurrentRow(), nueva);
    EXPECT_EQ(v.grid->CurrentColumn(), 3);
    // Back to its first cell, and Shift+Tab from there: refused too.
    for (int i = 0; i < 4; ++i)
        TabAtras(v.grid);
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(v.grid->CurrentRow(), nueva);
    EXPECT_EQ(v.grid->CurrentColumn(), 0);
    EXPECT_EQ(v.grid->CellText(nueva, 1), "Sin codigo");
    EXPECT_EQ(v.datos->State(), db::DataSetState::dsInsert);

    // With its code it goes, and Tab past it appends the next one.
    Escribe(v.grid, "SIN");
    for (int i = 0; i < 4; ++i)
        Tecla(v.grid, Qt::Key_Tab);
    EXPECT_EQ(v.grid->model()->rowCount(), nueva + 2);
    EXPECT_EQ(v.grid->CurrentRow(), nueva + 1);
    ClicBoton(v.grabar);
    EXPECT_TRUE(v.form->isHidden());
    auto esperadas = antes;
    esperadas.push_back({"SIN", "Sin codigo", "<null>", "<null>", "<null>", "<null>"});
    // QStringList compares its first element first, so this sorts by code, the query's order.
    std::sort(esperadas.begin(), esperadas.end());
    EXPECT_EQ(companias(), esperadas);
    EXPECT_EQ(boxes.shown.size(), 2u);
}

// ---------------------------------------------------------------------------
// What a cell takes from the keyboard and the clipboard, read back as the
// bytes that the table holds.

namespace {

// A key that types one character, whatever it is.
void Caracter(QWidget* w, const QString& c) {
    // The key code comes from the first UTF-16 unit in upper case, while the text carries the
    // whole character, a surrogate pair included.
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().at(0).unicode()), c, Qt::NoModifier);
    QCoreApplication::processEvents();
}

// Every character of the text, one key each (a character outside the
// 16-bit range is one key too).
void TecleaTodo(QWidget* w, const QString& texto) {
    for (qsizetype i = 0; i < texto.size(); ++i) {
        // A high surrogate and the unit after it are sent as one key.
        const qsizetype n = texto.at(i).isHighSurrogate() ? 2 : 1;
        Caracter(w, texto.mid(i, n));
        i += n - 1;
    }
}

} // namespace

TEST_F(SettingsWindows, PastedLineBreaksLeaveOnlyTheFirstLineOfThePastedText) {
    struct Caso {
        QString cod;                // the company whose server is edited
        std::vector<Qt::Key> antes; // keys in the editor, opened with everything selected
        QString portapapeles;
        QByteArray guardado;
    };
    // SUR is pasted over its whole text; DST is pasted at the end and OTR at the start. For RAR
    // the paste begins with a line break, so its first line is empty.
    const std::vector<Caso> casos = {
        // As the event lists' "Copiar" leaves one cell.
        {"SUR", {}, "192.168.1.9:/srv/sur\r\n", "192.168.1.9:/srv/sur"},
        {"DST", {Qt::Key_End}, "/b\r\notra linea\r\n", "127.0.0.1:/srv/dst/b"},
        {"OTR", {Qt::Key_Home}, "pre-\nsigue", "pre-srv3"},
        {"RAR", {}, "\r\nsrv9", ""},
    };
    Ventana v = abrir(Cual::Companias);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cod.toStdString());
        ClicCelda(v.grid, fila(v.grid, c.cod), 2);
        auto* e = AbrirEditor<QLineEdit>(v.grid);
        ASSERT_TRUE(e);
        for (Qt::Key k : c.antes)
            QTest::keyClick(e, k);
        QApplication::clipboard()->setText(c.portapapeles);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        // The editor must already show only what will be stored.
        EXPECT_EQ(e->text(), vcl::FromAnsi(c.guardado)) << "the editor shows what is stored";
        QTest::keyClick(e, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    ClicBoton(v.grabar);
    ASSERT_TRUE(v.form->isHidden());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cod.toStdString());
        const auto fila = filas("SELECT RPCO_SERVIDOR, OCTET_LENGTH(RPCO_SERVIDOR) FROM REPLICA_COMPANIA WHERE "
                                "RPCO_COD = '" +
                                c.cod + "'");
        if (c.guardado.isEmpty()) {
            // Emptied: no value, as an emptied cell always stores.
            EXPECT_EQ(fila, (std::vector<QStringList>{{"<null>", "<null>"}}));
            continue;
        }
        ASSERT_EQ(fila.size(), 1u);
        EXPECT_EQ(vcl::ToAnsi(fila[0][0]), c.guardado);
        // The byte count equals the expected length, one byte per character.
        EXPECT_EQ(fila[0][1].toInt(), c.guardado.size());
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.texts().join(" | ").toStdString();
}

TEST_F(SettingsWindows, CharactersTheDatabaseCannotHoldAreRefusedWhereTheyAreTypedOrPasted) {
    const QString uno = QStringLiteral("El carácter \"%1\" no se puede guardar: la base de datos solo admite los "
                                       "caracteres de Windows-1252. El texto de la celda no se cambió.");
    const QString varios = QStringLiteral("Los caracteres \"%1\" no se pueden guardar: la base de datos solo admite "
                                          "los caracteres de Windows-1252. El texto de la celda no se cambió.");
    Ventana v = abrir(Cual::Companias);

    // Typed: each of them refused as its key comes; the rest of the text stays.
    ClicCelda(v.grid, fila(v.grid, "RAR"), 1);
    auto* e = AbrirEditor<QLineEdit>(v.grid);
    ASSERT_TRUE(e);
    // The editor opens with its text selected, so Backspace empties it before the typing starts.
    QTest::keyClick(e, Qt::Key_Backspace);
    TecleaTodo(e, QStringLiteral("Ωmega ✓ Łódź €"));
    // Each character the database cannot hold is refused as its key comes, with one box each; "€"
    // is accepted.
    EXPECT_EQ(e->text(), QStringLiteral("mega  ód €"));
    EXPECT_EQ(boxes.texts(), QStringList({uno.arg("Ω"), uno.arg("✓"), uno.arg("Ł"), uno.arg("ź")}));
    QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents();

    // Pasted: the whole paste refused, the cell's text as it was; with a
    // line break too, and a character beyond the 16-bit range.
    boxes.shown.clear();
    ClicCelda(v.grid, fila(v.grid, "DST"), 1);
    e = AbrirEditor<QLineEdit>(v.grid);
    ASSERT_TRUE(e);
    // The paste goes at the end of DST's name. It holds refused characters, so all of it is
    // refused, with one box listing those characters.
    QTest::keyClick(e, Qt::Key_End);
    QApplication::clipboard()->setText(QStringLiteral(" Ωmega ✓ Łódź 😀\r\n"));
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(e->text(), QStringLiteral("Destino Peñalisa"));
    EXPECT_EQ(boxes.texts(), QStringList({varios.arg("Ω ✓ Ł ź 😀")}));
    // The editor takes what it can store after the refusal.
    QApplication::clipboard()->setText(QStringLiteral(" Sur\r\n"));
    // Only the first line of this paste is taken, giving "Destino Peñalisa Sur".
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents();

    ClicBoton(v.grabar);
    ASSERT_TRUE(v.form->isHidden());
    const auto guardadas = filas("SELECT RPCO_COD, RPCP_NOMBRE, OCTET_LENGTH(RPCP_NOMBRE) FROM REPLICA_COMPANIA "
                                 "WHERE RPCO_COD IN ('RAR', 'DST') ORDER BY RPCO_COD");
    ASSERT_EQ(guardadas.size(), 2u);
    EXPECT_EQ(vcl::ToAnsi(guardadas[0][1]), QByteArray("Destino Pe\xF1"
                                                       "alisa Sur"));
    // 20 bytes for 20 characters: "Destino Peñalisa Sur", each character stored as one byte.
    EXPECT_EQ(guardadas[0][2], "20");
    EXPECT_EQ(vcl::ToAnsi(guardadas[1][1]), QByteArray("mega  \xF3"
                                                       "d \x80"));
    EXPECT_EQ(guardadas[1][2], "10");
    // The only box is the paste refusal, since the boxes were cleared after the typing part.
    EXPECT_EQ(boxes.shown.size(), 1u);
    // A refused character raises a box but writes no line to ERRORES.TXT.
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty()) << "a refusal is no error";
}
