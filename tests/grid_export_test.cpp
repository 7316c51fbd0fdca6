// Export of the grid's selection: the file name rule of the save flow, and
// each export kind read back cell by cell (the Excel files through FreeXL).
#include "grid/dbgrideh.h"
#include "grid/gridexport.h"
#include "pendientesyux/pendientesyux.h"
#include "principalyux/principalyux.h"
#include "support/support.h"
#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <freexl.h>
#include <gtest/gtest.h>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Table = std::vector<QStringList>;

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// with any expected content instead of stopping the test.
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// --- Readers, each as simple as its format allows ---------------------------------

Table ParseText(const QByteArray& bytes) {
    // The bytes are decoded from the ANSI code page and must end in CRLF. Splitting on CRLF leaves
    // one empty piece after the last line; that piece is skipped, and so is any other empty line.
    // Each remaining line splits on tabs, so "A\tB\r\nx\ty\r\n" gives {{"A","B"},{"x","y"}}.
    Table t;
    const QString text = vcl::FromAnsi(bytes);
    EXPECT_TRUE(text.endsWith("\r\n"));
    for (const QString& line : text.split("\r\n")) {
        if (!line.isEmpty())
            t.push_back(line.split('\t'));
    }
    return t;
}

// Scans one character at a time. Each value must open with a quote, and a doubled quote inside it
// stands for one quote. After the closing quote comes either CRLF, which ends the row, or a
// semicolon, which leads to the next value. For example "\"di\"\"jo\";\"x\"\r\n" yields
// {{"di\"jo","x"}}.
Table ParseCsv(const QByteArray& bytes) {
    Table t;
    const QString text = vcl::FromAnsi(bytes);
    EXPECT_TRUE(text.endsWith("\r\n"));
    QStringList line;
    qsizetype i = 0;
    while (i < text.size()) {
        // Every value is quoted.
        EXPECT_EQ(text.at(i), QChar('"')) << "at " << i;
        ++i;
        QString v;
        for (;;) {
            if (text.at(i) == '"') {
                // The bound check lets a closing quote that is the last character of the text end
                // the value without reading past the end.
                if (i + 1 < text.size() && text.at(i + 1) == '"') {
                    v += '"';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            v += text.at(i++);
        }
        line << v;
        // mid returns fewer than two characters at the very end, so the comparison cannot overrun.
        // When it fails, the next character must be the separator.
        if (text.mid(i, 2) == "\r\n") {
            t.push_back(line);
            line.clear();
            i += 2;
        } else {
            EXPECT_EQ(text.at(i), QChar(';'));
            ++i;
        }
    }
    return t;
}

// Numeric references are replaced first, one match at a time, searching again from the start after
// each replacement, so "&#65;" becomes "A". &amp; is decoded last, so "&amp;lt;" ends as "&lt;"
// rather than "<".
QString HtmlText(QString s) {
    static const QRegularExpression entity("&#(\\d+);");
    for (auto m = entity.match(s); m.hasMatch(); m = entity.match(s))
        s.replace(m.capturedStart(), m.capturedLength(), QChar(m.captured(1).toInt()));
    s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    return s;
}

// Non-greedy matches that also span newlines take each <tr>…</tr> as a row and each <th> or <td>
// inside it as a cell. Title rows and data rows therefore read back alike. Cell text is
// entity-decoded, and any other markup inside a cell is kept as it is.
Table ParseHtml(const QByteArray& bytes) {
    Table t;
    const QString html = vcl::FromAnsi(bytes);
    static const QRegularExpression row("<tr>(.*?)</tr>", QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cell("<t[hd]>(.*?)</t[hd]>", QRegularExpression::DotMatchesEverythingOption);
    for (auto r = row.globalMatch(html); r.hasNext();) {
        QStringList line;
        const QString inner = r.next().captured(1);
        for (auto c = cell.globalMatch(inner); c.hasNext();)
            line << HtmlText(c.next().captured(1));
        t.push_back(line);
    }
    return t;
}

QString RtfText(const QByteArray& rtf) {
    QString out;
    for (qsizetype i = 0; i < rtf.size();) {
        const char c = rtf.at(i);
        if (c != '\\') {
            out += QChar(uchar(c));
            ++i;
            continue;
        }
        const char n = rtf.at(i + 1);
        if (n == '\\' || n == '{' || n == '}') {
            out += QChar(n);
            i += 2;
        } else if (n == '\'') {
            out += vcl::FromAnsi(QByteArray::fromHex(rtf.mid(i + 2, 2)));
            i += 4;
        } else if (n == 'u') {
            qsizetype j = i + 2;
            while (j < rtf.size() && (rtf.at(j) == '-' || isdigit(uchar(rtf.at(j)))))
                ++j;
            out += QChar(ushort(short(rtf.mid(i + 2, j - i - 2).toInt())));
            i = j + 1; // the fallback character
        } else {
            // Other control words (\b, \b0) carry no text.
            qsizetype j = i + 1;
            while (j < rtf.size() && isalnum(uchar(rtf.at(j))))
                ++j;
            // The space after a control word only delimits the word, so it is consumed rather than
            // copied into the text.
            if (j < rtf.size() && rtf.at(j) == ' ')
                ++j;
            i = j;
        }
    }
    return out;
}

// Each "\row" ends a row, and the bytes since the previous "\row" are searched for cells. A cell's
// text starts after "\intbl " (seven bytes) and stops at "\cell" followed by CRLF.
Table ParseRtf(const QByteArray& bytes) {
    EXPECT_TRUE(bytes.startsWith("{\\rtf1"));
    Table t;
    qsizetype from = 0;
    // Advancing by four skips exactly the "\row" just found, so the next row starts right after
    // it.
    for (qsizetype end; (end = bytes.indexOf("\\row", from)) >= 0; from = end + 4) {
        const QByteArray row = bytes.mid(from, end - from);
        QStringList line;
        qsizetype at = 0;
        for (qsizetype start; (start = row.indexOf("\\intbl ", at)) >= 0;) {
            const qsizetype stop = row.indexOf("\\cell\r\n", start);
            line << RtfText(row.mid(start + 7, stop - start - 7));
            // The next search resumes five bytes past the cell's end, just after "\cell", which is
            // the length of that control word.
            at = stop + 5;
        }
        t.push_back(line);
    }
    return t;
}

// Reads the first worksheet over its full reported dimensions and returns every cell as text.
// Integers come back plain, and doubles are prefixed with "#" so a caller can tell they were
// stored as numbers. Text is decoded as UTF-8, empty cells become null strings, and any other type
// becomes a placeholder that fails any comparison.
Table ParseXls(const QString& path) {
    Table t;
    const void* handle = nullptr;
    const int opened = freexl_open(QFile::encodeName(path).constData(), &handle);
    EXPECT_EQ(opened, FREEXL_OK);
    if (opened != FREEXL_OK) {
        freexl_close(handle);
        return t;
    }
    EXPECT_EQ(freexl_select_active_worksheet(handle, 0), FREEXL_OK);
    unsigned int rows = 0;
    unsigned short cols = 0;
    EXPECT_EQ(freexl_worksheet_dimensions(handle, &rows, &cols), FREEXL_OK);
    for (unsigned int r = 0; r < rows; ++r) {
        QStringList line;
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            EXPECT_EQ(freexl_get_cell_value(handle, r, c, &v), FREEXL_OK);
            switch (v.type) {
            case FREEXL_CELL_INT:
                line << QString::number(v.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                // Fifteen significant digits in 'g' form drop trailing zeros, so 4.5 comes back as
                // "#4.5" and 450.0 as "#450".
                line << "#" + QString::number(v.value.double_value, 'g', 15);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                line << QString::fromUtf8(v.value.text_value);
                break;
            case FREEXL_CELL_NULL:
                line << QString();
                break;
            default:
                line << QStringLiteral("<type %1>").arg(v.type);
            }
        }
        t.push_back(line);
    }
    freexl_close(handle);
    return t;
}

// Numbers come back from FreeXL as numbers, not labels: "#7" or "7".
QString AsXlsNumber(const QString& v) { return v.startsWith('#') ? v.mid(1) : v; }

// --- Writers on their own --------------------------------------------------------------

grid::ExportTable Cells(const QStringList& titles, const Table& rows) {
    grid::ExportTable t;
    t.titles = titles;
    for (const QStringList& r : rows) {
        std::vector<grid::ExportCell> line;
        for (const QString& v : r) {
            bool ok = false;
            const double n = v.toDouble(&ok);
            line.push_back({v, ok, ok ? n : 0});
        }
        t.rows.push_back(line);
    }
    return t;
}

// A semicolon inside a quoted CSV value stays literal, an inner quote is doubled, and an empty
// value still gets its quotes. Text output quotes nothing and separates with tabs. Both results
// are compared after ANSI encoding, so the accented letter and the euro sign pass through the code
// page.
TEST(GridExportWriters, TextAndCsvQuoteAndSeparateExactly) {
    const grid::ExportTable t = Cells({"A", "B"}, {{"x;y", "di\"jo"}, {"", "Peñalisa €"}});
    EXPECT_EQ(grid::ExportAsCsv(t), vcl::ToAnsi("\"A\";\"B\"\r\n\"x;y\";\"di\"\"jo\"\r\n\"\";\"Peñalisa €\"\r\n"));
    EXPECT_EQ(grid::ExportAsText(t), vcl::ToAnsi("A\tB\r\nx;y\tdi\"jo\r\n\tPeñalisa €\r\n"));
}

// Workbooks of every size class: held in the mini stream (under 4096 bytes),
// in ordinary sectors, with the string table continued over several records
// and strings cut at a record's end (8-bit and 16-bit), and one big enough
// to need more than 109 FAT sectors.
TEST(GridExportWriters, XlsOfEverySizeReadsBack) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        int rows;
        int cols;
        std::function<QString(int r, int c)> cell;
    };
    // "sectors" puts a number in its third column, for example row 3 gives "4.5". The continued
    // cases build long runs of one character: up to 1000+39·7+2 = 1275 letters, or a character
    // outside Latin-1 that forces 16-bit strings. "difat" writes 40000 × 12 short numbers.
    const std::vector<Case> cases = {
        {"mini", 2, 2, [](int r, int c) { return QStringLiteral("c%1_%2").arg(r).arg(c); }},
        {"sectors", 300, 3,
         [](int r, int c) { return c == 2 ? QString::number(r * 1.5) : QStringLiteral("fila %1 ñ").arg(r); }},
        {"continued-latin", 40, 3, [](int r, int c) { return QString(1000 + r * 7 + c, QChar('a' + (r + c) % 26)); }},
        {"continued-wide", 30, 2,
         [](int r, int c) { return QString(900 + r * 13 + c, QChar(0x3A9)) + QString::number(r); }},
        {"difat", 40000, 12, [](int r, int c) { return QString::number(r * 100 + c); }},
    };
    // Each case gets the titles T0…Tn-1. Rows are written as a workbook, read back, and compared
    // row by row, with the "#" mark removed because Cells stored values like "4.5" as numbers.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Table rows;
        QStringList titles;
        for (int c = 0; c < k.cols; ++c)
            titles << QStringLiteral("T%1").arg(c);
        for (int r = 0; r < k.rows; ++r) {
            QStringList line;
            for (int c = 0; c < k.cols; ++c)
                line << k.cell(r, c);
            rows.push_back(line);
        }
        const QString path = dir.file(QString::fromLatin1(k.name) + ".xls");
        grid::WriteExportFile(grid::ExportKind::Xls, path, Cells(titles, rows));
        const Table back = ParseXls(path);
        // Asserting the size first lets the indexed loop below read back[r + 1] without going out
        // of range.
        ASSERT_EQ(back.size(), rows.size() + 1);
        EXPECT_EQ(back[0], titles);
        for (size_t r = 0; r < rows.size(); ++r) {
            QStringList got;
            for (const QString& v : back[r + 1])
                got << AsXlsNumber(v);
            // ASSERT stops at the first wrong row, so a broken large case does not print tens of
            // thousands of failures.
            ASSERT_EQ(got, rows[r]) << "row " << r;
        }
    }
}

