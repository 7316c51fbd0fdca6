#include "vcl/sysutils.h"

#include "vcl/exceptions.h"

#include <QApplication>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <time.h>

namespace vcl {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five that the code page leaves
// undefined stay the C1 control character of the same value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int ansiByteOf(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == u)
            return 0x80 + i;
    return -1;
}

} // namespace

QString FromAnsi(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *to++ = QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b));
    }
    return out;
}

QByteArray ToAnsi(const QString& text) {
    // Every statement's text passes here: the bytes are written in place,
    // never one append at a time.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* to = out.data();
    const char16_t* from = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = from[i];
        if (c < 0x80) {
            *to++ = char(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(from[i + 1])) {
            *to++ = '?'; // one character outside the code page
            ++i;
            continue;
        }
        const int b = ansiByteOf(c);
        *to++ = b < 0 ? '?' : char(b);
    }
    out.truncate(to - out.constData());
    return out;
}

QString OnOneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QStringList NotAnsiCharacters(const QString& text) {
    QStringList found;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        QString character(1, QChar(c));
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate())
            character += text.at(++i);
        else if (ansiByteOf(c) >= 0)
            continue;
        if (!found.contains(character))
            found << character;
    }
    return found;
}

QString IntToStr(qint64 value) { return QString::number(value); }

namespace {

// The run time's reading of a whole number: leading blanks, a sign, then
// decimal digits, or hexadecimal after '$', 'x' or '0x'. Hexadecimal takes
// the full 32 bits ($FFFFFFFF is -1); decimal must fit a signed 32-bit value.
std::optional<int32_t> parseInteger(const QString& s) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+'))) {
        negative = s.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && s.at(i) == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i < n && (s.at(i) == QLatin1Char('x') || s.at(i) == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s.at(i) == QLatin1Char('0') &&
               (s.at(i + 1) == QLatin1Char('x') || s.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;
    uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + uint64_t(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex) {
        const auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
        return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
    }
    if (negative) {
        if (value > 0x80000000ull)
            return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(value));
    }
    if (value > 0x7FFFFFFFull)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

int StrToInt(const QString& text) {
    if (const auto v = parseInteger(text))
        return *v;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

QString QuotedStr(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString UpperCase(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

namespace {

std::optional<QString> pinnedDate;
std::optional<QString> pinnedTime;

// Drops the time-zone part ('t' runs) of a time format, with the blanks or
// brackets that only surrounded it, leaving quoted literals alone.
QString withoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out.append(c);
            continue;
        }
        if (quoted || c != QLatin1Char('t')) {
            out.append(c);
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('t'))
            ++i;
        if (out.endsWith(QLatin1Char('(')) && i + 1 < format.size() && format.at(i + 1) == QLatin1Char(')')) {
            out.chop(1);
            ++i;
        }
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        if (out.isEmpty())
            while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char(' '))
                ++i;
    }
    return out.trimmed();
}

} // namespace

QString ShortDateFormat() { return pinnedDate ? *pinnedDate : QLocale::system().dateFormat(QLocale::ShortFormat); }

QString LongTimeFormat() {
    return pinnedTime ? *pinnedTime : withoutTimeZone(QLocale::system().timeFormat(QLocale::LongFormat));
}

void SetFormatSettings(const QString& shortDate, const QString& longTime) {
    pinnedDate = shortDate;
    pinnedTime = longTime;
}

QString DateToStr(const QDate& date) { return QLocale::system().toString(date, ShortDateFormat()); }

QString TimeToStr(const QTime& time) { return QLocale::system().toString(time, LongTimeFormat()); }

QDate Date() { return QDate::currentDate(); }

// The instant with this computer's offset from UTC at that instant: its
// date() and time() are the local ones. Read through the C library, which
// keeps the zone it loaded; Qt's local time looks at the zone's file again on
// every reading, and a transfer reads the clock twice per event.
QDateTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (!localtime_r(&now.tv_sec, &local))
        return QDateTime::currentDateTime();
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second (tm_sec 60) shows as the last second of its minute.
    const QTime time(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1000000));
    return QDateTime(date, time, Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

QString SqlDate(const QDate& date) {
    return QLatin1Char('\'') + date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\'');
}

QString SqlTime(const QTime& time) {
    return QLatin1Char('\'') + time.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\'');
}

namespace {
std::atomic<int> beeps{0};
}

void Beep() {
    ++beeps;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

int BeepCount() { return beeps; }

} // namespace vcl
