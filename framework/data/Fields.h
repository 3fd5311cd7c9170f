#pragma once
// Fields: typed views of one column of a dataset's active record.
#include <QVariant>

#include "Component.h"
#include "FieldDefs.h"

class TDataSet;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
using enum TAlignment;

class TField : public TComponent
{
    SHOAL_CLASS(TField)
public:
    explicit TField(TComponent *Owner);
    ~TField() override;

    TDataSet *DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet *dataSet);

    QString FieldName;
    QString DisplayLabel() const { return displayLabel_.isEmpty() ? FieldName : displayLabel_; }
    void SetDisplayLabel(const QString &label) { displayLabel_ = label; }
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    TAlignment Alignment;
    int Size = 0;
    bool Visible = true;
    bool ReadOnly = false;
    virtual TFieldType DataType() const = 0;

    // Index of the bound column in the dataset's field definitions; -1 while unbound.
    int FieldNo() const { return fieldNo_; }
    void Bind(int fieldNo) { fieldNo_ = fieldNo; }
    // Whether this field's class can show a column of type; the engine's type is def.DataType.
    virtual bool Accepts(TFieldType type) const { return type == DataType(); }

    bool IsNull() const;
    const QVariant &Value() const;
    void Clear() { SetValue(QVariant()); }
    void SetValue(const QVariant &value);

    // Conversions. Reads of a null value, or of a closed dataset, give 0 or an empty string.
    virtual double AsFloat() const;
    virtual int AsInteger() const;
    virtual QString AsString() const;
    virtual void SetAsFloat(double value);
    virtual void SetAsInteger(int value);
    virtual void SetAsString(const QString &value);

    // What a grid cell shows, and the text an editor starts with.
    virtual QString DisplayText() const { return AsString(); }
    virtual QString Text() const { return AsString(); }
    // Converts text typed by the user; raises EConvertError naming the value and the field.
    virtual void SetText(const QString &text) { SetAsString(text); }
    // Whether the grid edits this field in place (not memos and pictures).
    virtual bool EditableInPlace() const { return true; }

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
    void SetParentComponent(TComponent *parent) override;

protected:
    virtual int DefaultDisplayWidth() const { return 10; }
    [[noreturn]] void ConvertError(const QString &text, const char *what) const;

private:
    TDataSet *dataSet_ = nullptr;
    int fieldNo_ = -1;
    int displayWidth_ = 0;
    QString displayLabel_;
};

class TStringField : public TField
{
    SHOAL_CLASS(TStringField)
public:
    explicit TStringField(TComponent *Owner);
    TFieldType DataType() const override { return ftString; }
    QString AsString() const override;
    // Raises EConvertError for a value of more than Size characters: nothing is cut.
    void SetAsString(const QString &value) override;
    double AsFloat() const override;
    int AsInteger() const override;

protected:
    int DefaultDisplayWidth() const override { return Size; }
};

class TNumericField : public TField
{
public:
    explicit TNumericField(TComponent *Owner);
};

class TFloatField : public TNumericField
{
    SHOAL_CLASS(TFloatField)
public:
    using TNumericField::TNumericField;
    TFieldType DataType() const override { return ftFloat; }
    double AsFloat() const override;
    int AsInteger() const override;
    QString AsString() const override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override { SetAsFloat(value); }
    void SetAsString(const QString &value) override { SetText(value); }
    void SetText(const QString &text) override;
};

class TIntegerField : public TNumericField
{
    SHOAL_CLASS(TIntegerField)
public:
    using TNumericField::TNumericField;
    TFieldType DataType() const override { return ftInteger; }
    double AsFloat() const override { return AsInteger(); }
    int AsInteger() const override;
    QString AsString() const override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString &value) override { SetText(value); }
    void SetText(const QString &text) override;

protected:
    int DefaultDisplayWidth() const override { return 11; }
};

class TDateTimeField : public TField
{
    SHOAL_CLASS(TDateTimeField)
public:
    using TField::TField;
    TFieldType DataType() const override { return ftDateTime; }
    QString AsString() const override;
    void SetAsString(const QString &value) override { SetText(value); }
    void SetText(const QString &text) override;

protected:
    int DefaultDisplayWidth() const override { return 18; }
};

// Memos and pictures: the grid shows "(MEMO)" or "(GRAPHIC)" for one holding data, and "(Memo)" or
// "(Graphic)" for an empty one.
class TBlobField : public TField
{
    SHOAL_CLASS(TBlobField)
public:
    using TField::TField;
    TFieldType DataType() const override { return ftBlob; }
    QString DisplayText() const override;
    bool EditableInPlace() const override { return false; }
    bool Accepts(TFieldType type) const override;

protected:
    virtual QString KindName() const { return QStringLiteral("Blob"); }
};

class TMemoField : public TBlobField
{
    SHOAL_CLASS(TMemoField)
public:
    using TBlobField::TBlobField;
    TFieldType DataType() const override { return ftMemo; }
    QString AsString() const override;
    bool Accepts(TFieldType type) const override { return type == ftMemo; }

protected:
    QString KindName() const override { return QStringLiteral("Memo"); }
};

class TGraphicField : public TBlobField
{
    SHOAL_CLASS(TGraphicField)
public:
    using TBlobField::TBlobField;
    TFieldType DataType() const override { return ftGraphic; }

protected:
    QString KindName() const override { return QStringLiteral("Graphic"); }
};

// The general number format: up to precision significant digits, fixed notation unless the value
// needs more digits left of the point than precision, or is below 0.00001; then "1.5E20", "1E-6".
QString FormatFloatGeneral(double value, int precision, QChar decimalSeparator);

// Characters in text as a string field counts them: Unicode code points, a surrogate pair being one.
int CharacterCount(QStringView text);

// Creates the field class that shows a column of type def.DataType; the owner destroys it.
TField *CreateDefaultField(const TFieldDef &def, TComponent *owner);
