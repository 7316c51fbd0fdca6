/*
 * Holds one column value in a sixteen-byte cell: a kind tag, a scale, a length byte and thirteen
 * data bytes that hold a number, a date and time pair, or up to thirteen bytes of text. Longer
 * texts and blobs go into one malloc'd block with a reference count; copies share it and the last
 * release frees it. The From* factories fill a fresh cell, and the raw accessors read it back only
 * for their own kinds, giving zero or empty otherwise. The conversions build on those accessors
 * and raise EIntOverflow or EConvertError rather than wrap. compare orders mixed kinds that
 * operator== keeps apart.
 */
#include "db/value.h"

#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace db {

// kind_, scale_ and length_ take one byte each and data_ thirteen, so the cell has no padding;
// widening any field stops the build here.
static_assert(sizeof(Value) == 16, "a cell of the row store takes sixteen bytes");

// Header at the start of the malloc'd block, with the bytes right behind it; refs counts the
// Values holding the pointer.
struct Value::Shared {
    std::atomic<int> refs;
    qsizetype size;
    // this + 1 is the first byte past the header, which is where setBytes copied the text into a
    // block of sizeof(Shared) + size bytes.
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

template <typename T>
T Value::load() const {
    // data_ sits at offset 3 with no alignment, so numbers and the pointer go through memcpy,
    // never through a cast.
    T v;
    std::memcpy(&v, data_, sizeof v);
    return v;
}

template <typename T>
void Value::store(T v) {
    std::memcpy(data_, &v, sizeof v);
}

// In-place lengths are at most 13, so 0xFF can only mean a heap pointer.
Value::Shared* Value::shared() const { return length_ == kOnHeap ? load<Shared*>() : nullptr; }

// Only the factories call this, on a fresh value; any block the value already held is not
// released.
void Value::setBytes(const char* data, qsizetype size) {
    // Thirteen bytes stay in place with length_ 13; fourteen go to the heap.
    if (size <= kInPlace) {
        length_ = uint8_t(size);
        if (size > 0)
            std::memcpy(data_, data, size_t(size));
        return;
    }
    void* block = std::malloc(sizeof(Shared) + size_t(size));
    if (!block)
        throw std::bad_alloc();
    // The count starts at 1 for this value. Placement new matches release, which destroys the
    // header and frees the block with free.
    auto* sh = new (block) Shared{{1}, size};
    std::memcpy(sh->bytes(), data, size_t(size));
    length_ = kOnHeap;
    store(sh);
}

void Value::release() {
    if (Shared* sh = shared()) {
        // Only the holder whose decrement takes the count from 1 to 0 frees the block; acq_rel
        // makes the other holders' reads happen before that free.
        if (sh->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            sh->~Shared();
            std::free(sh);
        }
    }
    // Leaving the value Null with length 0 means a second release, or the destructor after a move,
    // never touches the block again.
    kind_ = Kind::Null;
    length_ = 0;
}

// A copy shares the block: the pointer bytes are copied and the count raised. Relaxed is enough
// because o already holds a reference.
Value::Value(const Value& o) : kind_(o.kind_), scale_(o.scale_), length_(o.length_) {
    std::memcpy(data_, o.data_, sizeof data_);
    if (Shared* sh = shared())
        sh->refs.fetch_add(1, std::memory_order_relaxed);
}

Value::Value(Value&& o) noexcept : kind_(o.kind_), scale_(o.scale_), length_(o.length_) {
    std::memcpy(data_, o.data_, sizeof data_);
    // The moved-from value no longer points at the block, so its destructor frees nothing.
    o.kind_ = Kind::Null;
    o.length_ = 0;
}

Value& Value::operator=(const Value& o) {
    if (this != &o) {
        // The copy takes its reference before the move releases this value's old one.
        Value copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        release();
        kind_ = o.kind_;
        scale_ = o.scale_;
        length_ = o.length_;
        std::memcpy(data_, o.data_, sizeof data_);
        o.kind_ = Kind::Null;
        o.length_ = 0;
    }
    return *this;
}

Value::~Value() { release(); }

int64_t Value::integer() const {
    // A Boolean is stored as 0 or 1; a Scaled value comes back unscaled.
    return kind_ == Kind::Integer || kind_ == Kind::Scaled || kind_ == Kind::Boolean ? load<int64_t>() : 0;
}

double Value::dbl() const { return kind_ == Kind::Double ? load<double>() : 0.0; }

QByteArrayView Value::bytesView() const {
    if (kind_ != Kind::Text && kind_ != Kind::Blob)
        return {};
    if (Shared* sh = shared())
        return QByteArrayView(sh->bytes(), sh->size);
    // In place, the bytes are the first length_ bytes of data_.
    return QByteArrayView(reinterpret_cast<const char*>(data_), length_);
}

int32_t Value::iscDate() const { return kind_ == Kind::Date || kind_ == Kind::Timestamp ? load<int32_t>() : 0; }

uint32_t Value::iscTime() const {
    if (kind_ != Kind::Time && kind_ != Kind::Timestamp)
        return 0;
    uint32_t t;
    // A time always lies at offset 4, behind the date's four bytes, in Time and Timestamp alike.
    std::memcpy(&t, data_ + 4, sizeof t);
    return t;
}

namespace {

// Day 0 of the server's date count.
const QDate kIscEpoch(1858, 11, 17);

[[noreturn]] void overflow() { throw vcl::EIntOverflow(); }

int64_t pow10(int n) {
    // 10^18 is the largest power of ten that fits int64_t.
    if (n > 18)
        overflow();
    int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Amounts that leave 64 bits must fail, never wrap into another value and
// sign that would then be written as if it were the real one.
int64_t checkedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        overflow();
    return r;
}

int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        overflow();
    return r;
}

// Divides rounding half away from zero, as money is rounded.
int64_t divRound(int64_t v, int64_t d) {
    int64_t q = v / d;
    int64_t r = v % d;
    // Example: -25 / 10 gives q -2 and r -5; 2·5 ≥ 10, so q becomes -3. For 24, 2·4 < 10 keeps 2.
    // Because |r| < d ≤ 10^18, 2·|r| cannot overflow.
    if (2 * (r < 0 ? -r : r) >= d)
        q += v < 0 ? -1 : 1;
    return q;
}

[[noreturn]] void notInteger(const QString& text) {
    throw vcl::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

[[noreturn]] void notFloat(const QString& text) {
    throw vcl::EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

int64_t parseInt64(const QString& text) {
    QString t = text.trimmed();
    bool ok = false;
    // Base 10, so a leading zero is not read as octal.
    qlonglong v = t.toLongLong(&ok, 10);
    if (!ok)
        notInteger(text);
    return v;
}

double parseDouble(const QString& text) {
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok)
        notFloat(text);
    return v;
}

// Decimal text ("-12.345") as a count of 10^-decimals units, rounded.
int64_t parseScaled(const QString& text, int decimals) {
    QString t = text.trimmed();
    bool neg = false;
    int i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        neg = t[i++] == '-';
    int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool digits = false, dot = false, roundUp = false;
    // Example "-12.345" at 2 decimals: whole 12, frac 34, and the third digit 5 sets roundUp,
    // giving 1200 + 34 + 1 = 1235, then -1235.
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
    // A sign or a dot with no digits, or empty text, is not a number.
    if (!digits)
        notFloat(text);
    // Short fractions are padded: "1.5" at 4 decimals gives frac 5, then 5000.
    for (int k = std::min(fracDigits, decimals); k < decimals; ++k)
        frac *= 10;
    // The rounding unit can carry into the whole part: "0.99995" at 4 gives 9999 + 1 = 10000.
    int64_t v = checkedAdd(checkedMul(whole, pow10(decimals)), frac + (roundUp ? 1 : 0));
    return neg ? -v : v;
}

// A text's characters, read from its bytes where they lie.
QString ansi(const Value& v) {
    const QByteArrayView b = v.bytesView();
    // fromRawData does not copy; the bytes are converted while the view into this value is still
    // valid.
    return vcl::FromAnsi(QByteArray::fromRawData(b.data(), b.size()));
}

} // namespace

int64_t RoundedInt64(double v) {
    // 2^63 is exact as a double; every finite value below it in magnitude
    // rounds into range.
    if (!std::isfinite(v) || v >= 0x1p63 || v < -0x1p63)
        overflow();
    // llround rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
    return int64_t(std::llround(v));
}

int64_t CheckedInStorage(int64_t v, int bytes) {
    // For 2 bytes the range is -32768..32767, so 40000 raises EIntOverflow.
    int64_t max = bytes == 2   ? std::numeric_limits<int16_t>::max()
                  : bytes == 4 ? std::numeric_limits<int32_t>::max()
                               : std::numeric_limits<int64_t>::max();
    if (v > max || v < -max - 1)
        overflow();
    return v;
}

Value Value::FromInteger(int64_t v) {
    Value r;
    r.kind_ = Kind::Integer;
    r.store<int64_t>(v);
    return r;
}

Value Value::FromScaled(int64_t v, int scale) {
    Value r;
    r.kind_ = Kind::Scaled;
    r.store<int64_t>(v);
    // Stored in one signed byte.
    r.scale_ = int8_t(scale);
    return r;
}

Value Value::Rescaled(int64_t v, int from, int to) {
    if (from == to)
        return FromScaled(v, to);
    // from -2 to -4: 123 (1.23) becomes 123·100 = 12300. From -4 to -2, 12345 becomes
    // divRound(12345, 100) = 123.
    if (from > to)
        return FromScaled(checkedMul(v, pow10(from - to)), to);
    return FromScaled(divRound(v, pow10(to - from)), to);
}

Value Value::FromDouble(double v) {
    Value r;
    r.kind_ = Kind::Double;
    r.store<double>(v);
    return r;
}

Value Value::FromText(const QByteArray& bytes) { return FromText(bytes.constData(), bytes.size()); }

Value Value::FromText(const char* data, qsizetype size) {
    Value r;
    r.kind_ = Kind::Text;
    r.setBytes(data, size);
    return r;
}

Value Value::FromString(const QString& text) { return FromText(vcl::ToAnsi(text)); }

Value Value::FromBlob(const QByteArray& bytes) {
    Value r;
    r.kind_ = Kind::Blob;
    r.setBytes(bytes.constData(), bytes.size());
    return r;
}

Value Value::FromBoolean(bool v) {
    Value r;
    r.kind_ = Kind::Boolean;
    r.store<int64_t>(v ? 1 : 0);
    return r;
}

Value Value::FromIscDate(int32_t days) {
    Value r;
    r.kind_ = Kind::Date;
    r.store<int32_t>(days);
    return r;
}

Value Value::FromIscTime(uint32_t ticks) {
    Value r;
    r.kind_ = Kind::Time;
    std::memcpy(r.data_ + 4, &ticks, sizeof ticks);
    return r;
}

Value Value::FromIscTimestamp(int32_t days, uint32_t ticks) {
    Value r;
    r.kind_ = Kind::Timestamp;
    r.store<int32_t>(days);
    std::memcpy(r.data_ + 4, &ticks, sizeof ticks);
    return r;
}

Value Value::FromDate(const QDate& d) {
    if (!d.isValid())
        return {};
    // 1858-11-18 gives day 1.
    return FromIscDate(int32_t(kIscEpoch.daysTo(d)));
}

Value Value::FromTime(const QTime& t) {
    if (!t.isValid())
        return {};
    // Milliseconds times ten are server ticks; the last of a day, 86399999·10, fits in 32 bits.
    return FromIscTime(uint32_t(t.msecsSinceStartOfDay()) * 10u);
}

Value Value::FromDateTime(const QDateTime& dt) {
    if (!dt.isValid())
        return {};
    return FromIscTimestamp(int32_t(kIscEpoch.daysTo(dt.date())), uint32_t(dt.time().msecsSinceStartOfDay()) * 10u);
}

QString Value::toString() const {
    switch (kind_) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return QString::number(integer());
    case Kind::Scaled: {
        if (scale_ >= 0)
            return QString::number(integer() * pow10(scale_));
        // Exact digits; trailing zeros of the fraction dropped, as a
        // general number format shows them.
        uint64_t a = integer() < 0 ? uint64_t(-(integer() + 1)) + 1 : uint64_t(integer());
        uint64_t p = uint64_t(pow10(-scale_));
        QString whole = QString::number(a / p);
        QString frac = QString::number(a % p).rightJustified(-scale_, '0');
        while (frac.endsWith('0'))
            frac.chop(1);
        QString s = frac.isEmpty() ? whole : whole + '.' + frac;
        return integer() < 0 ? '-' + s : s;
    }
    case Kind::Double:
        // Fifteen significant digits.
        return QString::number(dbl(), 'g', 15);
    case Kind::Text:
    case Kind::Blob:
        return ansi(*this);
    case Kind::Date:
        return vcl::DateToStr(toDate());
    case Kind::Time:
        return vcl::TimeToStr(toTime());
    case Kind::Timestamp:
        // Midnight shows as the date alone, as the class library writes it.
        if (iscTime() == 0)
            return vcl::DateToStr(toDate());
        return vcl::DateToStr(toDate()) + ' ' + vcl::TimeToStr(toTime());
    case Kind::Boolean:
        return integer() ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};
}

