/*
 * Converts between the raw QVariant of a column and the typed or displayed forms of it. Reads go
 * through Value(), which asks the dataset for the bound column; writes end in SetValue(), which
 * hands the value to the dataset. Typed numbers are first split by splitNumber, then converted in
 * the C locale, so that the same parts can also be used to explain a refusal. Setters check before
 * they store, so input that raises an error leaves the old value in place. Empty text is stored as
 * null.
 */
#include "Fields.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

#include "DataSet.h"
#include "LayoutReader.h"

namespace {
// Value() returns a reference, so the null it gives for an unbound field has to outlive the call.
const QVariant kNull;

// A number held in a string: the locale's decimal separator, or a point.
bool parseDouble(const QString &text, double *value)
{
    bool ok = false;
    *value = QLocale().toDouble(text, &ok);
    // Second try for a point where the locale uses another separator. The finite test below
    // matters because QLocale also reads "inf" and "nan" as numbers.
    if (!ok) *value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(*value);
}

// A number as the user types it, in parts. Numbers are typed as the grid shows them: ASCII digits
// without grouping, an optional sign, and for floats the locale's decimal separator or a point and
// an optional exponent ("1,5E3").
struct TypedNumber
{
    bool negative = false;
    QString integer;    // digits before the separator
    QString separator;  // the decimal separator typed, empty for none
    QString fraction;   // digits after it
    QString exponent;   // as typed, "E-6"; empty for none

    // The number in the C locale's syntax.
    QString CText() const
    {
        // A missing integer part becomes 0 and a bare separator is dropped: ",5" gives "0.5", "5,"
        // gives "5" and "-1,5E3" gives "-1.5E3" where the comma is the decimal separator.
        return (negative ? QStringLiteral("-") : QString()) + (integer.isEmpty() ? QStringLiteral("0") : integer) +
               (fraction.isEmpty() ? QString() : QLatin1Char('.') + fraction) + exponent;
    }
};

// Narrower than QChar::isDigit, which also accepts the digits of other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
// Also true for an empty string, so a number typed without a fraction counts as whole.
bool onlyZeros(const QString &digits)
{
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == u'0'; });
}

// Splits trimmed text into a TypedNumber; false when it is none.
bool splitNumber(const QString &text, const QLocale &locale, bool isFloat, TypedNumber *n)
{
    // The unread remainder of text; the two lambdas below consume it from the front.
    QStringView rest(text);
    const auto take = [&](QStringView prefix) {
        // An empty prefix has to fail, since startsWith would accept it and report a sign or
        // separator that was not typed.
        if (prefix.isEmpty() || !rest.startsWith(prefix)) return false;
        rest = rest.mid(prefix.size());
        return true;
    };
    const auto digits = [&] {
        qsizetype i = 0;
        while (i < rest.size() && isDigit(rest[i])) ++i;
        const QString d = rest.left(i).toString();
        rest = rest.mid(i);
        return d;
    };
    // Takes at most one sign. The locale's own sign is tried too, as it may differ from the ASCII
    // one. A plus is consumed but not recorded.
    if (take(u"-") || take(locale.negativeSign())) n->negative = true;
    else if (!take(u"+")) take(locale.positiveSign());
    n->integer = digits();
    if (isFloat) {
        const QString decimal = locale.decimalPoint();
        if (take(u".")) n->separator = QStringLiteral(".");
        else if (take(decimal)) n->separator = decimal;
        n->fraction = digits();
        // Checked before the exponent, so "E5" or a lone separator is refused.
        if (n->integer.isEmpty() && n->fraction.isEmpty()) return false;
        // Remembered so that the exponent can be kept as typed, with its letter and sign: for
        // "1E-6" this view is "E-6".
        const QStringView beforeExponent = rest;
        if (take(u"e") || take(u"E")) {
            if (!take(u"-")) take(u"+");
            if (digits().isEmpty()) return false;
            n->exponent = beforeExponent.toString();
        }
    }
    // Leftover text means it was no number: "1 000" stops at the space, and "12.5" for an integer
    // stops at the point.
    return !(n->integer.isEmpty() && n->fraction.isEmpty()) && rest.isEmpty();
}

