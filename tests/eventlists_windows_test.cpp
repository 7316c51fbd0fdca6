// The two event lists: what each reads, activation, sorting in memory, the
// filter row, copy and select-all, closing, a source that cannot be reached,
// and how long a big list takes.
#include "db/connection.h"
#include "grid/dbgrideh.h"
#include "grid/dbnavigator.h"
#include "mensajesenvyux/mensajesenvyux.h"
#include "pendientesyux/pendientesyux.h"
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "support/timebounds.h"
#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <numeric>
#include <optional>

// Events name only the columns that a test is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One row of replica_eventos for a test to insert. Tests fill it by position (id, tipo, error,
// fecrep, pref, numero), so {2, 236, "x"} sets the error and leaves the rest at their defaults. An
// error or fecrep left unset becomes SQL NULL.
struct Ev {
    int id;
    int tipo = 236;
    // Unset gives NULL, while an empty text gives '' and still counts as an error in the first
    // test. Both cases are exercised.
    std::optional<QString> error;
    // A row with this set is absent from both lists in the first test, whatever its error.
    std::optional<QString> fecrep;
    QString pref = QStringLiteral("FV");
    QString numero = QStringLiteral("000001");
};

// Turns an optional text into an SQL literal. An absent value gives NULL; otherwise the text is
// quoted with each inner quote doubled, so O'K becomes 'O''K'. Pref and numero reach here as plain
// QStrings, so they are never NULL.
QString Lit(const std::optional<QString>& s) {
    if (!s)
        return QStringLiteral("NULL");
    QString q = *s;
    q.replace("'", "''");
    return "'" + q + "'";
}

// Builds one INSERT ending in ";\n", so several can be joined into one script. Company,
// registration date and hour are fixed, which is why the grids show the same Servidor, Fecha and
// Hora on every row. The single-value args fill %1 and %2; the four-value arg fills %3 to %6 in
// order.
QString EvSql(const Ev& e) {
    return QStringLiteral("INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, "
                          "RPEV_FECREG, RPEV_HORAREG, RPEV_FECREP, RPEV_ERROR) VALUES "
                          "(%1, 'DST', %2, %3, %4, '2024-03-01', '08:00:00', %5, %6);\n")
        .arg(e.id)
        .arg(e.tipo)
        .arg(Lit(e.pref), Lit(e.numero), Lit(e.fecrep), Lit(e.error));
}

// Both windows offer the same members; the tests run on either.
template <class W>
struct Lista {
    // The window whose dataset is read. Lista does not own it.
    W* w;
    // Reads RPEV_ID of every record by index without moving the current record. The order is the
    // dataset's current record order, which a title-click sort rearranges.
    QStringList Ids() const {
        QStringList ids;
        for (int r = 0; r < w->CErroresenv->RecordCount(); ++r)
            ids << w->CErroresenvRPEV_ID->ValueAt(r).toString();
        return ids;
    }
};