int64_t Value::toInt64() const {
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
    case Kind::Boolean:
        return integer();
    case Kind::Scaled:
        // A negative scale truncates toward zero: 1299 at -2 gives 12. toCurrency rounds instead.
        return scale_ >= 0 ? checkedMul(integer(), pow10(scale_)) : integer() / pow10(-scale_);
    case Kind::Double:
        return RoundedInt64(dbl());
    case Kind::Text:
        return parseInt64(ansi(*this));
    default:
        // Dates, times and blobs raise EConvertError.
        notInteger(toString());
    }
}

double Value::toDouble() const {
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
    case Kind::Boolean:
        return double(integer());
    case Kind::Scaled:
        return double(integer()) * std::pow(10.0, scale_);
    case Kind::Double:
        return dbl();
    case Kind::Text:
        return parseDouble(ansi(*this));
    case Kind::Date:
        return iscDate() - 15018; // days since 1899-12-30, the class library's day zero
    case Kind::Time:
        // 864000000 ticks make a day: 86400 s × 10000.
        return iscTime() / 864000000.0;
    case Kind::Timestamp:
        return (iscDate() - 15018) + iscTime() / 864000000.0;
    default:
        notFloat(toString());
    }
}

int64_t Value::toCurrency() const {
    switch (kind_) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
    case Kind::Boolean:
        return checkedMul(integer(), 10000);
    case Kind::Scaled:
        // 1234 at -2 (12.34) gives 123400. At -6, 1234567 gives divRound(1234567, 100) = 12346.
        if (scale_ >= -4)
            return checkedMul(integer(), pow10(4 + scale_));
        return divRound(integer(), pow10(-4 - scale_));
    case Kind::Double:
        return RoundedInt64(dbl() * 10000.0);
    case Kind::Text:
        return parseScaled(ansi(*this), 4);
    default:
        return RoundedInt64(toDouble() * 10000.0);
    }
}