// The end of the message for text that is no number, when digit grouping is the likely mistake:
// a comma, point or space that is not the locale's decimal separator, or the locale's group separator.
QString groupingHint(const QString &text, const QLocale &locale, bool isFloat)
{
    // The decimal separator itself is no sign of grouping. With a point as separator, "1,000"
    // earns the hint, while "12.5" typed into an integer field does not.
    const QString decimal = locale.decimalPoint();
    const bool grouped = std::any_of(text.begin(), text.end(), [&](QChar c) {
        return (c == u',' || c == u'.' || c.isSpace() || locale.groupSeparator().contains(c)) && decimal != c;
    });
    if (!grouped) return QString();
    if (!isFloat) return QStringLiteral(": write numbers without digit grouping");
    return QStringLiteral(": write numbers without digit grouping, with '%1' as the decimal separator").arg(decimal);
}
}

// ---- TField -------------------------------------------------------------------------------------

TField::TField(TComponent *Owner) : TComponent(Owner), Alignment(taLeftJustify) {}

// Takes the field out of its dataset, which would otherwise keep a pointer to a destroyed field.
TField::~TField() { SetDataSet(nullptr); }

void TField::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->RemoveField(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddField(this);
}

void TField::SetParentComponent(TComponent *parent)
{
    if (auto *dataSet = dynamic_cast<TDataSet *>(parent)) SetDataSet(dataSet);
    else TComponent::SetParentComponent(parent);
}

bool TField::IsNull() const { return Value().isNull(); }

const QVariant &TField::Value() const
{
    // Reading without a dataset or a bound column counts as null, whereas SetValue raises an error
    // when there is no dataset.
    if (!dataSet_ || fieldNo_ < 0) return kNull;
    return dataSet_->FieldValue(fieldNo_);
}

void TField::SetValue(const QVariant &value)
{
    if (!dataSet_) throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(FieldName));
    dataSet_->SetFieldValue(this, value);
}

// The base class has no numeric reading. ConvertError always throws, which is why no return
// follows; classes that hold numbers override these.
double TField::AsFloat() const { ConvertError(AsString(), "a floating point value"); }
int TField::AsInteger() const { ConvertError(AsString(), "an integer value"); }
QString TField::AsString() const { return Value().toString(); }
// The base setters funnel through the virtual SetAsString, so a subclass that overrides only that
// one still applies its own parsing and checks.
void TField::SetAsFloat(double value) { SetAsString(QString::number(value)); }
void TField::SetAsInteger(int value) { SetAsString(QString::number(value)); }
void TField::SetAsString(const QString &value) { SetValue(value.isEmpty() ? QVariant() : QVariant(value)); }

void TField::ConvertError(const QString &text, const char *what) const
{
    throw EConvertError(QStringLiteral("'%1' is not %2 for field '%3'").arg(text, what, DisplayLabel()));
}

void TField::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "FieldName") FieldName = TReader::String(value, name);
    else if (name == "DisplayLabel") displayLabel_ = TReader::String(value, name);
    else if (name == "DisplayWidth") displayWidth_ = TReader::Int(value, name);
    else if (name == "Size") Size = TReader::Int(value, name);
    else if (name == "Visible") Visible = TReader::Bool(value, name);
    else if (name == "ReadOnly") ReadOnly = TReader::Bool(value, name);
    else if (name == "BlobType") {
        // Only a check, nothing is stored: the class already fixes the type, so a layout must
        // agree with it, such as "ftMemo" on a TMemoField.
        if (FieldTypeFromIdent(TReader::String(value, name)) != DataType())
            throw EReadError(QStringLiteral("Invalid property value for %1 of %2").arg(name, Name()));
    } else if (name == "Alignment") {
        const QString a = TReader::String(value, name);
        if (a == "taLeftJustify") Alignment = taLeftJustify;
        else if (a == "taRightJustify") Alignment = taRightJustify;
        else if (a == "taCenter") Alignment = taCenter;
        else throw EReadError(QStringLiteral("Invalid property value for %1: %2").arg(name, a));
    } else
        TComponent::ReadProperty(name, value, reader);
}

