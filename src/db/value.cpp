#include "db/value.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <cmath>
#include <limits>

namespace db {

namespace {

const QDate kIscEpoch(1858, 11, 17);

[[noreturn]] void overflow()
{
    throw vcl::EIntOverflow();
}

int64_t pow10(int n)
{
    if (n > 18)
        overflow();
    int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Amounts that leave 64 bits must fail, never wrap into another value and
// sign that would then be written as if it were the real one.
int64_t checkedMul(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        overflow();
    return r;
}

int64_t checkedAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        overflow();
    return r;
}

// Divides rounding half away from zero, as money is rounded.
int64_t divRound(int64_t v, int64_t d)
{
    int64_t q = v / d;
    int64_t r = v % d;
    if (2 * (r < 0 ? -r : r) >= d)
        q += v < 0 ? -1 : 1;
    return q;
}

[[noreturn]] void notInteger(const QString& text)
{
    throw vcl::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

[[noreturn]] void notFloat(const QString& text)
{
    throw vcl::EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

int64_t parseInt64(const QString& text)
{
    QString t = text.trimmed();
    bool ok = false;
    qlonglong v = t.toLongLong(&ok, 10);
    if (!ok)
        notInteger(text);
    return v;
}

double parseDouble(const QString& text)
{
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok)
        notFloat(text);
    return v;
}

// Decimal text ("-12.345") as a count of 10^-decimals units, rounded.
int64_t parseScaled(const QString& text, int decimals)
{
    QString t = text.trimmed();
    bool neg = false;
    int i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        neg = t[i++] == '-';
    int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool digits = false, dot = false, roundUp = false;
    for (; i < t.size(); ++i) {
        QChar c = t[i];
        if (c == '.' && !dot) {
            dot = true;
        } else if (c.isDigit()) {
            digits = true;
            int d = c.digitValue();
            if (!dot) {
                whole = checkedAdd(checkedMul(whole, 10), d);
            } else if (fracDigits < decimals) {
                frac = frac * 10 + d;
                ++fracDigits;
            } else if (fracDigits == decimals) {
                roundUp = d >= 5;
                ++fracDigits;
            }
        } else {
            notFloat(text);
        }
    }
    if (!digits)
        notFloat(text);
    for (int k = std::min(fracDigits, decimals); k < decimals; ++k)
        frac *= 10;
    int64_t v = checkedAdd(checkedMul(whole, pow10(decimals)), frac + (roundUp ? 1 : 0));
    return neg ? -v : v;
}

} // namespace

int64_t RoundedInt64(double v)
{
    // 2^63 is exact as a double; every finite value below it in magnitude
    // rounds into range.
    if (!std::isfinite(v) || v >= 0x1p63 || v < -0x1p63)
        overflow();
    return int64_t(std::llround(v));
}

int64_t CheckedInStorage(int64_t v, int bytes)
{
    int64_t max = bytes == 2 ? std::numeric_limits<int16_t>::max()
                  : bytes == 4 ? std::numeric_limits<int32_t>::max()
                               : std::numeric_limits<int64_t>::max();
    if (v > max || v < -max - 1)
        overflow();
    return v;
}

Value Value::FromInteger(int64_t v)
{
    Value r;
    r.kind_ = Kind::Integer;
    r.i_ = v;
    return r;
}

Value Value::FromScaled(int64_t v, int scale)
{
    Value r;
    r.kind_ = Kind::Scaled;
    r.i_ = v;
    r.scale_ = scale;
    return r;
}

Value Value::Rescaled(int64_t v, int from, int to)
{
    if (from == to)
        return FromScaled(v, to);
    if (from > to)
        return FromScaled(checkedMul(v, pow10(from - to)), to);
    return FromScaled(divRound(v, pow10(to - from)), to);
}

Value Value::FromDouble(double v)
{
    Value r;
    r.kind_ = Kind::Double;
    r.d_ = v;
    return r;
}

Value Value::FromText(const QByteArray& bytes)
{
    Value r;
    r.kind_ = Kind::Text;
    r.bytes_ = bytes;
    return r;
}

Value Value::FromString(const QString& text)
{
    return FromText(vcl::ToAnsi(text));
}

Value Value::FromBlob(const QByteArray& bytes)
{
    Value r;
    r.kind_ = Kind::Blob;
    r.bytes_ = bytes;
    return r;
}

Value Value::FromBoolean(bool v)
{
    Value r;
    r.kind_ = Kind::Boolean;
    r.i_ = v ? 1 : 0;
    return r;
}

Value Value::FromIscDate(int32_t days)
{
    Value r;
    r.kind_ = Kind::Date;
    r.date_ = days;
    return r;
}

Value Value::FromIscTime(uint32_t ticks)
{
    Value r;
    r.kind_ = Kind::Time;
    r.time_ = ticks;
    return r;
}

Value Value::FromIscTimestamp(int32_t days, uint32_t ticks)
{
    Value r;
    r.kind_ = Kind::Timestamp;
    r.date_ = days;
    r.time_ = ticks;
    return r;
}

Value Value::FromDate(const QDate& d)
{
    if (!d.isValid())
        return {};
    return FromIscDate(int32_t(kIscEpoch.daysTo(d)));
}

Value Value::FromTime(const QTime& t)
{
    if (!t.isValid())
        return {};
    return FromIscTime(uint32_t(t.msecsSinceStartOfDay()) * 10u);
}

Value Value::FromDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return {};
    return FromIscTimestamp(int32_t(kIscEpoch.daysTo(dt.date())),
                            uint32_t(dt.time().msecsSinceStartOfDay()) * 10u);
}

QString Value::toString() const
{
    switch (kind_) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return QString::number(i_);
    case Kind::Scaled: {
        if (scale_ >= 0)
            return QString::number(i_ * pow10(scale_));
        // Exact digits; trailing zeros of the fraction dropped, as a
        // general number format shows them.
        uint64_t a = i_ < 0 ? uint64_t(-(i_ + 1)) + 1 : uint64_t(i_);
        uint64_t p = uint64_t(pow10(-scale_));
        QString whole = QString::number(a / p);
        QString frac = QString::number(a % p).rightJustified(-scale_, '0');
        while (frac.endsWith('0'))
            frac.chop(1);
        QString s = frac.isEmpty() ? whole : whole + '.' + frac;
        return i_ < 0 ? '-' + s : s;
    }
    case Kind::Double:
        return QString::number(d_, 'g', 15);
    case Kind::Text:
    case Kind::Blob:
        return vcl::FromAnsi(bytes_);
    case Kind::Date:
        return vcl::DateToStr(toDate());
    case Kind::Time:
        return vcl::TimeToStr(toTime());
    case Kind::Timestamp:
        // Midnight shows as the date alone, as the class library writes it.
        if (time_ == 0)
            return vcl::DateToStr(toDate());
        return vcl::DateToStr(toDate()) + ' ' + vcl::TimeToStr(toTime());
    case Kind::Boolean:
        return i_ ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};
}

