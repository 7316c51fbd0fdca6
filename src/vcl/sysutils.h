#pragma once
// String, number, date and text-encoding helpers of the class library
// stand-in.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

namespace vcl {

// 8-bit text is Windows-1252. Both directions are lossless for every byte
// 1..255: the five bytes that Windows-1252 leaves undefined map to the C1
// control characters of the same value, as Windows itself maps them.
QString FromAnsi(const QByteArray& bytes);
// Characters that Windows-1252 cannot hold become '?'.
QByteArray ToAnsi(const QString& text);
// The characters of the text that Windows-1252 cannot hold, each once, in
// the order in which they first appear; empty when it holds them all.
QStringList NotAnsiCharacters(const QString& text);
// The text with each line end in it (CR LF, a lone CR or LF) as one space.
QString OnOneLine(QString text);

QString IntToStr(qint64 value);
// Whole number as the class library reads it: optional blanks before, an
// optional sign, decimal digits or '$'/'0x' hexadecimal, within 32 bits.
// Anything else raises EConvertError "'%s' is not a valid integer value".
int StrToInt(const QString& text);
// Single quotes around the text, each inner single quote doubled.
QString QuotedStr(const QString& text);
// Only the letters a to z change.
QString UpperCase(const QString& text);

// The workstation's formats, taken from the system locale (never with a
// time zone). Tests may pin them.
QString ShortDateFormat();
QString LongTimeFormat();
void SetFormatSettings(const QString& shortDate, const QString& longTime);
QString DateToStr(const QDate& date);
QString TimeToStr(const QTime& time);
QDate Date();    // today, local
QDateTime Now(); // local date and time of day, read at once
// Literals for SQL text: 'YYYY-MM-DD' and 'HH:MM:SS', quotes included.
QString SqlDate(const QDate& date);
QString SqlTime(const QTime& time);

// The system's default beep. Counted, so tests can see it.
void Beep();
int BeepCount();

} // namespace vcl