QDate Value::toDate() const {
    switch (kind_) {
    case Kind::Date:
    case Kind::Timestamp:
        return kIscEpoch.addDays(iscDate());
    case Kind::Text:
        // Text that does not match ShortDateFormat gives an invalid QDate.
        return QDate::fromString(ansi(*this).trimmed(), vcl::ShortDateFormat());
    default:
        return {};
    }
}

QTime Value::toTime() const {
    switch (kind_) {
    case Kind::Time:
    case Kind::Timestamp:
        // Dividing by ten drops the tenth of a millisecond.
        return QTime(0, 0).addMSecs(int(iscTime() / 10));
    case Kind::Text:
        return QTime::fromString(ansi(*this).trimmed(), vcl::LongTimeFormat());
    default:
        return {};
    }
}

QDateTime Value::toDateTime() const {
    switch (kind_) {
    case Kind::Date:
        return QDateTime(toDate(), QTime(0, 0));
    case Kind::Time:
        // A time alone is put on the class library's day zero.
        return QDateTime(QDate(1899, 12, 30), toTime());
    case Kind::Timestamp:
        return QDateTime(toDate(), toTime());
    default:
        return {};
    }
}

bool Value::operator==(const Value& o) const {
    // Kinds must match: Integer 1 and Scaled 100 at -2 differ here, though compare ranks them
    // equal.
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::Null:
        return true;
    case Kind::Integer:
    case Kind::Boolean:
        return integer() == o.integer();
    case Kind::Scaled:
        return integer() == o.integer() && scale_ == o.scale_;
    case Kind::Double:
        return dbl() == o.dbl();
    case Kind::Text:
    case Kind::Blob:
        return bytesView() == o.bytesView();
    case Kind::Date:
        return iscDate() == o.iscDate();
    case Kind::Time:
        return iscTime() == o.iscTime();
    case Kind::Timestamp:
        return iscDate() == o.iscDate() && iscTime() == o.iscTime();
    }
    return false;
}