// A worksheet holds 65536 rows, the title line among them; the refusal
// says so, and leaves an existing file as it was.
TEST(GridExportWriters, XlsRefusesMoreRowsThanAWorksheetHoldsCountingTheTitles) {
    testsupport::TempDir dir;
    struct Case {
        int rows;
        bool titles;
        QString refusal; // empty: written
    };
    // 65535 data rows plus the title row is exactly 65536 and is written. 65536 rows without
    // titles also fits. 65536 with titles makes 65537 and is refused with the wording that counts
    // the title row. 65537 without titles is refused with the shorter message.
    const std::vector<Case> cases = {
        {65535, true, {}},
        {65536, false, {}},
        {65536, true,
         "Una hoja de Excel admite como máximo 65536 filas, y la fila de títulos es una de ellas: se pueden guardar "
         "hasta 65535 filas de datos y la selección tiene 65536."},
        {65537, false, "Una hoja de Excel admite como máximo 65536 filas y la selección tiene 65537."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rows) + (k.titles ? " with titles" : " without titles"));
        Table rows;
        for (int r = 0; r < k.rows; ++r)
            rows.push_back({QStringLiteral("f%1").arg(r)});
        const QString path = dir.file(QStringLiteral("hoja%1%2.xls").arg(k.rows).arg(k.titles));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("antes");
        }
        const grid::ExportTable t = Cells(k.titles ? QStringList{"T"} : QStringList{}, rows);
        if (k.refusal.isEmpty()) {
            grid::WriteExportFile(grid::ExportKind::Xls, path, t);
            const Table back = ParseXls(path);
            // Both written cases fill exactly 65536 lines, and the last line read back must be the
            // last generated row.
            ASSERT_EQ(back.size(), 65536u);
            EXPECT_EQ(back.back(), rows.back());
            continue;
        }
        try {
            grid::WriteExportFile(grid::ExportKind::Xls, path, t);
            ADD_FAILURE() << "written";
        } catch (const vcl::Exception& e) {
            EXPECT_EQ(e.Message(), k.refusal);
        }
        EXPECT_EQ(ReadBytes(path), QByteArray("antes"));
    }
}