int64_t Value::toInt64() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
    case Kind::Boolean:
        return i_;
    case Kind::Scaled:
        return scale_ >= 0 ? checkedMul(i_, pow10(scale_)) : i_ / pow10(-scale_);
    case Kind::Double:
        return RoundedInt64(d_);
    case Kind::Text:
        return parseInt64(vcl::FromAnsi(bytes_));
    default:
        notInteger(toString());
    }
}

double Value::toDouble() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
    case Kind::Boolean:
        return double(i_);
    case Kind::Scaled:
        return double(i_) * std::pow(10.0, scale_);
    case Kind::Double:
        return d_;
    case Kind::Text:
        return parseDouble(vcl::FromAnsi(bytes_));
    case Kind::Date:
        return date_ - 15018; // days since 1899-12-30, the class library's day zero
    case Kind::Time:
        return time_ / 864000000.0;
    case Kind::Timestamp:
        return (date_ - 15018) + time_ / 864000000.0;
    default:
        notFloat(toString());
    }
}

int64_t Value::toCurrency() const
{
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
    case Kind::Boolean:
        return checkedMul(i_, 10000);
    case Kind::Scaled:
        if (scale_ >= -4)
            return checkedMul(i_, pow10(4 + scale_));
        return divRound(i_, pow10(-4 - scale_));
    case Kind::Double:
        return RoundedInt64(d_ * 10000.0);
    case Kind::Text:
        return parseScaled(vcl::FromAnsi(bytes_), 4);
    default:
        return RoundedInt64(toDouble() * 10000.0);
    }
}

