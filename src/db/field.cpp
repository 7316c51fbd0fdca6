/*
 * Reads and writes a field's value through its dataset. Reads go to the dataset's current row, a
 * stored row, or, for lookup fields, the dataset's lookup. Writes of data fields first pass
 * through coerce, which turns the value into the field's type and checks integers and scaled
 * numbers against the bytes the column stores. The dataset then takes the converted value into its
 * edit buffer. Lookup fields skip the conversion and hand their value over as given.
 */
#include "db/field.h"

#include "db/dataset.h"
#include "vcl/exceptions.h"
#include "vcl/sysutils.h"

#include <cmath>

namespace db {

// A value outside the listed cases falls past the switch to "Unknown".
QString FieldTypeName(FieldType t) {
    switch (t) {
    case FieldType::ftUnknown:
        return QStringLiteral("Unknown");
    case FieldType::ftString:
        return QStringLiteral("String");
    case FieldType::ftFixedChar:
        return QStringLiteral("FixedChar");
    case FieldType::ftSmallint:
        return QStringLiteral("SmallInt");
    case FieldType::ftInteger:
        return QStringLiteral("Integer");
    case FieldType::ftLargeint:
        return QStringLiteral("LargeInt");
    case FieldType::ftFloat:
        return QStringLiteral("Float");
    case FieldType::ftFMTBcd:
        return QStringLiteral("FMTBcd");
    case FieldType::ftDate:
        return QStringLiteral("Date");
    case FieldType::ftTime:
        return QStringLiteral("Time");
    case FieldType::ftTimeStamp:
        return QStringLiteral("TimeStamp");
    case FieldType::ftBlob:
        return QStringLiteral("Blob");
    case FieldType::ftMemo:
        return QStringLiteral("Memo");
    case FieldType::ftBoolean:
        return QStringLiteral("Boolean");
    }
    return QStringLiteral("Unknown");
}

Field::Field(DataSet* dataSet, QString name, FieldType type, int size, bool required)
    : dataSet_(dataSet), name_(std::move(name)), type_(type), size_(size), required_(required) {}

// Only records the names and the lookup dataset; they are resolved when a lookup value is read.
void Field::SetLookup(const QString& keyField, DataSet* lookupDataSet, const QString& lookupKeyField,
                      const QString& resultField) {
    kind_ = FieldKind::fkLookup;
    keyField_ = keyField;
    lookupDataSet_ = lookupDataSet;
    lookupKeyField_ = lookupKeyField;
    lookupResultField_ = resultField;
}

// Only the three text types are checked, so number, date, blob and boolean fields always yield an
// empty list.
QStringList Field::CharactersItCannotHold(const QString& text) const {
    switch (type_) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftMemo:
        return vcl::NotAnsiCharacters(text);
    default:
        return {};
    }
}

Value Field::AsVariant() const { return dataSet_->currentValue(this); }

// A lookup field has no stored column, so its value is worked out by the dataset for that row.
Value Field::ValueAt(int row) const {
    if (kind_ == FieldKind::fkLookup)
        return dataSet_->lookupValue(this, row);
    return dataSet_->StoredValue(row, this);
}

QString Field::AsString() const { return AsVariant().toString(); }

// Text is decoded from its Windows-1252 bytes and parsed by StrToInt. Any other kind is read as a
// 64-bit integer and narrowed to int.
int Field::AsInteger() const {
    Value v = AsVariant();
    if (v.kind() == Value::Kind::Text)
        return vcl::StrToInt(vcl::FromAnsi(v.bytes()));
    return int(v.toInt64());
}

int64_t Field::AsLargeInt() const { return AsVariant().toInt64(); }

double Field::AsFloat() const { return AsVariant().toDouble(); }

int64_t Field::AsCurrency() const { return AsVariant().toCurrency(); }

QDate Field::AsDate() const { return AsVariant().toDate(); }

QTime Field::AsTime() const { return AsVariant().toTime(); }