// The folder "missing" does not exist, so creating the file must raise EInOutError. A 5000-byte
// file is then replaced by the six-byte text output, so none of its old bytes may remain after the
// new content.
TEST(GridExportWriters, FileThatCannotBeCreatedRaisesAndExistingFileIsReplaced) {
    testsupport::TempDir dir;
    const grid::ExportTable t = Cells({"A"}, {{"1"}});
    EXPECT_THROW(grid::WriteExportFile(grid::ExportKind::Text, dir.file("missing/x.txt"), t), vcl::EInOutError);
    const QString path = dir.file("x.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'z'));
    }
    grid::WriteExportFile(grid::ExportKind::Text, path, t);
    EXPECT_EQ(ReadBytes(path), QByteArray("A\r\n1\r\n"));
}

// --- Through a list window -------------------------------------------------------------

QString Lit(const QString& s) {
    // Single quotes are doubled to form an SQL literal, so O'Neil becomes 'O''Neil'. A null
    // QString gives unquoted NULL, while an empty non-null string gives ''.
    QString q = s;
    q.replace("'", "''");
    return s.isNull() ? QStringLiteral("NULL") : "'" + q + "'";
}

class ListExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixing the date format makes a stored 2024-03-01 show as 01/03/2024, as the expected
        // rows below require.
        vcl::SetFormatSettings(QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH:mm:ss"));
        // Values that each format must carry intact: separators, quotes,
        // markup, accented letters and the euro sign, a number, nulls.
        const QString sql =
            Evento(1, "FV", "000001", "C;1", "DST", "2024-03-01", "08:00:00", "I", "PD", "7") +
            Evento(2, "FA", "000002", "di\"jo <b>&", "Peñalisa", "2024-03-02", "09:30:15", "U", QString(), QString()) +
            Evento(3, "FV", "000003", "€ 100", "DST", "2024-12-31", "23:59:59", "D", "X", "-12");
        site.createCompany("ORI", sql);
        main = new Tfprincipalyux(nullptr);
        // The global pointer is set before the list window is built and is reset to null in
        // TearDown after deletion.
        fprincipalyux = main;
        main->DbCia->GetParams().Set("Database", site.companyPath("ORI"));
        main->DbCia->GetParams().Set("User_Name", testsupport::ServerUser());
        main->DbCia->GetParams().Set("password", testsupport::ServerPassword());
        w = new Tfpendientesyux(main);
        // The real dialog function is kept so that a test can put it back and drive the actual
        // file dialog.
        realDialog = w->ExecuteSaveDialog;
        // The offered name and filter index are recorded before answering, so even a cancelled
        // call shows what the dialog would have started with. Leaving answer empty makes the hook
        // cancel.
        w->ExecuteSaveDialog = [this](QString& fileName, int& filterIndex) {
            offered.push_back({fileName, filterIndex});
            if (!answer)
                return false;
            fileName = answer->first;
            filterIndex = answer->second;
            return true;
        };
        // Errors raised during activation reach the recording presenter, and the assertion prints
        // their texts. All three inserted events must then be loaded.
        vcl::App().Guard([&] { w->FormActivate(); });
        ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
        ASSERT_EQ(w->CErroresenv->RecordCount(), 3);
        w->show();
        // Saving does nothing unless the grid has focus, as the no-focus test shows, so focus is
        // set here for every test.
        w->DBGridEh1->setFocus();
        QApplication::processEvents();
    }
    void TearDown() override {
        delete main;
        fprincipalyux = nullptr;
    }

    static QString Evento(int id, const QString& pref, const QString& numero, const QString& codigo,
                          const QString& compania, const QString& fecha, const QString& hora, const QString& oper,
                          const QString& prefdest, const QString& ptvt) {
        // The company value is cut to three characters, so "Peñalisa" is stored as "Peñ". Date and
        // hour are quoted without escaping. PtVt is inserted raw, either as a number or as NULL.
        return QStringLiteral("INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_PREF, RPEV_NUMERO, "
                              "RPEV_CODIGO, RPEV_FECREG, RPEV_HORAREG, RPEV_OPER, RPEV_PREFDEST, RPEV_PTVT) VALUES "
                              "(%1, %2, 236, %3, %4, %5, '%6', '%7', %8, %9, %10);\n")
            .arg(id)
            .arg(Lit(compania.left(3)), Lit(pref), Lit(numero), Lit(codigo), fecha, hora, Lit(oper), Lit(prefdest))
            .arg(ptvt.isNull() ? QStringLiteral("NULL") : ptvt);
    }

    // Saves the selection as the person would: the pop-up item, the dialog
    // answered with this name and filter entry.
    void Guardar(const QString& fileName, int filterIndex) {
        // Setting answer makes the hook accept with this name and filter index. The pop-up handler
        // then runs under Guard, so any error goes to the presenter.
        answer = std::make_pair(fileName, filterIndex);
        vcl::App().Guard([&] { w->ppmSaveSelectionClick(); });
    }

    const QStringList titles{"Tipo doc", "Pref", "Número", "Código", "Servidor",
                             "Fecha",    "Hora", "Op",     "Prefd",  "PtVt"};
    // The null PREFDEST and PTVT of the second event appear as empty strings, and the numbers
    // appear as typed, for example "-12".
    const Table rows{
        {"FACTURA", "FV", "000001", "C;1", "DST", "01/03/2024", "08:00:00", "I", "PD", "7"},
        {"FACTURA", "FA", "000002", "di\"jo <b>&", "Peñ", "02/03/2024", "09:30:15", "U", "", ""},
        {"FACTURA", "FV", "000003", "€ 100", "DST", "31/12/2024", "23:59:59", "D", "X", "-12"},
    };

    testsupport::RecordingPresenter presenter;
    testsupport::Site site;
    testsupport::TempDir out;
    Tfprincipalyux* main = nullptr;
    Tfpendientesyux* w = nullptr;
    std::optional<std::pair<QString, int>> answer;
    std::function<bool(QString&, int&)> realDialog;
    std::vector<std::pair<QString, int>> offered;
};