// Each test gets a fresh main window that is also published through the global fprincipalyux. The
// windows under test are created with it as owner. The presenter records every message shown, so
// "presenter.shown is empty" proves that no error was reported.
class EventListsTest : public ::testing::Test {
protected:
    // Fixes the date and time formats so the expected cell texts ("01/03/2024", "08:00:00") don't
    // depend on the workstation's settings.
    void SetUp() override {
        vcl::SetFormatSettings(QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH:mm:ss"));
        main = new Tfprincipalyux(nullptr);
        fprincipalyux = main;
    }
    // The global is cleared after the delete so that no later code sees a dangling pointer.
    void TearDown() override {
        delete main;
        fprincipalyux = nullptr;
    }
    // Creates company database ORI from one INSERT per event followed by the extra script, then
    // points main's DbCia connection at it. The order matters: the path exists only after
    // createCompany.
    void Compania(const std::vector<Ev>& eventos, const QString& extra = {}) {
        QString sql;
        for (const Ev& e : eventos)
            sql += EvSql(e);
        site.createCompany("ORI", sql + extra);
        Apuntar(site.companyPath("ORI"));
    }
    // Only sets the connection's parameters; nothing is opened here. The unreachable-source test
    // calls it directly with a path that does not exist.
    void Apuntar(const QString& path) {
        main->DbCia->GetParams().Set("Database", path);
        main->DbCia->GetParams().Set("User_Name", testsupport::ServerUser());
        main->DbCia->GetParams().Set("password", testsupport::ServerPassword());
    }
    // Changes the company database outside the windows' connection, so tests can alter rows behind
    // a list's back and see when the list reads again.
    void Sql(const QString& sql) { testsupport::ExecSql(site.companyPath("ORI"), sql); }

    // Creates the window with main as owner and runs its activation handler inside
    // vcl::App().Guard. That handler is where the lists read their rows. The test never deletes
    // the window itself.
    template <class W>
    W* Abrir() {
        auto* w = new W(main);
        vcl::App().Guard([&] { w->FormActivate(); });
        return w;
    }
    template <class W>
    static QStringList Ids(W* w) {
        return Lista<W>{w}.Ids();
    }
    // Header texts of every model column, in column order, using the display role.
    static QStringList Titulos(grid::DBGridEh* g) {
        QStringList t;
        for (int c = 0; c < g->model()->columnCount(); ++c)
            t << g->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return t;
    }

    // Any message shown during a test lands here. Most tests end by asserting it is empty and
    // print the texts if it is not.
    testsupport::RecordingPresenter presenter;
    testsupport::Site site;
    Tfprincipalyux* main = nullptr;
};

// --- What each list reads ---------------------------------------------------------

TEST_F(EventListsTest, EachListShowsItsUnsentEventsOfType236) {
    // Inserted out of id order: the pending list orders by id, the error list
    // takes the database's order.
    Compania({
        {30},
        {10},
        {2, 236, QStringLiteral("Falló la conexión")},
        {3, 236, QStringLiteral("")}, // empty, not null: an error
        {4, 236, std::nullopt, QStringLiteral("2024-03-02")},
        {5, 236, QStringLiteral("x"), QStringLiteral("2024-03-02")},
        {6, 100},
        {7, 100, QStringLiteral("x")},
        {20},
    });
    // Both windows read the same company database.
    auto* errores = Abrir<Tfmensajesenvyux>();
    auto* pendientes = Abrir<Tfpendientesyux>();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();

    // The error list takes the database's order, so its ids are sorted before comparing. Only 2
    // and 3 qualify: type 236, an error (the empty one included) and no FECREP. Id 5 has FECREP
    // and id 7 is of type 100.
    QStringList ids = Ids(errores);
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"2", "3"}));
    // Type 236 with neither error nor FECREP, ordered by id although they were inserted as 30, 10,
    // 20.
    EXPECT_EQ(Ids(pendientes), (QStringList{"10", "20", "30"}));
    EXPECT_EQ(pendientes->DBGridEh1->model()->rowCount(), 3);

    // The error list has eleven columns and the pending list ten; the pending list lacks "Mensaje
    // de error".
    EXPECT_EQ(Titulos(errores->DBGridEh1), (QStringList{"Tipo doc", "Pref", "Número", "Código", "Servidor", "Fecha",
                                                        "Hora", "Op", "Prefd", "PtVt", "Mensaje de error"}));
    EXPECT_EQ(Titulos(pendientes->DBGridEh1), (QStringList{"Tipo doc", "Pref", "Número", "Código", "Servidor", "Fecha",
                                                           "Hora", "Op", "Prefd", "PtVt"}));
    // Finds which of the two unordered rows holds id 2. The other row, 1 - fila, is id 3 with its
    // empty error.
    const int fila = errores->CErroresenvRPEV_ID->ValueAt(0).toString() == "2" ? 0 : 1;
    // Column 0 is the type's name, looked up by RPEV_TIPO. The next test shows it goes blank when
    // the type row is missing.
    EXPECT_EQ(errores->DBGridEh1->CellText(fila, 0), "FACTURA");
    EXPECT_EQ(errores->DBGridEh1->CellText(fila, 10), "Falló la conexión");
    // Registration date in the dd/MM/yyyy format set in SetUp.
    EXPECT_EQ(errores->DBGridEh1->CellText(fila, 5), "01/03/2024");
    EXPECT_EQ(errores->DBGridEh1->CellText(1 - fila, 10), "");
    // The pending list reads the error text too, without a column for it.
    ASSERT_NE(pendientes->CErroresenv->FindField("RPEV_ERROR"), nullptr);
    // The field's value on the current record. Every pending row has a NULL error.
    EXPECT_TRUE(pendientes->CErroresenvRPEV_ERROR->IsNull());
    // Each list opens at its own place.
    EXPECT_EQ(errores->pos(), QPoint(134, 199));
    EXPECT_EQ(pendientes->pos(), QPoint(286, 214));
}

// With type 236 deleted, the event is still listed and its other columns are filled. Only the
// looked-up name is empty.
TEST_F(EventListsTest, TipoDocIsEmptyWithoutItsDocumentType) {
    Compania({{1}}, "DELETE FROM TIPO_DOCUMENTO WHERE TIDO_COD = 236;\nCOMMIT;\n");
    auto* w = Abrir<Tfpendientesyux>();
    ASSERT_EQ(w->DBGridEh1->model()->rowCount(), 1);
    EXPECT_EQ(w->DBGridEh1->CellText(0, 0), "");
    EXPECT_EQ(w->DBGridEh1->CellText(0, 1), "FV");
}

// Each activation reads the events anew; the document types only once.
TEST_F(EventListsTest, ActivationReadsTheListAnewAndTheTypesOnce) {
    Compania({{1}});
    auto* w = Abrir<Tfpendientesyux>();
    ASSERT_EQ(Ids(w), QStringList{"1"});
    // Adds a pending event 2 and an event 1000 that already has FECREP, marks event 1 as sent, and
    // renames type 236. All of this happens outside the window.
    Sql(EvSql({2}) + EvSql({1000, 236, std::nullopt, QStringLiteral("2024-01-01")}) +
        "UPDATE replica_eventos SET RPEV_FECREP = '2024-05-05' WHERE RPEV_ID = 1;\n"
        "UPDATE TIPO_DOCUMENTO SET TIDO_NOMCORTO = 'OTRO' WHERE TIDO_COD = 236;\n");
    EXPECT_EQ(Ids(w), QStringList{"1"}) << "nothing is read between activations";
    // Moves away from the first record so the re-read is shown to work from any position.
    w->CErroresenv->Last();
    vcl::App().Guard([&] { w->FormActivate(); });
    // Event 1 is now sent and 1000 has FECREP, so only 2 remains.
    EXPECT_EQ(Ids(w), QStringList{"2"});
    // Still "FACTURA" although the type was renamed: the types are not read again on activation.
    EXPECT_EQ(w->DBGridEh1->CellText(0, 0), "FACTURA");
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();

    // A real activation of the shown window reads too.
    Sql(EvSql({3}));
    w->show();
    w->activateWindow();
    // The activation comes through the event loop. Events are processed up to 100 times, 20 ms
    // each, until both rows appear.
    for (int i = 0; i < 100 && Ids(w).size() < 2; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Ids(w), (QStringList{"2", "3"}));
}