int Value::compare(const Value& a, const Value& b) {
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
            __int128 va = __int128(a.integer()) * pow10(sa - s);
            __int128 vb = __int128(b.integer()) * pow10(sb - s);
            return sign(va, vb);
        }
        return sign(a.toDouble(), b.toDouble());
    }
    auto temporal = [](Kind k) { return k == Kind::Date || k == Kind::Time || k == Kind::Timestamp; };
    if (temporal(a.kind_) && temporal(b.kind_)) {
        // Days times ticks per day plus ticks: a Time counts as day 0, and a Date as midnight.
        int64_t ta =
            int64_t(a.kind_ == Kind::Time ? 0 : a.iscDate()) * 864000000LL + (a.kind_ == Kind::Date ? 0 : a.iscTime());
        int64_t tb =
            int64_t(b.kind_ == Kind::Time ? 0 : b.iscDate()) * 864000000LL + (b.kind_ == Kind::Date ? 0 : b.iscTime());
        return sign(ta, tb);
    }
    if ((a.kind_ == Kind::Text || a.kind_ == Kind::Blob) && (b.kind_ == Kind::Text || b.kind_ == Kind::Blob))
        return QString::compare(ansi(a), ansi(b));
    // Any other mix of kinds is ordered by its string form.
    return QString::compare(a.toString(), b.toString());
}

} // namespace db