// The last three characters are compared with "csv" without regard to case. "informe.CSV" and even
// "informecsv" keep their names, while "informe.txt" and the two-letter "in" get ".csv" added.
TEST_F(ListExportTest, CsvEntryAppendsTheExtensionOnlyWhenTheLastThreeCharactersDiffer) {
    const struct {
        QString chosen;
        QString written;
    } cases[] = {
        {"informe", "informe.csv"},
        {"informe.CSV", "informe.CSV"},
        {"informe.txt", "informe.txt.csv"},
        {"informecsv", "informecsv"},
        {"in", "in.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        // Each case gets its own folder, for example "informe.CSV" becomes "informe_csv", so
        // exactly one file must appear in it.
        const QString dir = out.file(c.chosen.toLower().replace('.', '_'));
        ASSERT_TRUE(QDir().mkpath(dir));
        Guardar(dir + "/" + c.chosen, 2);
        const QStringList files = QDir(dir).entryList(QDir::Files);
        EXPECT_EQ(files, QStringList{c.written});
        // With no selection only the current cell is written, and without a title line: one row
        // holding just "FACTURA".
        EXPECT_EQ(ParseCsv(ReadBytes(dir + "/" + c.written)), (Table{rows[0].mid(0, 1)}))
            << "nothing selected: the current cell alone";
    }
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

// Filter entries 1 to 5 map to txt, csv, htm, rtf and xls. The workbook reader strips the "#" so
// that numbers compare as the grid shows them.
TEST_F(ListExportTest, EveryKindWritesTheSelectionOnly) {
    const struct {
        int filter;
        const char* ext;
        std::function<Table(const QString&)> read;
    } kinds[] = {
        {1, "txt", [](const QString& p) { return ParseText(ReadBytes(p)); }},
        {2, "csv", [](const QString& p) { return ParseCsv(ReadBytes(p)); }},
        {3, "htm", [](const QString& p) { return ParseHtml(ReadBytes(p)); }},
        {4, "rtf", [](const QString& p) { return ParseRtf(ReadBytes(p)); }},
        {5, "xls",
         [](const QString& p) {
             Table t = ParseXls(p);
             for (QStringList& line : t)
                 for (QString& v : line)
                     v = AsXlsNumber(v);
             return t;
         }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.ext);
        // Only the second and third rows are selected, so every format must hold the titles and
        // just those two rows. The name is given without an extension, so the kind's extension is
        // added.
        w->DBGridEh1->SelectRows(1, 2);
        Guardar(out.file(QStringLiteral("dos")), k.filter);
        EXPECT_EQ(k.read(out.file(QStringLiteral("dos.") + k.ext)), (Table{titles, rows[1], rows[2]}));

        // Selecting all rows must then write the titles and all three rows in each format.
        vcl::App().Guard([&] { w->ppmSelectAllClick(); });
        Guardar(out.file(QStringLiteral("todo")), k.filter);
        EXPECT_EQ(k.read(out.file(QStringLiteral("todo.") + k.ext)), (Table{titles, rows[0], rows[1], rows[2]}));
    }
    // A block of cells: its columns only, in the order shown.
    w->DBGridEh1->horizontalHeader()->moveSection(2, 1); // "Número" before "Pref"
    w->DBGridEh1->SelectBlock(0, 1, 1, 2);
    Guardar(out.file(QStringLiteral("bloque")), 2);
    EXPECT_EQ(ParseCsv(ReadBytes(out.file("bloque.csv"))),
              (Table{{"Número", "Pref"}, {"000001", "FV"}, {"000002", "FA"}}));
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(ListExportTest, DialogOffersTheDefaultNameAndKeepsTheLastChosenEntry) {
    Guardar(out.file("a"), 4);
    answer.reset();
    vcl::App().Guard([&] { w->ppmSaveSelectionClick(); }); // cancelled
    Guardar(out.file("b"), 3);
    Guardar(out.file("c"), 9); // an entry with no export kind writes nothing
    // The first offer is the default name with entry 1. Later offers keep the default name but
    // carry the last accepted entry. A cancel leaves 4 in place, and entry 9 is offered 3 and
    // writes no file, so only two files exist.
    const std::vector<std::pair<QString, int>> expected = {
        {"Pendientesreplica", 1}, {"Pendientesreplica", 4}, {"Pendientesreplica", 4}, {"Pendientesreplica", 3}};
    EXPECT_EQ(offered, expected);
    EXPECT_TRUE(QFileInfo::exists(out.file("a.rtf")));
    EXPECT_TRUE(QFileInfo::exists(out.file("b.htm")));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 2);
}

// --- The save dialog driven as a person drives it ------------------------------------

void Keys(QWidget* target, const QString& text) {
    // Key code 0 with the character as event text makes the line edit insert the character as
    // typed, without any key mapping. sendEvent delivers each event at once.
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
    }
}

// These events carry no text, so only the key code acts: Ctrl+A selects all, and Home or Down move
// through the combo box.
void Key(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
}

// The move comes first so hover state is updated before the press. The release reports that no
// button is still held.
void Click(QWidget* target, const QPoint& at) {
    const QPoint global = target->mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Events keep being processed instead of sleeping, so timers and the pop-up list go on working
// while time passes.
void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

enum class Pick { Keys, Mouse };

// Picks a type (1-based) in the dialog's type box: from the keyboard, or by
// opening the list and clicking the entry.
void PickType(QComboBox* types, int entry, Pick how) {
    // Home goes to the first entry, then entry−1 Down presses follow, so entry 5 takes four
    // presses and ends at index 4.
    if (how == Pick::Keys) {
        Key(types, Qt::Key_Home);
        for (int i = 1; i < entry; ++i)
            Key(types, Qt::Key_Down);
        return;
    }
    Click(types, types->rect().center());
    QAbstractItemView* list = types->view();
    ASSERT_TRUE(list->isVisible()) << "the list of types opens";
    // The list ignores a release that comes right after it opened.
    Wait(QApplication::doubleClickInterval() + 100);
    // Entries are 1-based and model rows 0-based, hence entry−1. Clicking the row chooses it and
    // must close the list.
    Click(list->viewport(), list->visualRect(list->model()->index(entry - 1, 0)).center());
    EXPECT_FALSE(list->isVisible());
}

// "informe.txt" typed and then the CSV type picked is still the name that
// the extension rule works on, as when the type is picked first.
TEST_F(ListExportTest, SaveDialogKeepsTheTypedNameWhateverIsDoneFirst) {
    // The real dialog is put back, so the file dialog's own widgets decide the name and type.
    w->ExecuteSaveDialog = realDialog;
    const struct {
        const char* name;
        QString typed;
        int entry;
        Pick how;
        bool nameFirst;
        QString written;
    } cases[] = {
        {"name, then type from the keys", "informe.txt", 2, Pick::Keys, true, "informe.txt.csv"},
        {"name, then type with the mouse", "informe.txt", 2, Pick::Mouse, true, "informe.txt.csv"},
        {"type, then name", "informe.txt", 2, Pick::Keys, false, "informe.txt.csv"},
        {"no extension", "informe", 2, Pick::Mouse, true, "informe.csv"},
        {"its own extension", "informe.CSV", 2, Pick::Keys, true, "informe.CSV"},
        {"the workbook", "informe.rtf", 5, Pick::Mouse, true, "informe.rtf.xls"},
    };
    QFileDialog* dialog = w->SaveDialog1;
    auto* fileName = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    // The rest of the test drives these three children directly, so it stops if any of them is
    // missing.
    ASSERT_TRUE(fileName && types && buttons);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's folder is named by its index in the array, so each case's single written
        // file is checked on its own.
        const QString dir = out.file(QString::number(&c - cases));
        ASSERT_TRUE(QDir().mkpath(dir));
        dialog->setDirectory(dir);
        bool driven = false;
        QTimer poll;
        // The dialog runs modally inside the pop-up handler, so this 20 ms poll is what drives it
        // once it is visible. The flag makes sure it is driven only once per case.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!dialog->isVisible() || driven)
                return;
            driven = true;
            auto typeName = [&] {
                // Ctrl+A selects the offered default name, so the typed text replaces it instead
                // of being appended.
                Key(fileName, Qt::Key_A, Qt::ControlModifier);
                Keys(fileName, c.typed);
            };
            if (c.nameFirst) {
                typeName();
                PickType(types, c.entry, c.how);
            } else {
                PickType(types, c.entry, c.how);
                typeName();
            }
            EXPECT_EQ(fileName->text(), c.typed) << "the name stays as typed";
            EXPECT_EQ(types->currentIndex(), c.entry - 1);
            QPushButton* save = buttons->button(QDialogButtonBox::Save);
            Click(save, save->rect().center());
            // If saving did not close the dialog, rejecting it ends the modal loop so the test
            // fails instead of hanging.
            if (dialog->isVisible())
                dialog->reject();
        });
        poll.start(20);
        vcl::App().Guard([&] { w->ppmSaveSelectionClick(); });
        ASSERT_TRUE(driven);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{c.written});
        // The remembered filter index is 1-based, the same as the entry picked.
        EXPECT_EQ(w->SaveFilterIndex(), c.entry);
    }
    EXPECT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
}

TEST_F(ListExportTest, WithoutFocusOnTheGridNothingIsAskedOrWritten) {
    // With focus moved off the grid, saving neither offers the dialog nor writes anything.
    w->ckfiltro->setFocus();
    Guardar(out.file("x"), 1);
    EXPECT_TRUE(offered.empty());
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ListExportTest, FileThatCannotBeCreatedReachesTheHandlerAndTheWindowStays) {
    // Filter 1 adds ".txt", so the single message shown must name x.txt. The window stays open,
    // none of the missing folders is created, and the error is also logged.
    Guardar(out.file("no/such/folder/x"), 1);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.contains("x.txt")) << presenter.shown[0].text.toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(QFileInfo::exists(out.file("no")));
    // ERRORES.TXT has its line, as for every unhandled error.
    EXPECT_TRUE(vcl::FromAnsi(site.log("ERRORES.TXT")).contains("x.txt"));
}

} // namespace
