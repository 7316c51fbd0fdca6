#pragma once
// Writers of the grid's selection in the five export kinds, and the
// clipboard data built from the same cells. They work on a plain table of
// cells, so they know nothing of grids or datasets.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class QMimeData;

namespace grid {

enum class ExportKind { Text, Csv, Html, Rtf, Xls };

struct ExportCell {
    QString text;
    // Numbers go to a spreadsheet as numbers, everything else as labels.
    bool isNumber = false;
    double number = 0;
};

struct ExportTable {
    QStringList titles; // empty: no title line
    std::vector<std::vector<ExportCell>> rows;
};

// Cells separated by a tab, lines ended by CR LF; Windows-1252.
QByteArray ExportAsText(const ExportTable& t);
// Every value in double quotes with inner quotes doubled, ";" between
// values, lines ended by CR LF; Windows-1252.
QByteArray ExportAsCsv(const ExportTable& t);
// An HTML page holding one table; Windows-1252.
QByteArray ExportAsHtml(const ExportTable& t);
// An RTF document holding one table.
QByteArray ExportAsRtf(const ExportTable& t);
// An Excel 97 workbook (BIFF8 in a compound document) with one worksheet.
// Raises vcl::Exception when the table has more lines than a worksheet holds.
QByteArray ExportAsXls(const ExportTable& t);

QByteArray Export(ExportKind kind, const ExportTable& t);

// Creates the file anew and writes the table; raises vcl::EInOutError when
// the file cannot be created or written.
void WriteExportFile(ExportKind kind, const QString& fileName, const ExportTable& t);

// Clipboard data: plain text in Windows-1252 and in Unicode; CSV as "Csv"
// (Windows-1252) and text/csv (UTF-8); RTF as "Rich Text Format", text/rtf
// and application/rtf.
QMimeData* MakeClipboardData(const ExportTable& t);

} // namespace grid