// ---- strings ------------------------------------------------------------------------------------

TStringField::TStringField(TComponent *Owner) : TField(Owner) { Size = 20; }

QString TStringField::AsString() const { return Value().toString(); }

void TStringField::SetAsString(const QString &value)
{
    // A Size of 0 or less means no limit. Length is counted in code points, so a character stored
    // as a surrogate pair uses up one place, not two.
    if (Size > 0 && CharacterCount(value) > Size)
        throw EConvertError(
            QStringLiteral("Value is too long for field '%1': at most %2 characters").arg(DisplayLabel()).arg(Size));
    // Half a surrogate pair would be stored as invalid UTF-8.
    if (!QStringView(value).isValidUtf16()) ConvertError(value, "valid text");
    SetValue(value.isEmpty() ? QVariant() : QVariant(value));
}

double TStringField::AsFloat() const
{
    // Null has to be caught first, because its empty text would fail to parse. A string of spaces
    // is not null and does raise the error.
    if (IsNull()) return 0;
    double v = 0;
    if (!parseDouble(AsString().trimmed(), &v)) ConvertError(AsString(), "a valid floating point value");
    return v;
}

int TStringField::AsInteger() const
{
    if (IsNull()) return 0;
    bool ok = false;
    // Accepts whole numbers only: "12" converts, "12.0" and anything beyond the range of int do
    // not.
    const int v = AsString().trimmed().toInt(&ok);
    if (!ok) ConvertError(AsString(), "a valid integer value");
    return v;
}

// ---- numbers ------------------------------------------------------------------------------------

TNumericField::TNumericField(TComponent *Owner) : TField(Owner) { Alignment = taRightJustify; }

double TFloatField::AsFloat() const
{
    const QVariant &v = Value();
    return v.isNull() ? 0.0 : v.toDouble();
}

int TFloatField::AsInteger() const
{
    // To the nearest integer, a value exactly halfway going to the even neighbour.
    const double rounded = std::nearbyint(AsFloat());
    // Written as a negated "in range" test so that NaN, for which both comparisons are false, is
    // refused as well. Casting such a value to int would be undefined.
    if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max()))
        ConvertError(AsString(), "within the range of an integer");
    return int(rounded);
}

QString TFloatField::AsString() const
{
    const QVariant &v = Value();
    if (v.isNull()) return QString();
    // Fifteen significant digits hide binary rounding noise: the sum of 0.1 and 0.2 shows as 0.3.
    return FormatFloatGeneral(v.toDouble(), 15, QLocale().decimalPoint().at(0));
}

void TFloatField::SetAsFloat(double value) { SetValue(value); }