// --- Sorting --------------------------------------------------------------------------

TEST_F(EventListsTest, TitleClicksSortInMemoryByTheMarkedColumns) {
    // Columns: 1 "Pref", 2 "Número".
    const std::vector<Ev> eventos = {
        {1, 236, {}, {}, "FV", "000003"},
        {2, 236, {}, {}, "FA", "000001"},
        {3, 236, {}, {}, "FV", "000001"},
        {4, 236, {}, {}, "FA", "000002"},
    };
    Compania(eventos);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, plain = Qt::NoModifier;
    // Each case lists title clicks as (column, modifiers), the id order expected afterwards, and
    // the columns that should carry sort markers.
    const struct {
        const char* name;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;
        QStringList ids;
        std::vector<int> marked;
    } cases[] = {
        {"one column", {{2, plain}}, {"2", "3", "4", "1"}, {2}},
        {"turned over", {{2, plain}, {2, plain}}, {"1", "4", "2", "3"}, {2}},
        {"two columns", {{1, plain}, {2, ctrl}}, {"2", "4", "3", "1"}, {1, 2}},
        {"second turned over", {{1, plain}, {2, ctrl}, {2, ctrl}}, {"4", "2", "1", "3"}, {1, 2}},
        {"plain click keeps one", {{1, plain}, {2, ctrl}, {2, plain}}, {"1", "4", "2", "3"}, {2}},
    };
    auto* w = Abrir<Tfpendientesyux>();
    ASSERT_EQ(Ids(w), (QStringList{"1", "2", "3", "4"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-activation reads again in statement order and clears every marker, so each case
        // starts from ids 1..4.
        vcl::App().Guard([&] { w->FormActivate(); }); // statement order, no markers
        ASSERT_EQ(Ids(w), (QStringList{"1", "2", "3", "4"}));
        ASSERT_TRUE(w->DBGridEh1->SortMarkedColumns().empty());
        // Rows that arrive behind the list's back do not appear: no new read.
        Sql(EvSql({50 + int(&c - cases)}));
        w->CErroresenv->Last();
        for (auto [col, mods] : c.clicks)
            vcl::App().Guard([&] { w->DBGridEh1->TitleClick(col, mods); });
        // Moving to both ends does not bring in the added row either.
        w->CErroresenv->Last();
        w->CErroresenv->First();
        EXPECT_EQ(Ids(w).mid(0, 4), c.ids);
        EXPECT_EQ(Ids(w).size(), 4) << "only the rows of the last reading";
        EXPECT_EQ(w->DBGridEh1->SortMarkedColumns(), c.marked);
        // The grid's first row matches the dataset's first record, so the grid shows the dataset's
        // own sorted order.
        EXPECT_EQ(w->DBGridEh1->CellText(0, 2), w->CErroresenvRPEV_NUMERO->ValueAt(0).toString());
        // Removes the added row so the next case's re-read finds four rows again.
        Sql("DELETE FROM replica_eventos WHERE RPEV_ID >= 50;\n");
    }
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// Text sorts as a Spanish reader expects: accented letters with their
// letter, ñ after n, case only breaking ties.
TEST_F(EventListsTest, TextSortsByTheWorkstationsCollation) {
    // The current default locale is kept so it can be restored at the end.
    const QLocale antes;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Colombia));
    // The Número of ids 1 to 9, in insertion order.
    const QStringList numeros = QString::fromUtf8("fa Zz Áb ab Ab ñu nz oa az").split(' ');
    std::vector<Ev> eventos;
    for (int i = 0; i < numeros.size(); ++i)
        eventos.push_back({i + 1, 236, {}, {}, "FV", numeros[i]});
    Compania(eventos);
    auto* w = Abrir<Tfpendientesyux>();
    // Letters decide first. Ties of the same letters go lowercase, then uppercase, then accented
    // (ab, Ab, Áb). ñu falls between nz and oa, and Zz comes last despite its capital.
    const QStringList ascendente = QString::fromUtf8("ab Ab Áb az fa nz ñu oa Zz").split(' ');
    QStringList descendente = ascendente;
    // Descending is the exact reverse because no two of these values compare equal, so no tie
    // keeps an earlier order.
    std::reverse(descendente.begin(), descendente.end());
    // Reads column 2 of every grid row, which is the order as displayed.
    auto mostrados = [&] {
        QStringList t;
        for (int r = 0; r < w->DBGridEh1->model()->rowCount(); ++r)
            t << w->DBGridEh1->CellText(r, 2);
        return t;
    };
    vcl::App().Guard([&] { w->DBGridEh1->TitleClick(2); });
    EXPECT_EQ(mostrados(), ascendente);
    vcl::App().Guard([&] { w->DBGridEh1->TitleClick(2); });
    EXPECT_EQ(mostrados(), descendente);
    QLocale::setDefault(antes);
}

TEST_F(EventListsTest, SortGoesToTheFirstRowAndShowsItsMarker) {
    Compania({{1, 236, {}, {}, "FV", "000002"}, {2, 236, {}, {}, "FA", "000001"}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    // Makes row 1 current so the jump back to the first row is visible.
    w->CErroresenv->Last();
    ASSERT_EQ(w->DBGridEh1->CurrentRow(), 1);
    // A real click on the title of "Número".
    QHeaderView* h = w->DBGridEh1->horizontalHeader();
    // Five pixels inside the "Número" section, in header viewport coordinates.
    const QPoint at(h->sectionViewportPosition(2) + 5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, h->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, h->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Press and release go straight to the header's viewport, the widget that receives real
    // clicks.
    QApplication::sendEvent(h->viewport(), &press);
    QApplication::sendEvent(h->viewport(), &release);
    EXPECT_EQ(Ids(w), (QStringList{"2", "1"}));
    // After sorting, the current record is the first, both in the dataset (RecNo 1) and in the
    // grid (row 0).
    EXPECT_EQ(w->CErroresenv->RecNo(), 1);
    EXPECT_EQ(w->DBGridEh1->CurrentRow(), 0);
    EXPECT_EQ(w->DBGridEh1->Columns(2)->Marker(), grid::SortMarker::Up);
    EXPECT_EQ(w->DBGridEh1->Selection(), grid::SelectionType::None) << "a title click selects nothing";
}

// Dark pixels of a painted title, per row, between two x positions.
std::vector<int> InkRows(const QImage& img, int fromX, int toX) {
    // For each pixel row, counts the pixels darker than gray 110 between fromX and toX, clamped to
    // the image. Rows without any are skipped, so the list holds only inked rows, top to bottom.
    // An upward arrow gives growing counts.
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y) {
        int n = 0;
        for (int x = qMax(0, fromX); x <= toX && x < img.width(); ++x)
            n += qGray(img.pixel(x, y)) < 110;
        if (n)
            rows.push_back(n);
    }
    return rows;
}

// Total dark pixels in the strip.
int Ink(const QImage& img, int fromX, int toX) {
    const std::vector<int> rows = InkRows(img, fromX, toX);
    return std::accumulate(rows.begin(), rows.end(), 0);
}

// The sort marker is painted in the title's corner, with its direction and
// its place in the order, however narrow the column; the title gives way.
TEST_F(EventListsTest, SortMarkersShowInTheCornerOfNarrowTitles) {
    Compania({{1}, {2}});
    auto* w = Abrir<Tfpendientesyux>();
    // A fixed window size keeps the column widths, and so how narrow each title is, the same on
    // every run.
    w->resize(740, 374);
    w->show();
    grid::DBGridEh* g = w->DBGridEh1;
    QHeaderView* h = g->horizontalHeader();
    // Processes pending events so the header is repainted, grabs it, and crops to the given
    // column's section.
    auto titulo = [&](int column) {
        QApplication::processEvents();
        return h->grab().toImage().copy(h->sectionViewportPosition(column), 0, h->sectionSize(column), h->height());
    };
    // Re-activation clears every marker between checks.
    auto desde = [&] { vcl::App().Guard([&] { w->FormActivate(); }); };
    auto clic = [&](int column, Qt::KeyboardModifiers mods) { vcl::App().Guard([&] { g->TitleClick(column, mods); }); };
    const struct {
        const char* name;
        int column;
    } cases[] = {{"Op", 7}, {"Número", 2}, {"Código", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desde();
        const QImage sin = titulo(c.column);
        // The neighbour's image before sorting, used to prove the marker does not spill into it.
        const QImage vecino = titulo(c.column + 1);
        const int w0 = sin.width();
        // The arrow's corner: the last ten pixels but the border.
        const int corner = w0 - 11, edge = w0 - 2;
        // Only column 2 may have ink in its corner before any sort.
        ASSERT_TRUE(InkRows(sin, corner, edge).empty() || c.column == 2) << "no marker before sorting";

        clic(c.column, Qt::NoModifier);
        const QImage up = titulo(c.column);
        const std::vector<int> arrowUp = InkRows(up, corner, edge);
        // An up arrow has a narrow top and a wide bottom, so the first inked row has fewer pixels
        // than the last.
        ASSERT_GE(arrowUp.size(), 3u);
        EXPECT_LT(arrowUp.front(), arrowUp.back()) << "pointing up";
        EXPECT_GT(Ink(up, 0, corner - 1), 0) << "the title shows beside the marker";
        EXPECT_EQ(titulo(c.column + 1), vecino) << "the next title is left as it was";

        clic(c.column, Qt::NoModifier);
        const std::vector<int> arrowDown = InkRows(titulo(c.column), corner, edge);
        ASSERT_GE(arrowDown.size(), 3u);
        EXPECT_GT(arrowDown.front(), arrowDown.back()) << "pointing down";

        // With two markers each carries its place in the order, over the arrow.
        desde();
        clic(c.column, Qt::NoModifier);
        clic(c.column == 1 ? 4 : 1, Qt::ControlModifier);
        const QImage first = titulo(c.column);
        desde();
        clic(c.column == 1 ? 4 : 1, Qt::NoModifier);
        clic(c.column, Qt::ControlModifier);
        const QImage second = titulo(c.column);
        for (const QImage* img : {&first, &second}) {
            const std::vector<int> rows = InkRows(*img, corner, edge);
            // At least two more inked rows than the lone arrow, so something is drawn above it.
            ASSERT_GT(rows.size(), arrowUp.size() + 2) << "a number over the arrow";
            // The bottom rows equal the lone arrow's rows exactly: the number does not cover or
            // shrink the arrow.
            EXPECT_EQ(std::vector<int>(rows.end() - long(arrowUp.size()), rows.end()), arrowUp)
                << "the arrow stays whole under the number";
        }
        EXPECT_NE(first.copy(corner, 0, edge - corner + 1, first.height()),
                  second.copy(corner, 0, edge - corner + 1, second.height()))
            << "\"1\" and \"2\" look different";
        EXPECT_GT(Ink(second, 0, corner - 1), 0) << "the title shows beside the numbered marker";
    }
    // The title text itself carries no marker.
    EXPECT_EQ(Titulos(g)[2], QString::fromUtf8("Número"));
}

// --- Filter row -----------------------------------------------------------------------

TEST_F(EventListsTest, FilterRowFollowsTheBoxAndApplyingItReadsEverythingAnew) {
    Compania({{1}, {2}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    // The box starts unchecked with the filter row hidden, and each click of the box toggles both.
    EXPECT_FALSE(w->ckfiltro->isChecked());
    EXPECT_FALSE(w->DBGridEh1->FilterRowVisible());
    w->ckfiltro->click();
    EXPECT_TRUE(w->DBGridEh1->FilterRowVisible());
    // The filter editor for column 2, "Número".
    QLineEdit* celda = w->DBGridEh1->FilterEditor(2);
    ASSERT_NE(celda, nullptr);
    EXPECT_TRUE(celda->isVisible());

    // A row is added behind the list and the position moved to the end, so the effect of applying
    // the filter can be seen.
    Sql(EvSql({3}));
    w->CErroresenv->Last();
    celda->setText("no existe");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter applies the filter row. The list reads again with row 3 included, even though "no
    // existe" matches none, and goes back to the first record.
    QApplication::sendEvent(celda, &enter);
    EXPECT_EQ(Ids(w), (QStringList{"1", "2", "3"})) << "read anew, restricting nothing";
    EXPECT_EQ(w->CErroresenv->RecNo(), 1);

    w->ckfiltro->click();
    EXPECT_FALSE(w->DBGridEh1->FilterRowVisible());
    // Hiding the row hides its editors too.
    EXPECT_FALSE(celda->isVisible());
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// --- Copy and select-all --------------------------------------------------------------

TEST_F(EventListsTest, CopyAndSelectAllActOnlyWithTheGridFocusedAndRows) {
    Compania({{1, 236, {}, {}, "FV", "000001"}, {2, 236, {}, {}, "FA", "000002"}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    QClipboard* cb = QApplication::clipboard();
    // A known clipboard text. If it is still there afterwards, the action copied nothing.
    auto marca = [&] { cb->setText("marca"); };

    // Focus elsewhere: nothing.
    w->ckfiltro->setFocus();
    marca();
    vcl::App().Guard([&] { w->ppmSelectAllClick(); });
    vcl::App().Guard([&] { w->ppmCopyClick(); });
    EXPECT_EQ(w->DBGridEh1->Selection(), grid::SelectionType::None);
    EXPECT_EQ(cb->text(), "marca");

    // Focus on the grid, nothing selected: the current cell alone.
    w->DBGridEh1->setFocus();
    // Moves to the second record. With nothing selected, only the current cell is copied.
    w->CErroresenv->Next();
    vcl::App().Guard([&] { w->ppmCopyClick(); });
    EXPECT_EQ(cb->text(), "FACTURA\r\n");

    // Everything: every row with every column, titles first, in each format.
    vcl::App().Guard([&] { w->ppmSelectAllClick(); });
    EXPECT_EQ(w->DBGridEh1->Selection(), grid::SelectionType::All);
    vcl::App().Guard([&] { w->ppmCopyClick(); });
    // Titles first, cells separated by tabs, each line ending in CRLF. The empty cells are the
    // columns the inserts leave NULL.
    const QString todo = QString::fromUtf8("Tipo doc\tPref\tNúmero\tCódigo\tServidor\tFecha\tHora\tOp\tPrefd\tPtVt\r\n"
                                           "FACTURA\tFV\t000001\t\tDST\t01/03/2024\t08:00:00\t\t\t\r\n"
                                           "FACTURA\tFA\t000002\t\tDST\t01/03/2024\t08:00:00\t\t\t\r\n");
    EXPECT_EQ(cb->text(), todo);
    const QMimeData* m = cb->mimeData();
    // The same text in windows-1252 bytes, made by vcl::ToAnsi.
    EXPECT_EQ(m->data("text/plain;charset=windows-1252"), vcl::ToAnsi(todo));
    // CSV uses quoted fields separated by semicolons, in windows-1252.
    EXPECT_TRUE(m->data("Csv").startsWith(vcl::ToAnsi("\"Tipo doc\";\"Pref\";\"Número\"")));
    EXPECT_TRUE(m->data("Rich Text Format").startsWith("{\\rtf1"));

    // Keys of the grid: Ctrl+A and Ctrl+C under the same conditions.
    w->DBGridEh1->ClearSelection();
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(w->DBGridEh1, &ctrlA);
    EXPECT_EQ(w->DBGridEh1->Selection(), grid::SelectionType::All);
    marca();
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(w->DBGridEh1, &ctrlC);
    EXPECT_EQ(cb->text(), todo);

    // An empty list: select-all and copy do nothing.
    Sql("DELETE FROM replica_eventos;\n");
    vcl::App().Guard([&] { w->FormActivate(); });
    ASSERT_TRUE(w->CErroresenv->Active());
    marca();
    vcl::App().Guard([&] { w->ppmSelectAllClick(); });
    vcl::App().Guard([&] { w->ppmCopyClick(); });
    EXPECT_EQ(w->DBGridEh1->Selection(), grid::SelectionType::None);
    EXPECT_EQ(cb->text(), "marca");
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// The mouse as the window system delivers it: the press, the context menu
// request (which Linux sends on the press), the release.
void RightClick(QWidget* target, const QPoint& at) {
    // Each event is sent synchronously, in the order the window system delivers them.
    const QPoint global = target->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, global);
    QApplication::sendEvent(target, &menu);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void LeftClick(QWidget* target, const QPoint& at) {
    const QPoint global = target->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Picks an item of the shown pop-up menu with the mouse.
void PickFromMenu(QMenu* menu, QAction* item) {
    // Waits up to 100 rounds of 10 ms for the menu to become visible, since it may open through
    // the event loop.
    for (int i = 0; i < 100 && !menu->isVisible(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(menu->isVisible()) << "the right-click opens the menu";
    // Clicks the centre of the item's rectangle inside the menu.
    LeftClick(menu, menu->actionGeometry(item).center());
    EXPECT_FALSE(menu->isVisible());
}

// A right-click inside the selection keeps it, and the menu's items act on
// all of it; one outside moves the current cell and the items act on that.
TEST_F(EventListsTest, RightClickKeepsTheSelectionForTheMenu) {
    Compania({{1, 236, {}, {}, "FV", "000001"}, {2, 236, {}, {}, "FA", "000002"}, {3, 236, {}, {}, "FB", "000003"}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    w->DBGridEh1->setFocus();
    grid::DBGridEh* g = w->DBGridEh1;
    const QString titulos =
        QString::fromUtf8("Tipo doc\tPref\tNúmero\tCódigo\tServidor\tFecha\tHora\tOp\tPrefd\tPtVt\r\n");
    // One copied row line. Código, Op, Prefd and PtVt are empty for these inserts.
    auto fila = [](const char* pref, const char* numero) {
        return QStringLiteral("FACTURA\t%1\t%2\t\tDST\t01/03/2024\t08:00:00\t\t\t\r\n").arg(pref, numero);
    };
    auto seleccionarTodo = [&] {
        QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        QApplication::sendEvent(g, &ctrlA);
    };
    const struct {
        const char* name;
        std::function<void()> select;
        int row, column; // the cell right-clicked
        QString copied;
        // RecNo counts from 1.
        int recNo; // the current row afterwards
    } cases[] = {
        {"everything, click on another row", seleccionarTodo, 2, 3,
         titulos + fila("FV", "000001") + fila("FA", "000002") + fila("FB", "000003"), 1},
        {"two rows, click on the second", [&] { g->SelectRows(0, 1); }, 1, 5,
         titulos + fila("FV", "000001") + fila("FA", "000002"), 1},
        {"one row, click outside it", [&] { g->SelectRows(0, 0); }, 2, 1, QStringLiteral("FB\r\n"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the first record with nothing selected.
        w->CErroresenv->First();
        g->ClearSelection();
        c.select();
        QApplication::clipboard()->setText("marca");
        const QPoint at = g->visualRect(g->model()->index(c.row, c.column)).center();
        RightClick(g->viewport(), at);
        PickFromMenu(w->PopupMenu1, w->ppmCopy);
        EXPECT_EQ(w->CErroresenv->RecNo(), c.recNo);
        const QMimeData* m = QApplication::clipboard()->mimeData();
        EXPECT_EQ(m->text(), c.copied);
        EXPECT_EQ(m->data("text/plain;charset=windows-1252"), vcl::ToAnsi(c.copied));
        // The same text is offered both as windows-1252 bytes and as UTF-8 under text/plain.
        EXPECT_EQ(m->data("text/plain"), c.copied.toUtf8());
    }
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// From the keyboard alone: Shift+F10 opens the menu at the current cell,
// and its items are picked by their letters.
TEST_F(EventListsTest, ShiftF10OpensTheMenuAtTheCurrentCell) {
    Compania({{1, 236, {}, {}, "FV", "000001"}, {2, 236, {}, {}, "FA", "000002"}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    grid::DBGridEh* g = w->DBGridEh1;
    g->setFocus();
    // Down then Right makes row 1, column 1 ("Pref") current.
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Right);
    ASSERT_EQ(g->currentIndex(), g->model()->index(1, 1));
    QApplication::clipboard()->setText("marca");

    QTest::keyClick(g, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->PopupMenu1->isVisible());
    // The menu opens at the centre of the current cell, in global coordinates.
    EXPECT_EQ(w->PopupMenu1->pos(), g->viewport()->mapToGlobal(g->visualRect(g->currentIndex()).center()));
    // "C" picks the item whose accelerator it is, which closes the menu and copies.
    QTest::keyClick(w->PopupMenu1, Qt::Key_C); // "&Copiar"
    EXPECT_FALSE(w->PopupMenu1->isVisible());
    EXPECT_EQ(QApplication::clipboard()->text(), "FA\r\n");
    // The current cell is unchanged by the menu.
    EXPECT_EQ(g->currentIndex(), g->model()->index(1, 1));
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// Every copy reaches Windows programs under their format names and Linux
// programs under the MIME types they ask for.
TEST_F(EventListsTest, CopyOffersCsvAndRtfUnderWindowsAndMimeNames) {
    // A Número with a non-ASCII letter and a double quote, to check how each format escapes them.
    Compania({{1, 236, {}, {}, "FV", QString::fromUtf8("Ñ\"1")}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    w->DBGridEh1->setFocus();
    // Selects row 0 across "Pref" and "Número", as the expected CSV shows.
    w->DBGridEh1->SelectBlock(0, 1, 0, 2);
    RightClick(w->DBGridEh1->viewport(), w->DBGridEh1->visualRect(w->DBGridEh1->model()->index(0, 2)).center());
    PickFromMenu(w->PopupMenu1, w->ppmCopy);
    const QMimeData* m = QApplication::clipboard()->mimeData();
    // The inner double quote is doubled inside its quoted field.
    const QString csv = QString::fromUtf8("\"Pref\";\"Número\"\r\n\"FV\";\"Ñ\"\"1\"\r\n");
    EXPECT_EQ(m->data("Csv"), vcl::ToAnsi(csv));
    EXPECT_EQ(m->data("text/csv"), csv.toUtf8());
    const QByteArray rtf = m->data("Rich Text Format");
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.constData();
    // Non-ASCII letters appear in the RTF as \'hh byte escapes.
    EXPECT_TRUE(rtf.contains("N\\'famero")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("\\'d1\"1")) << rtf.constData();
    // The same RTF bytes are offered under both MIME names.
    EXPECT_EQ(m->data("text/rtf"), rtf);
    EXPECT_EQ(m->data("application/rtf"), rtf);
}

TEST_F(EventListsTest, TypingSearchesTheCurrentColumn) {
    Compania({{1, 236, {}, {}, "FV", "000001"}, {2, 236, {}, {}, "FA", "000002"}, {3, 236, {}, {}, "FB", "000003"}});
    auto* w = Abrir<Tfpendientesyux>();
    w->show();
    w->DBGridEh1->setFocus();
    // Sets the current cell to row 0, column 1 ("Pref") without selecting anything.
    w->DBGridEh1->selectionModel()->setCurrentIndex(w->DBGridEh1->model()->index(0, 1), QItemSelectionModel::NoUpdate);
    for (const char* k : {"f", "b"}) {
        // Key events that carry only text, as typed characters arrive.
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(k));
        QApplication::sendEvent(w->DBGridEh1, &key);
    }
    // "fb" matches "FB" on the third record although the case differs.
    EXPECT_EQ(w->CErroresenv->RecNo(), 3);
    EXPECT_EQ(w->DBGridEh1->IncSearchText(), "fb");
    // Enter moves to the next cell.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter moves one column right and stays on the found row.
    QApplication::sendEvent(w->DBGridEh1, &enter);
    EXPECT_EQ(w->DBGridEh1->CurrentColumn(), 2);
    EXPECT_EQ(w->DBGridEh1->CurrentRow(), 2);
}

// --- Closing, failures ------------------------------------------------------------------

TEST_F(EventListsTest, CerrarEndsTheModalShowingAndKeepsTheWindowWithItsRows) {
    Compania({{1}});
    // QPointer becomes null if the window is freed, which the check after closing relies on.
    QPointer<Tfmensajesenvyux> w = new Tfmensajesenvyux(main);
    // Only this event has an error, so the error list should end with one record.
    Sql(EvSql({2, 236, QStringLiteral("e")}));
    // "Cerrar" once the activation has read the list (or after two seconds).
    QElapsedTimer reloj;
    reloj.start();
    QTimer poll;
    // ShowModal runs its own event loop, so this timer keeps firing. Once the list is active, or
    // two seconds have passed, it clicks the button that closes the window.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w->CErroresenv->Active() || reloj.elapsed() > 2000) {
            poll.stop();
            w->PngSpeedButton1->click();
        }
    });
    poll.start(10);
    // Blocks until the window closes and returns its modal result.
    const int resultado = w->ShowModal();
    EXPECT_EQ(resultado, vcl::mrCancel);
    QApplication::processEvents();
    // Flushes any pending deferred deletion, so a window freed on close would already be gone at
    // the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w.isNull()) << "closed, not freed";
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->CErroresenv->Active()) << "the modal showing activated the window and read the list";
    EXPECT_EQ(w->CErroresenv->RecordCount(), 1);
    EXPECT_TRUE(w->CTipodoc->Active());
    EXPECT_EQ(w->Owner(), main);
}

TEST_F(EventListsTest, UnreachableSourceReportsOnceAndLeavesAnEmptyGrid) {
    // The company exists, but the connection is pointed at a path under it that does not exist.
    site.createCompany("ORI");
    Apuntar(site.serverText() + "/datos/NOHAY/korvel.fdb");
    auto* w = Abrir<Tfmensajesenvyux>();
    w->show();
    ASSERT_EQ(presenter.shown.size(), 1u);
    // Either text is accepted, depending on how the server words the failure.
    EXPECT_TRUE(presenter.shown[0].text.startsWith("No se encontró el archivo o la ruta") ||
                presenter.shown[0].text.startsWith("Se presento el siguiente error"))
        << presenter.shown[0].text.toStdString();
    // The failure is also written to the ERRORES.TXT log.
    EXPECT_FALSE(site.log("ERRORES.TXT").isEmpty());
    EXPECT_FALSE(w->CErroresenv->Active());
    EXPECT_EQ(w->DBGridEh1->model()->rowCount(), 0);
    // With no open dataset, navigation is disabled, and Insert is hidden on this navigator.
    for (grid::NavigateBtn b : {grid::NavigateBtn::nbFirst, grid::NavigateBtn::nbNext, grid::NavigateBtn::nbRefresh})
        EXPECT_FALSE(w->DBNavigator1->Button(b)->isEnabled());
    EXPECT_FALSE(w->DBNavigator1->Button(grid::NavigateBtn::nbInsert)->isVisible());

    QApplication::clipboard()->setText("marca");
    w->DBGridEh1->setFocus();
    // On a list that never opened, copy and select-all leave the clipboard alone and report
    // nothing.
    vcl::App().Guard([&] { w->ppmCopyClick(); });
    vcl::App().Guard([&] { w->ppmSelectAllClick(); });
    EXPECT_EQ(QApplication::clipboard()->text(), "marca");
    EXPECT_EQ(presenter.shown.size(), 1u) << "nothing more is reported";
}

// --- A big list -------------------------------------------------------------------------

TEST_F(EventListsTest, HundredThousandEventsOpenAndSortWithoutANoticeablePause) {
    // One block inserts 100000 rows. SET TERM changes the terminator so the semicolons inside the
    // block don't end it. Número is i*7919 mod 1000000, padded to six digits, so ids don't arrive
    // in Número order: i = 3 gives "023757". The prefix 'P' plus i mod 97 gives 97 distinct
    // values. i*7919 stays below 800 million, within INTEGER.
    const QString cien =
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN\n"
        "  WHILE (i < 100000) DO BEGIN\n"
        "    INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, RPEV_CODIGO,\n"
        "      RPEV_FECREG, RPEV_HORAREG, RPEV_OPER) VALUES (:i, 'DST', 236, 'P' || MOD(:i, 97),\n"
        "      LPAD(MOD(:i * 7919, 1000000), 6, '0'), 'COD' || :i, DATEADD(MOD(:i, 365) DAY TO DATE '2024-01-01'),\n"
        "      '08:00:00', 'I');\n"
        "    i = i + 1;\n"
        "  END\n"
        "END^\n"
        "SET TERM ; ^\n"
        "COMMIT;\n";
    Compania({}, cien);
    // Created directly rather than through Abrir, so the activation itself can be timed.
    auto* w = new Tfpendientesyux(main);
    w->resize(740, 374);
    w->show();
    QElapsedTimer t;
    t.start();
    vcl::App().Guard([&] { w->FormActivate(); });
    QApplication::processEvents();
    // Opening time includes the event processing that follows the read.
    const qint64 abrir = t.restart();
    ASSERT_EQ(w->CErroresenv->RecordCount(), 100000);
    vcl::App().Guard([&] { w->DBGridEh1->TitleClick(2); });
    QApplication::processEvents();
    const qint64 ordenar = t.restart();
    // Ctrl adds Pref as a second sort column.
    vcl::App().Guard([&] { w->DBGridEh1->TitleClick(1, Qt::ControlModifier); });
    QApplication::processEvents();
    const qint64 ordenarDos = t.restart();
    // A plain click replaces the sort with the looked-up column alone.
    vcl::App().Guard([&] { w->DBGridEh1->TitleClick(0); }); // the looked-up "Tipo doc"
    QApplication::processEvents();
    const qint64 ordenarLookup = t.restart();
    // Grabbing forces a full paint of the grid.
    w->DBGridEh1->grab();
    const qint64 pintar = t.restart();
    vcl::App().Guard([&] { w->ppmSelectAllClick(); });
    w->DBGridEh1->setFocus();
    vcl::App().Guard([&] { w->ppmCopyClick(); });
    const qint64 copiar = t.restart();
    // All six timings are printed; only open, both column sorts and painting are held to bounds.
    std::cout << "100000 events: open " << abrir << " ms, sort one column " << ordenar << " ms, two columns "
              << ordenarDos << " ms, by the looked-up column " << ordenarLookup << " ms, paint " << pintar
              << " ms, select all and copy " << copiar << " ms" << std::endl;
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_LT(abrir, testsupport::TimeBoundMs(15000));
    EXPECT_LT(ordenar, testsupport::TimeBoundMs(5000));
    EXPECT_LT(ordenarDos, testsupport::TimeBoundMs(5000));
    EXPECT_LT(pintar, testsupport::TimeBoundMs(2000));
    // Every row has the same Tipo doc. The check expects the earlier order by Número to survive
    // among these ties, so the first Número is not above the last.
    const QString numeros = w->CErroresenvRPEV_NUMERO->ValueAt(0).toString();
    EXPECT_LE(numeros, w->CErroresenvRPEV_NUMERO->ValueAt(99999).toString());
}

} // namespace