namespace {

// For example, text "abc" on an integer field gives "'abc' is not a valid integer value". It never
// returns, so no case of coerce's switch falls into the next.
[[noreturn]] void badValue(const Value& v, const QString& what) {
    throw vcl::EConvertError(QStringLiteral("'%1' is not a valid %2").arg(v.toString(), what));
}

// Bytes of the stored form of a number field: the column's own when the
// field is bound to one, else what its type holds.
int storageBytes(FieldType type, const ColumnInfo* column) {
    // For example, an ftSmallint with no column gives 2 and one bound to a 4-byte column gives 4.
    // ftLargeint and ftFMTBcd default to 8.
    if (column && column->bytes > 0)
        return column->bytes;
    switch (type) {
    case FieldType::ftSmallint:
        return 2;
    case FieldType::ftInteger:
        return 4;
    default:
        return 8;
    }
}

// A value written to a field takes the field's kind; values of that kind
// pass unchanged, so a row copied between databases keeps its bytes. A
// number that the column cannot hold raises EIntOverflow here rather than
// reaching the database as another value.
Value coerce(FieldType type, int size, const ColumnInfo* column, const Value& v) {
    using K = Value::Kind;
    // Null passes unchanged for every type; nothing here checks Required.
    if (v.isNull())
        return v;
    const int bytes = storageBytes(type, column);
    // Every integer result goes through CheckedInStorage, which raises EIntOverflow when the
    // number does not fit in the storage bytes.
    auto integer = [bytes](int64_t i) { return Value::FromInteger(CheckedInStorage(i, bytes)); };
    auto scaled = [bytes](const Value& s) {
        CheckedInStorage(s.integer(), bytes);
        return s;
    };
    switch (type) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
        if (v.kind() == K::Text)
            return v;
        if (v.kind() == K::Blob)
            return Value::FromText(v.bytes());
        return Value::FromString(v.toString());
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
        switch (v.kind()) {
        case K::Integer:
            return integer(v.integer());
        case K::Boolean:
            // A boolean is stored as its integer with no range check.
            return Value::FromInteger(v.integer());
        case K::Scaled:
            // A scaled number is brought to scale 0 by Rescaled before the range check.
            return integer(Value::Rescaled(v.integer(), v.scale(), 0).integer());
        case K::Double:
            return integer(RoundedInt64(v.dbl()));
        case K::Text:
            return integer(v.toInt64());
        default:
            badValue(v, QStringLiteral("integer value"));
        }
    case FieldType::ftFMTBcd: {
        // The field's size is the number of decimals. For example, size 2 gives scale -2, so a
        // Double 1.25 becomes 125 at scale -2.
        int scale = -size;
        switch (v.kind()) {
        case K::Scaled:
            // With size 0, a scaled value keeps its own scale, only checked for range.
            return scaled(size > 0 ? Value::Rescaled(v.integer(), v.scale(), scale) : v);
        case K::Integer:
        case K::Boolean:
            return scaled(Value::Rescaled(v.integer(), 0, scale));
        case K::Double:
            return scaled(Value::FromScaled(RoundedInt64(v.dbl() * std::pow(10.0, size)), scale));
        case K::Text: {
            // Text is read as ten-thousandths, so at most four decimals survive. For example,
            // "1.5" gives 15000 at scale -4, then 150 at scale -2 for size 2.
            Value c = Value::FromScaled(v.toCurrency(), -4);
            return scaled(Value::Rescaled(c.integer(), -4, scale));
        }
        default:
            badValue(v, QStringLiteral("BCD value"));
        }
    }
    case FieldType::ftFloat:
        return v.kind() == K::Double ? v : Value::FromDouble(v.toDouble());
    case FieldType::ftDate:
        if (v.kind() == K::Date)
            return v;
        if (v.kind() == K::Timestamp)
            return Value::FromIscDate(v.iscDate());
        if (v.kind() == K::Text && v.toDate().isValid())
            return Value::FromDate(v.toDate());
        badValue(v, QStringLiteral("date"));
    case FieldType::ftTime:
        if (v.kind() == K::Time)
            return v;
        if (v.kind() == K::Timestamp)
            return Value::FromIscTime(v.iscTime());
        if (v.kind() == K::Text && v.toTime().isValid())
            return Value::FromTime(v.toTime());
        badValue(v, QStringLiteral("time"));
    case FieldType::ftTimeStamp:
        if (v.kind() == K::Timestamp)
            return v;
        if (v.kind() == K::Date)
            return Value::FromIscTimestamp(v.iscDate(), 0);
        if (v.kind() == K::Text) {
            QString t = vcl::FromAnsi(v.bytes()).trimmed();
            // Trimmed text is tried first as the short date, a space and the long time. If that
            // fails, it is tried as the short date alone at midnight.
            QDateTime dt = QDateTime::fromString(t, vcl::ShortDateFormat() + ' ' + vcl::LongTimeFormat());
            if (!dt.isValid())
                dt = QDateTime(QDate::fromString(t, vcl::ShortDateFormat()), QTime(0, 0));
            if (dt.isValid())
                return Value::FromDateTime(dt);
        }
        badValue(v, QStringLiteral("date and time"));
    case FieldType::ftBlob:
    case FieldType::ftMemo:
        if (v.kind() == K::Blob)
            return v;
        if (v.kind() == K::Text)
            return Value::FromBlob(v.bytes());
        return Value::FromBlob(vcl::ToAnsi(v.toString()));
    case FieldType::ftBoolean:
        if (v.kind() == K::Boolean)
            return v;
        // Only "True" or "False", in any case, are accepted as text. Other kinds count as true
        // when their integer reading is nonzero.
        if (v.kind() == K::Text) {
            QString t = vcl::FromAnsi(v.bytes()).trimmed();
            if (t.compare("True", Qt::CaseInsensitive) == 0)
                return Value::FromBoolean(true);
            if (t.compare("False", Qt::CaseInsensitive) == 0)
                return Value::FromBoolean(false);
            badValue(v, QStringLiteral("boolean value"));
        }
        return Value::FromBoolean(v.toInt64() != 0);
    // A field of unknown type stores whatever it is given.
    case FieldType::ftUnknown:
        return v;
    }
    return v;
}

} // namespace

// A column index outside the dataset's columns leaves column null, and storageBytes then falls
// back to the field type's width.
void Field::SetAsVariant(const Value& v) {
    if (kind_ == FieldKind::fkLookup) {
        dataSet_->setCurrentValue(this, v);
        return;
    }
    const auto& columns = dataSet_->Columns();
    const ColumnInfo* column = column_ >= 0 && column_ < int(columns.size()) ? &columns[size_t(column_)] : nullptr;
    dataSet_->setCurrentValue(this, coerce(type_, size_, column, v));
}

void Field::SetAsString(const QString& s) {
    // Typed text: an empty entry clears every field but a text one.
    bool text = type_ == FieldType::ftString || type_ == FieldType::ftFixedChar || type_ == FieldType::ftMemo;
    if (s.isEmpty() && !text) {
        Clear();
        return;
    }
    SetAsVariant(Value::FromString(s));
}

void Field::SetAsInteger(int v) { SetAsVariant(Value::FromInteger(v)); }

// The argument is taken at scale -4, so 12500 stands for 1.25.
void Field::SetAsCurrency(int64_t tenThousandths) { SetAsVariant(Value::FromScaled(tenThousandths, -4)); }

// The null Value goes straight to the dataset without passing through coerce.
void Field::Clear() { dataSet_->setCurrentValue(this, Value()); }

} // namespace db