void TFloatField::SetText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return SetValue(QVariant());
    const QLocale locale;
    TypedNumber n;
    bool ok = splitNumber(t, locale, true, &n);
    // The parts are joined again in C syntax, so the locale plays no further role: "1,5E3" becomes
    // "1.5E3" and then 1500. Good form is not enough, as "1E999" splits well but has no finite
    // value.
    const double v = ok ? QLocale::c().toDouble(n.CText(), &ok) : 0;
    if (!ok || !std::isfinite(v))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value for field '%2'%3")
                                .arg(text, DisplayLabel(), groupingHint(t, locale, true)));

    // Where the point also groups digits, "1.500" reads as 1.5 and as 1500.
    if (n.separator == u"." && locale.groupSeparator() == u"." && n.fraction.size() == 3 && !onlyZeros(n.integer)) {
        // Builds both readings for the message: "1.500" offers "1,5" and "1500", and "1.000"
        // offers "1" and "1000" where the comma separates decimals. "0.500" does not get here,
        // since a grouped number would not start with a lone zero.
        QString fraction = n.fraction;
        while (fraction.endsWith(u'0')) fraction.chop(1);
        const QString sign = n.negative ? QStringLiteral("-") : QString();
        const QString decimal = sign + n.integer + (fraction.isEmpty() ? QString() : locale.decimalPoint() + fraction);
        const QString grouped = sign + n.integer + n.fraction;
        throw EConvertError(
            QStringLiteral("'%1' is ambiguous for field '%2': write %3 if the point separates decimals, or %4 if it "
                           "groups thousands")
                .arg(text, DisplayLabel(), decimal + n.exponent, grouped + n.exponent));
    }

    // Above 2^53 a double no longer holds every whole number: a typed one would change silently.
    if (n.exponent.isEmpty() && onlyZeros(n.fraction)) {
        static const QString kLargestExact = QStringLiteral("9007199254740992");
        // Leading zeros go first, because the test below compares lengths. Between strings of
        // equal length, text order is numeric order: "9007199254740993" is refused, where the
        // double would become 9007199254740992.
        QString digits = n.integer;
        while (digits.startsWith(u'0')) digits.remove(0, 1);
        if (digits.size() > kLargestExact.size() || (digits.size() == kLargestExact.size() && digits > kLargestExact))
            throw EConvertError(QStringLiteral("'%1' is too large a whole number for field '%2': it holds whole "
                                               "numbers exactly up to %3")
                                    .arg(text, DisplayLabel(), kLargestExact));
    }
    SetValue(v);
}

int TIntegerField::AsInteger() const
{
    const QVariant &v = Value();
    return v.isNull() ? 0 : v.toInt();
}

QString TIntegerField::AsString() const
{
    const QVariant &v = Value();
    // Read as 64 bits, so a stored value outside the range of int still shows its digits.
    return v.isNull() ? QString() : QString::number(v.toLongLong());
}

void TIntegerField::SetAsFloat(double value)
{
    // Rounds as TFloatField::AsInteger does, so 2.5 stores 2 and 3.5 stores 4. The range is tested
    // on the rounded value, before the cast.
    const double rounded = std::nearbyint(value);
    if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max()))
        ConvertError(QString::number(value), "within the range of an integer");
    SetAsInteger(int(rounded));
}

void TIntegerField::SetAsInteger(int value) { SetValue(value); }

void TIntegerField::SetText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return SetValue(QVariant());
    const QLocale locale;
    TypedNumber n;
    bool ok = splitNumber(t, locale, false, &n);
    // The splitter checks only the form; toInt catches the overflow, so "3000000000" fails here
    // and gets the same message as other bad text.
    const int v = ok ? QLocale::c().toInt(n.CText(), &ok) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value for field '%2'%3")
                                .arg(text, DisplayLabel(), groupingHint(t, locale, false)));
    SetValue(v);
}

// ---- dates --------------------------------------------------------------------------------------

namespace {
QDateTime toDateTime(const QVariant &v)
{
    // The value may be a real QDateTime or ISO text, which includes the form that
    // TDateTimeField::SetText stores.
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
    return QDateTime::fromString(v.toString(), Qt::ISODate);
}
}

QString TDateTimeField::AsString() const
{
    const QVariant &v = Value();
    if (v.isNull()) return QString();
    const QDateTime dt = toDateTime(v);
    // Stored text that is no date is shown unchanged instead of being hidden.
    if (!dt.isValid()) return v.toString();
    const QLocale locale;
    // Midnight stands for "no time given", matching SetText, which stores a date typed alone with
    // time 0:00.
    if (dt.time() == QTime(0, 0)) return locale.toString(dt.date(), QLocale::ShortFormat);
    return locale.toString(dt, QLocale::ShortFormat);
}