QDate Value::toDate() const
{
    switch (kind_) {
    case Kind::Date:
    case Kind::Timestamp:
        return kIscEpoch.addDays(date_);
    case Kind::Text:
        return QDate::fromString(vcl::FromAnsi(bytes_).trimmed(), vcl::ShortDateFormat());
    default:
        return {};
    }
}

QTime Value::toTime() const
{
    switch (kind_) {
    case Kind::Time:
    case Kind::Timestamp:
        return QTime(0, 0).addMSecs(int(time_ / 10));
    case Kind::Text:
        return QTime::fromString(vcl::FromAnsi(bytes_).trimmed(), vcl::LongTimeFormat());
    default:
        return {};
    }
}

QDateTime Value::toDateTime() const
{
    switch (kind_) {
    case Kind::Date:
        return QDateTime(toDate(), QTime(0, 0));
    case Kind::Time:
        return QDateTime(QDate(1899, 12, 30), toTime());
    case Kind::Timestamp:
        return QDateTime(toDate(), toTime());
    default:
        return {};
    }
}

bool Value::operator==(const Value& o) const
{
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::Null:
        return true;
    case Kind::Integer:
    case Kind::Boolean:
        return i_ == o.i_;
    case Kind::Scaled:
        return i_ == o.i_ && scale_ == o.scale_;
    case Kind::Double:
        return d_ == o.d_;
    case Kind::Text:
    case Kind::Blob:
        return bytes_ == o.bytes_;
    case Kind::Date:
        return date_ == o.date_;
    case Kind::Time:
        return time_ == o.time_;
    case Kind::Timestamp:
        return date_ == o.date_ && time_ == o.time_;
    }
    return false;
}

int Value::compare(const Value& a, const Value& b)
{
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (a.isNull() || b.isNull())
        return sign(a.isNull() ? 0 : 1, b.isNull() ? 0 : 1);
    auto numeric = [](Kind k) {
        return k == Kind::Integer || k == Kind::Scaled || k == Kind::Double || k == Kind::Boolean;
    };
    if (numeric(a.kind_) && numeric(b.kind_)) {
        if (a.kind_ != Kind::Double && b.kind_ != Kind::Double) {
            // Exact: bring both to the finer scale.
            int sa = a.kind_ == Kind::Scaled ? a.scale_ : 0;
            int sb = b.kind_ == Kind::Scaled ? b.scale_ : 0;
            int s = std::min(sa, sb);
            __int128 va = __int128(a.i_) * pow10(sa - s);
            __int128 vb = __int128(b.i_) * pow10(sb - s);
            return sign(va, vb);
        }
        return sign(a.toDouble(), b.toDouble());
    }
    auto temporal = [](Kind k) { return k == Kind::Date || k == Kind::Time || k == Kind::Timestamp; };
    if (temporal(a.kind_) && temporal(b.kind_)) {
        int64_t ta = int64_t(a.kind_ == Kind::Time ? 0 : a.date_) * 864000000LL + (a.kind_ == Kind::Date ? 0 : a.time_);
        int64_t tb = int64_t(b.kind_ == Kind::Time ? 0 : b.date_) * 864000000LL + (b.kind_ == Kind::Date ? 0 : b.time_);
        return sign(ta, tb);
    }
    if ((a.kind_ == Kind::Text || a.kind_ == Kind::Blob) && (b.kind_ == Kind::Text || b.kind_ == Kind::Blob))
        return QString::compare(vcl::FromAnsi(a.bytes_), vcl::FromAnsi(b.bytes_));
    return QString::compare(a.toString(), b.toString());
}

} // namespace db
