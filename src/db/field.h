#pragma once
// Fields of a dataset: name, type, size, required flag, display label, and
// the value of the dataset's current row in several readings.
#include "db/value.h"

#include <QString>
#include <QStringList>

namespace db {

class DataSet;

enum class FieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftFMTBcd,
    ftDate,
    ftTime,
    ftTimeStamp,
    ftBlob,
    ftMemo,
    ftBoolean
};

enum class FieldKind { fkData, fkLookup };

QString FieldTypeName(FieldType t);

class Field {
public:
    Field(DataSet* dataSet, QString name, FieldType type, int size, bool required);

    DataSet* dataSet() const { return dataSet_; }
    const QString& FieldName() const { return name_; }
    FieldType DataType() const { return type_; }
    int Size() const { return size_; } // characters of a text field; scale of a FMTBcd field
    bool Required() const { return required_; }
    // A column that the database computes: it takes no value.
    bool ReadOnly() const { return readOnly_; }
    void SetRequired(bool r) { required_ = r; }
    bool FixedChar() const { return type_ == FieldType::ftFixedChar || fixed_; }
    void SetFixedChar(bool f) { fixed_ = f; }
    int Index() const { return index_; } // position among the dataset's fields
    FieldKind Kind() const { return kind_; }
    QString DisplayLabel() const { return label_.isEmpty() ? name_ : label_; }
    void SetDisplayLabel(const QString& l) { label_ = l; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }

    // Lookup fields: the value of ResultField of the LookupDataSet row whose
    // LookupKeyField equals this row's KeyField; empty when none.
    void SetLookup(const QString& keyField, DataSet* lookupDataSet, const QString& lookupKeyField,
                   const QString& resultField);
    const QString& KeyFieldName() const { return keyField_; }
    DataSet* LookupDataSet() const { return lookupDataSet_; }
    const QString& LookupKeyFieldName() const { return lookupKeyField_; }
    const QString& LookupResultFieldName() const { return lookupResultField_; }

    // Value of the current row (or of the row at `row` of the dataset).
    Value AsVariant() const;
    Value ValueAt(int row) const;
    bool IsNull() const { return AsVariant().isNull(); }
    QString AsString() const;
    int AsInteger() const;
    int64_t AsLargeInt() const;
    double AsFloat() const;
    int64_t AsCurrency() const; // ten-thousandths
    QDate AsDate() const;
    QTime AsTime() const;

    // The characters of `text` that this field cannot store, each once.
    // Text goes to the database as Windows-1252 bytes, where any other
    // character would arrive as '?'. Empty for a field that holds no text.
    QStringList CharactersItCannotHold(const QString& text) const;

    // Writing needs the dataset in edit or insert state.
    void SetAsVariant(const Value& v);
    void SetAsString(const QString& s);
    void SetAsInteger(int v);
    void SetAsCurrency(int64_t tenThousandths);
    void Clear();

private:
    friend class DataSet;
    DataSet* dataSet_;
    QString name_;
    FieldType type_;
    int size_;
    bool required_;
    bool fixed_ = false;
    bool readOnly_ = false;
    int index_ = -1;
    int column_ = -1; // column of the row store; -1 for lookup fields
    FieldKind kind_ = FieldKind::fkData;
    QString label_;
    bool visible_ = true;
    QString keyField_, lookupKeyField_, lookupResultField_;
    DataSet* lookupDataSet_ = nullptr;
};

} // namespace db