void TDateTimeField::SetText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return SetValue(QVariant());
    const QLocale locale;
    // Tries the locale's date with time, then its date alone, then ISO. A failed toDate gives an
    // invalid QDateTime even with a valid time, so the chain goes on.
    QDateTime dt = locale.toDateTime(t, QLocale::ShortFormat);
    if (!dt.isValid()) dt = QDateTime(locale.toDate(t, QLocale::ShortFormat), QTime(0, 0));
    if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) ConvertError(text, "a valid date and time");
    // Stored as text in one fixed form, whatever the locale; fractions of a second are dropped.
    SetValue(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// ---- blobs --------------------------------------------------------------------------------------

QString TBlobField::DisplayText() const
{
    // Looks only at whether there is data and does not show any of it. Byte arrays are tested as
    // bytes, so binary content is not decoded as text.
    const QVariant &v = Value();
    // An empty blob holds no data, like a null one.
    const bool holdsData = !v.isNull() && !(v.typeId() == QMetaType::QByteArray ? v.toByteArray().isEmpty()
                                                                                : v.toString().isEmpty());
    const QString text = QStringLiteral("(%1)").arg(KindName());
    return holdsData ? text.toUpper() : text;
}

// TGraphicField inherits this and so can also show a plain blob column; TMemoField narrows it to
// memos.
bool TBlobField::Accepts(TFieldType type) const { return type == ftBlob || type == ftGraphic; }

QString TMemoField::AsString() const { return Value().toString(); }

// ---- helpers ------------------------------------------------------------------------------------

int CharacterCount(QStringView text)
{
    int count = 0;
    // A valid pair advances the index twice but the count once: a letter followed by one pair has
    // size 3 and counts 2. A lone surrogate counts as one.
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    return count;
}

QString FormatFloatGeneral(double value, int precision, QChar decimalSeparator)
{
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Also catches negative zero, which would otherwise come out as "-0".
    if (value == 0) return QStringLiteral("0");

    // Digits and decimal exponent, rounded to precision significant digits.
    char buffer[64];
    // One digit precedes the point in this format, hence precision - 1 after it. With precision
    // 15, 1234.5 prints as "1.23450000000000e+03", leaving digits "12345" and exponent 3. Rounding
    // that carries over, as from 9.99 to 10, is already reflected in the exponent.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
    QString digits;
    const char *p = buffer;
    // Keeps digits only, so the separator that the C library prints does not matter. It stops at
    // the 'e', and atoi then reads the signed exponent after it.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += QLatin1Char(*p);
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);

    QString out = value < 0 ? QStringLiteral("-") : QString();
    // With precision 15, 1E15 is the first power of ten in this notation. At the small end 0.00001
    // has exponent -5 and stays fixed, while 0.000001 becomes "1E-6".
    if (exponent >= precision || exponent < -5) {
        out += digits.left(1);
        if (digits.size() > 1) out += decimalSeparator + digits.mid(1);
        out += QStringLiteral("E%1").arg(exponent);
    } else if (exponent < 0) {
        // For 0.00012 the exponent is -4 and the digits are "12", so three zeros follow the
        // separator.
        out += QLatin1Char('0') + QString(decimalSeparator) + QString(-exponent - 1, '0') + digits;
    } else {
        const int intDigits = exponent + 1;
        // Trailing zeros were stripped above and are put back here: 1500 has digits "15" and
        // intDigits 4, so two zeros are added. For 1234.5 the digits are split after the fourth.
        if (digits.size() <= intDigits) out += digits + QString(intDigits - digits.size(), '0');
        else out += digits.left(intDigits) + decimalSeparator + digits.mid(intDigits);
    }
    return out;
}

TField *CreateDefaultField(const TFieldDef &def, TComponent *owner)
{
    TField *field = nullptr;
    switch (def.DataType) {
    case ftString: field = new TStringField(owner); break;
    case ftInteger: field = new TIntegerField(owner); break;
    case ftFloat: field = new TFloatField(owner); break;
    case ftDateTime: field = new TDateTimeField(owner); break;
    case ftMemo: field = new TMemoField(owner); break;
    case ftGraphic: field = new TGraphicField(owner); break;
    // Takes in ftUnknown as well as ftBlob, so a column of unknown type still gets a field.
    default: field = new TBlobField(owner); break;
    }
    field->FieldName = def.Name;
    // A size of 0 means none was given, so the class keeps its own default, 20 for strings. The
    // field is neither attached to a dataset nor bound to a column here; until it is, it reads as
    // null.
    if (def.Size > 0) field->Size = def.Size;
    return field;
}
