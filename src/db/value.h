#pragma once
// A column value as the dataset layer carries it: null, or one of the
// Firebird storage kinds with the exact stored representation (text and
// blobs as bytes, dates and times in the server's own units, scaled numbers
// as integer and scale), so that a value read from one database is written
// to another unchanged.
//
// A value takes sixteen bytes, because big results hold one per cell: short
// texts sit in those bytes, longer texts and blobs in one counted block on
// the heap that copies share.
#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>

namespace db {

class Value {
public:
    enum class Kind : uint8_t { Null, Integer, Scaled, Double, Text, Date, Time, Timestamp, Blob, Boolean };

    Value() = default;
    Value(const Value& o);
    Value(Value&& o) noexcept;
    Value& operator=(const Value& o);
    Value& operator=(Value&& o) noexcept;
    ~Value();

    static Value FromInteger(int64_t v);
    // v × 10^scale, scale <= 0 (NUMERIC/DECIMAL).
    static Value FromScaled(int64_t v, int scale);
    // The scaled number v × 10^from brought to scale `to`, rounded half away
    // from zero when digits are dropped; EIntOverflow when it leaves 64 bits.
    static Value Rescaled(int64_t v, int from, int to);
    static Value FromDouble(double v);
    static Value FromText(const QByteArray& bytes);
    static Value FromText(const char* data, qsizetype size);
    static Value FromString(const QString& text); // Windows-1252
    static Value FromBlob(const QByteArray& bytes);
    static Value FromBoolean(bool v);
    // Server units: days since 1858-11-17; ten-thousandths of a second.
    static Value FromIscDate(int32_t days);
    static Value FromIscTime(uint32_t ticks);
    static Value FromIscTimestamp(int32_t days, uint32_t ticks);
    static Value FromDate(const QDate& d);
    static Value FromTime(const QTime& t);
    static Value FromDateTime(const QDateTime& dt);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    int64_t integer() const;                                       // Integer, Scaled (unscaled), Boolean
    int scale() const { return scale_; }                           // Scaled
    double dbl() const;                                            // Double
    QByteArray bytes() const { return bytesView().toByteArray(); } // Text, Blob
    QByteArrayView bytesView() const;                              // Text, Blob; valid while the value lives
    int32_t iscDate() const;                                       // Date, Timestamp
    uint32_t iscTime() const;                                      // Time, Timestamp

    // Conversions the fields offer. AsText gives the workstation's formats
    // for dates and times and a '.'-free decimal point for numbers.
    QString toString() const;
    int64_t toInt64() const; // raises EConvertError when not a number
    double toDouble() const;
    // Ten-thousandths, rounded to the nearest (half away from zero); 0 for
    // null; EIntOverflow when the count leaves 64 bits.
    int64_t toCurrency() const;
    QDate toDate() const;
    QTime toTime() const;
    QDateTime toDateTime() const;

    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }
    // Orders values of one column for sorting; null first.
    static int compare(const Value& a, const Value& b);

private:
    struct Shared; // a long text's bytes with the count of values holding them
    static constexpr uint8_t kOnHeap = 0xFF;
    static constexpr int kInPlace = 13;

    template <typename T>
    T load() const;
    template <typename T>
    void store(T v);
    Shared* shared() const;
    void setBytes(const char* data, qsizetype size);
    void release();

    Kind kind_ = Kind::Null;
    int8_t scale_ = 0;
    // Text in place: its length; kOnHeap: data_ holds a Shared*.
    uint8_t length_ = 0;
    // Numbers at data_[0]; a date at [0] and a time at [4]; a short text's bytes.
    unsigned char data_[kInPlace] = {};
};

// The nearest integer (half away from zero); EIntOverflow outside 64 bits
// and for infinities and NaN.
int64_t RoundedInt64(double v);
// v itself when it fits a signed integer of that many bytes (2, 4; any
// other count means 8), else EIntOverflow.
int64_t CheckedInStorage(int64_t v, int bytes);

} // namespace db
