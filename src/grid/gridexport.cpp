/*
 * Turns an ExportTable into bytes in five formats and into clipboard data. Text, CSV, HTML and RTF
 * walk the lines through forEachLine, titles first, and escape each value for its format, aiming
 * at Windows-1252. The Excel path has two stages: workbookStream lays out BIFF records and gathers
 * repeated texts into a shared string table that is split across records, then compoundDocument
 * wraps that stream in a compound file with its allocation tables and directory. Export picks a
 * writer by kind, WriteExportFile builds the bytes before opening the file, and MakeClipboardData
 * offers one table under several formats.
 */
#include "grid/gridexport.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <QFile>
#include <QMimeData>
#include <QtEndian>
#include <cstring>

namespace grid {

namespace {

// Lines of the table: the titles first when there are any.
template <class Fn>
void forEachLine(const ExportTable& t, Fn fn) {
    // Title cells arrive with the flag true so HTML and RTF can style them; number cells
    // contribute only their text.
    if (!t.titles.isEmpty())
        fn(t.titles, true);
    for (const auto& row : t.rows) {
        QStringList line;
        line.reserve(qsizetype(row.size()));
        for (const ExportCell& c : row)
            line << c.text;
        fn(line, false);
    }
}

// Characters that Windows-1252 cannot hold, for formats that can name them
// otherwise.
bool fitsAnsi(QChar c) {
    // A character fits only if converting it to the ANSI code page and back returns it unchanged;
    // anything replaced on the way fails.
    const QString s(c);
    return vcl::FromAnsi(vcl::ToAnsi(s)) == s;
}

QString htmlEscape(const QString& s) {
    QString r;
    r.reserve(s.size());
    for (QChar c : s) {
        // LF becomes a line break and CR is dropped, so a CR LF pair gives one <br>.
        switch (c.unicode()) {
        case '&':
            r += QLatin1String("&amp;");
            break;
        case '<':
            r += QLatin1String("&lt;");
            break;
        case '>':
            r += QLatin1String("&gt;");
            break;
        case '"':
            r += QLatin1String("&quot;");
            break;
        case '\n':
            r += QLatin1String("<br>");
            break;
        case '\r':
            break;
        default:
            // Characters outside Windows-1252 become numeric references from their UTF-16 value;
            // for example, U+4E2D gives &#20013;.
            if (c.unicode() < 0x80 || fitsAnsi(c))
                r += c;
            else
                r += QStringLiteral("&#%1;").arg(c.unicode());
        }
    }
    return r;
}

QByteArray rtfEscape(const QString& s) {
    QByteArray r;
    for (QChar c : s) {
        const ushort u = c.unicode();
        // Backslash and braces are RTF syntax, so each is prefixed with a backslash.
        if (u == '\\' || u == '{' || u == '}') {
            r += '\\';
            r += char(u);
        } else if (u == '\n') {
            r += "\\line ";
        } else if (u == '\r') {
        } else if (u == '\t') {
            r += "\\tab ";
        } else if (u >= 0x20 && u < 0x80) {
            r += char(u);
        } else if (fitsAnsi(c)) {
            r +=
                QByteArray("\\'") + QByteArray::number(uchar(vcl::ToAnsi(QString(c)).at(0)), 16).rightJustified(2, '0');
        } else {
            // RTF wants a signed 16-bit number, then a fallback character.
            r += "\\u" + QByteArray::number(int(short(u))) + "?";
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// BIFF8 workbook stream

class Biff {
public:
    // Each record is a 16-bit type and a 16-bit data length, both little-endian, followed by the
    // data; sstRecords keeps its pieces within kMaxRecordData.
    void record(quint16 type, const QByteArray& data) {
        put16(out, type);
        put16(out, quint16(data.size()));
        out += data;
    }
    static void put16(QByteArray& b, quint16 v) {
        char x[2];
        qToLittleEndian(v, x);
        b.append(x, 2);
    }
    static void put32(QByteArray& b, quint32 v) {
        char x[4];
        qToLittleEndian(v, x);
        b.append(x, 4);
    }
    // Copies the double's bits into an integer so they can be put in little-endian order as one
    // 64-bit unit.
    static void putDouble(QByteArray& b, double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char x[8];
        qToLittleEndian(bits, x);
        b.append(x, 8);
    }
    QByteArray out;
};

constexpr int kMaxRecordData = 8224;
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;

QByteArray bof(quint16 kind) {
    QByteArray d;
    Biff::put16(d, 0x0600);
    Biff::put16(d, kind);
    Biff::put16(d, 0x0DBB);
    Biff::put16(d, 0x07CC);
    Biff::put32(d, 0);
    Biff::put32(d, 0x06);
    return d;
}

// Sets the string's flag: if every character is at most 0xFF, each takes one byte, otherwise two.
bool isLatin1(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

// The shared string table, continued over CONTINUE records; a string whose
// characters do not fit the record goes on in the next one after a byte
// that repeats its compression flag.
QList<QByteArray> sstRecords(const QStringList& strings, int total) {
    QList<QByteArray> records;
    QByteArray cur;
    // The first count is every string cell, repeats included; the second is the number of distinct
    // strings.
    Biff::put32(cur, quint32(total));
    Biff::put32(cur, quint32(strings.size()));
    for (const QString& s : strings) {
        const bool wide = !isLatin1(s);
        const int charBytes = wide ? 2 : 1;
        // Starts a new record when the 3-byte string header plus one character would not fit, so a
        // header never ends a record.
        if (cur.size() + 3 + charBytes > kMaxRecordData) {
            records << cur;
            cur.clear();
        }
        Biff::put16(cur, quint16(s.size()));
        cur += char(wide ? 1 : 0);
        QByteArray chars;
        if (wide) {
            for (QChar c : s)
                Biff::put16(chars, c.unicode());
        } else {
            chars = s.toLatin1();
        }
        int pos = 0;
        for (;;) {
            // Room is rounded down to whole characters so a UTF-16 unit is never split. Example: a
            // 5000-character wide string first in the table starts at byte 11, so 8212 bytes go
            // here and the other 1788 follow the flag byte of the next record.
            int room = (kMaxRecordData - int(cur.size())) / charBytes * charBytes;
            const int n = qMin(room, int(chars.size()) - pos);
            cur += chars.mid(pos, n);
            pos += n;
            if (pos >= chars.size())
                break;
            records << cur;
            cur.clear();
            // A continued piece starts with only the flag byte, not the length.
            cur += char(wide ? 1 : 0);
        }
    }
    records << cur;
    return records;
}

// The title line takes one of the worksheet's rows, which a person who
// selected exactly as many rows as a worksheet holds would not guess.
QString tooManyRowsMessage(const ExportTable& t) {
    // With titles, the data limit is one less: 65536 data rows plus titles make 65537 lines and
    // throw, and the message names 65535.
    const int rows = int(t.rows.size());
    if (t.titles.isEmpty())
        return QStringLiteral("Una hoja de Excel admite como máximo %1 filas y la selección tiene %2.")
            .arg(kMaxRows)
            .arg(rows);
    return QStringLiteral("Una hoja de Excel admite como máximo %1 filas, y la fila de títulos es una de ellas: se "
                          "pueden guardar hasta %2 filas de datos y la selección tiene %3.")
        .arg(kMaxRows)
        .arg(kMaxRows - 1)
        .arg(rows);
}

QByteArray workbookStream(const ExportTable& t) {
    // Checked before anything is built, so an oversized table throws with no bytes produced.
    const int lines = int(t.rows.size()) + (t.titles.isEmpty() ? 0 : 1);
    if (lines > kMaxRows)
        throw vcl::Exception(tooManyRowsMessage(t));

    // Cells in sheet order, with their strings gathered into the table.
    struct Cell {
        quint16 row, col;
        bool number;
        double value;
        quint32 sst;
    };
    std::vector<Cell> cells;
    QStringList strings;
    QHash<QString, quint32> index;
    int totalStrings = 0;
    int columns = 0;
    auto addLine = [&](int row, const std::vector<ExportCell>& line) {
        // The widest line, taken before the clamp to kMaxColumns below; cells past column 256 are
        // skipped one by one.
        columns = qMax(columns, int(line.size()));
        for (int col = 0; col < int(line.size()) && col < kMaxColumns; ++col) {
            const ExportCell& c = line[size_t(col)];
            if (c.isNumber) {
                cells.push_back({quint16(row), quint16(col), true, c.number, 0});
                continue;
            }
            // Empty text cells get no record and stay blank in the sheet.
            if (c.text.isEmpty())
                continue;
            // Cut to 32767 characters so the length fits the table's 16-bit count.
            QString text = c.text.left(32767);
            // Equal texts share one slot: cells a, b, a give strings [a, b], indices 0, 1, 0 and
            // totalStrings 3.
            auto it = index.find(text);
            if (it == index.end()) {
                it = index.insert(text, quint32(strings.size()));
                strings << text;
            }
            ++totalStrings;
            cells.push_back({quint16(row), quint16(col), false, 0, *it});
        }
    };
    int row = 0;
    if (!t.titles.isEmpty()) {
        std::vector<ExportCell> titleLine;
        for (const QString& s : t.titles)
            titleLine.push_back({s, false, 0});
        addLine(row++, titleLine);
    }
    for (const auto& line : t.rows)
        addLine(row++, line);
    // Clamped only after every line is seen, so the sheet's size record matches the cells kept.
    columns = qMin(columns, kMaxColumns);

    Biff g;
    g.record(0x0809, bof(0x0005));
    {
        QByteArray d;
        Biff::put16(d, 1200); // UTF-16 code page
        g.record(0x0042, d);
    }
    {
        QByteArray d;
        for (quint16 v : {quint16(0), quint16(0), quint16(0x4000), quint16(0x2000), quint16(0x0038), quint16(0),
                          quint16(0), quint16(1), quint16(0x0258)})
            Biff::put16(d, v);
        g.record(0x003D, d);
    }
    // Font 4 does not exist in BIFF; four fonts fill 0 to 3.
    for (int i = 0; i < 4; ++i) {
        QByteArray d;
        Biff::put16(d, 200);
        Biff::put16(d, 0);
        Biff::put16(d, 0x7FFF);
        Biff::put16(d, 400);
        Biff::put16(d, 0);
        d += char(0);
        d += char(0);
        d += char(0);
        d += char(0);
        const QByteArray name("Arial");
        d += char(name.size());
        d += char(0);
        d += name;
        g.record(0x0031, d);
    }
    // Fifteen style formats, then the one cell format (15) every cell uses.
    const QByteArray styleXf = QByteArray::fromHex("00000000F5FF200000F40000000000000000C020");
    const QByteArray cellXf = QByteArray::fromHex("000000000100200000000000000000000000C020");
    for (int i = 0; i < 15; ++i)
        g.record(0x00E0, styleXf);
    g.record(0x00E0, cellXf);
    g.record(0x0293, QByteArray::fromHex("008000FF"));
    // Offset of the sheet-list record, whose sheet position is known only after the global records
    // are written.
    const qsizetype boundSheetAt = g.out.size();
    {
        QByteArray d;
        Biff::put32(d, 0); // sheet position, filled in below
        d += char(0);
        d += char(0);
        const QByteArray name("Sheet1");
        d += char(name.size());
        d += char(0);
        d += name;
        g.record(0x0085, d);
    }
    const QList<QByteArray> sst = sstRecords(strings, totalStrings);
    // The first piece goes in the table record itself and later pieces in continuation records, in
    // order.
    g.record(0x00FC, sst.first());
    for (qsizetype i = 1; i < sst.size(); ++i)
        g.record(0x003C, sst.at(i));
    g.record(0x000A, {});

    // Taken just before the worksheet's bof record, so it is that record's offset in the stream;
    // the +4 skips the record's type and length to reach the zero placeholder.
    const quint32 sheetAt = quint32(g.out.size());
    qToLittleEndian(sheetAt, g.out.data() + boundSheetAt + 4);

    g.record(0x0809, bof(0x0010));
    {
        QByteArray d;
        Biff::put32(d, 0);
        // The row count is lines and the column count is the clamped columns.
        Biff::put32(d, quint32(lines));
        Biff::put16(d, 0);
        Biff::put16(d, quint16(columns));
        Biff::put16(d, 0);
        g.record(0x0200, d);
    }
    {
        QByteArray d;
        Biff::put16(d, 0x06B6);
        Biff::put16(d, 0);
        Biff::put16(d, 0);
        Biff::put32(d, 0x40);
        Biff::put16(d, 0);
        Biff::put16(d, 0);
        Biff::put32(d, 0);
        g.record(0x023E, d);
    }
    for (const Cell& c : cells) {
        QByteArray d;
        Biff::put16(d, c.row);
        Biff::put16(d, c.col);
        // Index 15 is the one cell format written after the fifteen style formats.
        Biff::put16(d, 15);
        if (c.number) {
            Biff::putDouble(d, c.value);
            g.record(0x0203, d);
        } else {
            Biff::put32(d, c.sst);
            g.record(0x00FD, d);
        }
    }
    g.record(0x000A, {});
    return g.out;
}

// ---------------------------------------------------------------------------
// Compound document (version 3, 512-byte sectors) holding one stream,
// "Workbook". Streams under 4096 bytes live in the mini stream, as readers
// expect.

constexpr quint32 kFree = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFatSector = 0xFFFFFFFD;
constexpr quint32 kDifatSector = 0xFFFFFFFC;
constexpr int kSector = 512;
constexpr int kMiniSector = 64;
constexpr int kMiniCutoff = 4096;

int sectorsFor(qsizetype bytes, int unit) { return int((bytes + unit - 1) / unit); }

QByteArray dirEntry(const QString& name, quint8 type, quint32 child, quint32 start, quint32 size) {
    QByteArray e(128, '\0');
    if (!name.isEmpty()) {
        for (int i = 0; i < name.size(); ++i)
            qToLittleEndian(quint16(name.at(i).unicode()), e.data() + 2 * i);
        qToLittleEndian(quint16(2 * (name.size() + 1)), e.data() + 64);
    }
    e[66] = char(type);
    e[67] = char(1); // black
    qToLittleEndian(kFree, e.data() + 68);
    qToLittleEndian(kFree, e.data() + 72);
    qToLittleEndian(child, e.data() + 76);
    qToLittleEndian(start, e.data() + 116);
    qToLittleEndian(size, e.data() + 120);
    return e;
}

QByteArray compoundDocument(const QByteArray& stream) {
    // Streams under 4096 bytes go into 64-byte mini sectors inside the root's mini stream, which
    // needs a mini FAT; larger ones take 512-byte sectors directly.
    const bool mini = stream.size() < kMiniCutoff;
    const int wbSectors = mini ? 0 : sectorsFor(stream.size(), kSector);
    const int miniSectors = mini ? sectorsFor(stream.size(), kMiniSector) : 0;
    const int miniStreamSectors = mini ? sectorsFor(qsizetype(miniSectors) * kMiniSector, kSector) : 0;
    const int miniFatSectors = mini ? sectorsFor(qsizetype(miniSectors) * 4, kSector) : 0;
    const int dirSectors = 1;
    const int others = wbSectors + miniStreamSectors + miniFatSectors + dirSectors;
    int fatSectors = 1, difatSectors = 0;
    // The FAT must also map its own sectors and any DIFAT sectors, so it grows until its 128
    // entries per sector cover them all; past 109 FAT sectors, DIFAT sectors of 127 entries each
    // are added. Example: a 10000-byte stream needs 20 sectors plus the directory, 21 others, and
    // one FAT sector covers 22.
    for (;;) {
        difatSectors = fatSectors > 109 ? sectorsFor(fatSectors - 109, 127) : 0;
        if (qsizetype(fatSectors) * 128 >= others + fatSectors + difatSectors)
            break;
        ++fatSectors;
    }

    // Sector numbers, in file order.
    const quint32 wbStart = 0;
    // For a 1000-byte stream: 16 mini sectors fill 2 sectors of mini stream (0 and 1), then the
    // mini FAT (2), the directory (3) and the FAT (4), 5 sectors in all.
    const quint32 miniStreamStart = quint32(wbSectors);
    const quint32 miniFatStart = miniStreamStart + quint32(miniStreamSectors);
    const quint32 dirStart = miniFatStart + quint32(miniFatSectors);
    const quint32 fatStart = dirStart + quint32(dirSectors);
    const quint32 difatStart = fatStart + quint32(fatSectors);
    const quint32 total = difatStart + quint32(difatSectors);

    std::vector<quint32> fat(size_t(fatSectors) * 128, kFree);
    // Links count consecutive sectors from start and marks the last one end-of-chain; a count of
    // zero writes nothing.
    auto chain = [&](quint32 start, int count) {
        for (int i = 0; i < count; ++i)
            fat[start + quint32(i)] = i + 1 < count ? start + quint32(i) + 1 : kEndOfChain;
    };
    chain(wbStart, wbSectors);
    chain(miniStreamStart, miniStreamSectors);
    chain(miniFatStart, miniFatSectors);
    chain(dirStart, dirSectors);
    for (int i = 0; i < fatSectors; ++i)
        fat[fatStart + quint32(i)] = kFatSector;
    for (int i = 0; i < difatSectors; ++i)
        fat[difatStart + quint32(i)] = kDifatSector;

    // The header fills the first 512 bytes, so sector n starts at byte (n + 1) * 512; that is why
    // pad aligns to 512 and the reserve adds one sector.
    QByteArray header(kSector, '\0');
    const uchar signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, 8);
    qToLittleEndian(quint16(0x003E), header.data() + 24);
    qToLittleEndian(quint16(0x0003), header.data() + 26);
    qToLittleEndian(quint16(0xFFFE), header.data() + 28);
    qToLittleEndian(quint16(9), header.data() + 30);
    qToLittleEndian(quint16(6), header.data() + 32);
    qToLittleEndian(quint32(fatSectors), header.data() + 44);
    qToLittleEndian(dirStart, header.data() + 48);
    qToLittleEndian(quint32(kMiniCutoff), header.data() + 56);
    // A missing mini FAT or DIFAT is marked end-of-chain, with a count of zero.
    qToLittleEndian(miniFatSectors ? miniFatStart : kEndOfChain, header.data() + 60);
    qToLittleEndian(quint32(miniFatSectors), header.data() + 64);
    qToLittleEndian(difatSectors ? difatStart : kEndOfChain, header.data() + 68);
    qToLittleEndian(quint32(difatSectors), header.data() + 72);
    // The header lists up to 109 FAT sectors; the DIFAT sectors written last list the rest.
    for (int i = 0; i < 109; ++i)
        qToLittleEndian(i < fatSectors ? fatStart + quint32(i) : kFree, header.data() + 76 + 4 * i);

    QByteArray out = header;
    out.reserve(qsizetype(total + 1) * kSector);
    auto pad = [&] {
        const qsizetype rest = out.size() % kSector;
        if (rest)
            out.append(kSector - rest, '\0');
    };
    if (!mini) {
        out += stream;
        pad();
    } else {
        out += stream;
        // Padded to whole mini sectors first, matching the mini stream size given in the root
        // entry.
        const qsizetype miniRest = stream.size() % kMiniSector;
        if (miniRest)
            out.append(kMiniSector - miniRest, '\0');
        pad();
        QByteArray miniFat;
        // One chain through every mini sector, then free entries to the end of the sector.
        for (int i = 0; i < miniSectors; ++i)
            Biff::put32(miniFat, i + 1 < miniSectors ? quint32(i + 1) : kEndOfChain);
        out += miniFat;
        while (out.size() % kSector)
            Biff::put32(out, kFree);
    }
    QByteArray dir;
    // The root's child 1 is the Workbook entry; in mini mode the root holds the mini stream's
    // start and size.
    dir += dirEntry(QStringLiteral("Root Entry"), 5, 1, mini ? miniStreamStart : kEndOfChain,
                    mini ? quint32(miniSectors * kMiniSector) : 0);
    // In mini mode the start counts mini sectors, so 0 is the first one in the mini stream.
    dir += dirEntry(QStringLiteral("Workbook"), 2, kFree, mini ? 0 : wbStart, quint32(stream.size()));
    // Two empty entries make four 128-byte entries, exactly the one directory sector counted
    // above.
    dir += dirEntry({}, 0, kFree, 0, 0);
    dir += dirEntry({}, 0, kFree, 0, 0);
    out += dir;
    for (quint32 v : fat)
        Biff::put32(out, v);
    for (int d = 0; d < difatSectors; ++d) {
        for (int i = 0; i < 127; ++i) {
            const int fatIndex = 109 + d * 127 + i;
            Biff::put32(out, fatIndex < fatSectors ? fatStart + quint32(fatIndex) : kFree);
        }
        // The last word of each DIFAT sector links to the next one or ends the chain.
        Biff::put32(out, d + 1 < difatSectors ? difatStart + quint32(d) + 1 : kEndOfChain);
    }
    return out;
}

} // namespace

QByteArray ExportAsText(const ExportTable& t) {
    QString out;
    forEachLine(t, [&](const QStringList& line, bool) {
        out += line.join(QLatin1Char('\t'));
        out += QLatin1String("\r\n");
    });
    return vcl::ToAnsi(out);
}

namespace {

// Shared by the CSV file and both CSV clipboard formats. Example: He said "hi" becomes "He said
// ""hi""", and values are joined by ';'.
QString csvText(const ExportTable& t) {
    QString out;
    forEachLine(t, [&](const QStringList& line, bool) {
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (i)
                out += QLatin1Char(';');
            QString v = line.at(i);
            v.replace(QLatin1String("\""), QLatin1String("\"\""));
            out += QLatin1Char('"') + v + QLatin1Char('"');
        }
        out += QLatin1String("\r\n");
    });
    return out;
}

} // namespace

QByteArray ExportAsCsv(const ExportTable& t) { return vcl::ToAnsi(csvText(t)); }

QByteArray ExportAsHtml(const ExportTable& t) {
    // The declared charset matches the ToAnsi call at the end; characters it cannot hold are
    // already numeric references.
    QString out = QStringLiteral(
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n"
        "</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n");
    forEachLine(t, [&](const QStringList& line, bool title) {
        out += QLatin1String("<tr>");
        const QLatin1String open(title ? "<th>" : "<td>"), close(title ? "</th>" : "</td>");
        for (const QString& v : line)
            out += open + htmlEscape(v) + close;
        out += QLatin1String("</tr>\r\n");
    });
    out += QLatin1String("</table>\r\n</body>\r\n</html>\r\n");
    return vcl::ToAnsi(out);
}

QByteArray ExportAsRtf(const ExportTable& t) {
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\f0\\fs20\r\n";
    forEachLine(t, [&](const QStringList& line, bool title) {
        // The row definition is written again for each line because lines may differ in length;
        // with three cells the right edges fall at 1800, 3600 and 5400.
        out += "\\trowd\\trgaph108";
        for (qsizetype i = 0; i < line.size(); ++i)
            out += "\\cellx" + QByteArray::number(int((i + 1) * 1800));
        out += "\r\n";
        for (const QString& v : line) {
            out += "\\pard\\intbl ";
            if (title)
                out += "\\b " + rtfEscape(v) + "\\b0";
            else
                out += rtfEscape(v);
            out += "\\cell\r\n";
        }
        out += "\\row\r\n";
    });
    out += "\\pard\r\n}\r\n";
    return out;
}

// workbookStream throws for too many lines before any container is built.
QByteArray ExportAsXls(const ExportTable& t) { return compoundDocument(workbookStream(t)); }

QByteArray Export(ExportKind kind, const ExportTable& t) {
    switch (kind) {
    case ExportKind::Text:
        return ExportAsText(t);
    case ExportKind::Csv:
        return ExportAsCsv(t);
    case ExportKind::Html:
        return ExportAsHtml(t);
    case ExportKind::Rtf:
        return ExportAsRtf(t);
    case ExportKind::Xls:
        return ExportAsXls(t);
    }
    // Reached only for a value outside the enum, which gives empty bytes.
    return {};
}

void WriteExportFile(ExportKind kind, const QString& fileName, const ExportTable& t) {
    // Built before the file is touched: a table that cannot be written
    // leaves an existing file as it was.
    const QByteArray bytes = Export(kind, t);
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw vcl::EInOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw vcl::EInOutError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}

// Created without a parent, so the caller takes ownership.
QMimeData* MakeClipboardData(const ExportTable& t) {
    auto* m = new QMimeData;
    QString unicode;
    forEachLine(t, [&](const QStringList& line, bool) {
        unicode += line.join(QLatin1Char('\t'));
        unicode += QLatin1String("\r\n");
    });
    m->setText(unicode);
    m->setData(QStringLiteral("text/plain;charset=windows-1252"), vcl::ToAnsi(unicode));
    // Windows programs ask for "Csv" and "Rich Text Format"; Linux programs
    // ask for the MIME types, and read text/csv as UTF-8.
    const QString csv = csvText(t);
    m->setData(QStringLiteral("Csv"), vcl::ToAnsi(csv));
    m->setData(QStringLiteral("text/csv"), csv.toUtf8());
    // One RTF body is offered under all three names.
    const QByteArray rtf = ExportAsRtf(t);
    for (const char* format : {"Rich Text Format", "text/rtf", "application/rtf"})
        m->setData(QString::fromLatin1(format), rtf);
    return m;
}

} // namespace grid
