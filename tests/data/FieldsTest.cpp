// Field display texts and conversions.
#include <gtest/gtest.h>

#include <QLocale>

#include "Fields.h"
#include "SpeciesTable.h"
#include "Table.h"

// Checks how field values become text and how typed text becomes values. The first test calls the
// formatting function alone; the others work through a fixture that binds five fields to a table
// of three rows: one filled, one all null, one empty or zero. Tests that type text open an edit
// first, and those that only look at conversions cancel it at the end. String sizes are posted and
// read back by a separate query, so that the database confirms what the field accepted.
TEST(FormatFloatGeneral, FifteenSignificantDigitsFixedUnlessTooLargeOrSmall)
{
    // Pins both ends of the fixed notation: 15 digits before the point stay fixed and 16 turn to
    // an exponent, while 0.00001 stays fixed and 0.000001 becomes 1E-6. Rounding to 15 digits
    // comes first, so 1234567890123456 ends in 346. The exponent has neither a plus sign nor
    // leading zeros.
    const struct { double value; const char *text; } cases[] = {
        {0, "0"},
        {30, "30"},
        {-2.5, "-2.5"},
        {50.8 / 2.54, "20"},                      // 20.000000000000004 rounds to 15 digits
        {30 / 2.54, "11.8110236220472"},
        {0.1 + 0.2, "0.3"},
        {123456789012345.0, "123456789012345"},   // 15 digits left of the point: still fixed
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-0.0000015, "-1.5E-6"},
    };
    for (const auto &c : cases) EXPECT_EQ(FormatFloatGeneral(c.value, 15, '.'), c.text) << c.value;
    // The decimal separator is the caller's argument; the number is otherwise written the same.
    EXPECT_EQ(FormatFloatGeneral(2.5, 15, ','), "2,5");
}

// On the engine of the case: values as each one stores them.
class FieldsOnATable : public ::testing::TestWithParam<Engine>
{
protected:
    // The column "Count" is added after the inserts, so these list eight values and "Count" is
    // null in all three rows.
    SpeciesStore store{"INSERT INTO \"biolife.DB\" VALUES (1, 'Wrasse', 'A', 'B', 50.8, 20, 'Some notes', X'89504E47');"
                       "INSERT INTO \"biolife.DB\" VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
                       "INSERT INTO \"biolife.DB\" VALUES (3, '', '', '', 0, 0, '', X'');"
                       "ALTER TABLE \"biolife.DB\" ADD COLUMN \"Count\" INTEGER;",
                       QString(), GetParam()};
    // Members are initialized in the order they are declared, and add() uses both owner and table,
    // so these two have to stay above the fields.
    TComponent owner{nullptr};
    TTable *table = new TTable(&owner);
    TFloatField *length = add<TFloatField>("Length_In");
    TStringField *category = add<TStringField>("Category");
    TMemoField *notes = add<TMemoField>("Notes");
    TGraphicField *graphic = add<TGraphicField>("Graphic");
    TIntegerField *count = add<TIntegerField>("Count");

    // Returns the field under its own class, so that tests reach members such as Size without a
    // cast. The name is set before the field joins the dataset.
    template <typename F>
    F *add(const char *name)
    {
        auto *f = new F(&owner);
        f->FieldName = name;
        f->SetDataSet(table);
        return f;
    }
    void SetUp() override
    {
        // The skip leaves SetUp at once, so the table is never opened on a store that was not set
        // up.
        if (store.skipped()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
        table->SetName("Table1");
        table->DatabaseName = "DBDEMOS";
        table->TableName = "biolife.DB";
        // The limit that the string size tests count against; set before the table opens.
        category->Size = 15;
        table->Open();
    }
    // Joined with bars so that an empty text still shows its place: the null row reads
    // "||(Memo)|(Graphic)".
    QString texts()
    {
        return QStringList{length->DisplayText(), category->DisplayText(), notes->DisplayText(), graphic->DisplayText()}
            .join('|');
    }
};

// Conversions of typed text, which never reach the database: SQLite only.
class FieldConversions : public FieldsOnATable
{
};

TEST_P(FieldsOnATable, DisplayTextsByValue)
{
    // Capitals mark a memo or picture that holds data; the mixed case of the next two rows marks
    // one without.
    EXPECT_EQ(texts(), "20|Wrasse|(MEMO)|(GRAPHIC)");
    table->Next();  // all null
    EXPECT_EQ(texts(), "||(Memo)|(Graphic)");
    // IsNull is what tells this row from the third, whose length is a real 0: both read as 0.0,
    // but null displays as nothing and zero as "0".
    EXPECT_TRUE(length->IsNull());
    EXPECT_EQ(length->AsFloat(), 0.0);  // null reads as 0
    EXPECT_EQ(length->AsInteger(), 0);
    table->Next();  // empty memo and picture hold no data
    EXPECT_EQ(texts(), "0||(Memo)|(Graphic)");
    table->Close();
    EXPECT_EQ(length->AsFloat(), 0.0);  // and so does a closed dataset
    EXPECT_EQ(length->DisplayText(), "");
}

// Halves go to the even neighbour, not away from zero: 2.5 gives 2 and 1221.5 gives 1222. The
// values beside a half, 20.49 and 20.51, show that everything else goes to the nearest.
TEST_P(FieldConversions, FloatToIntegerRoundsHalfToEven)
{
    table->Edit();
    // Only the first element names std::pair; it fixes the type for the bare braces after it, so
    // it has to hold a double and an int.
    for (const auto &[value, expected] : {std::pair{1220.5, 1220}, {1221.5, 1222}, {2.5, 2}, {-0.5, 0}, {-1.5, -2},
                                          {20.49, 20}, {20.51, 21}}) {
        length->SetAsFloat(value);
        EXPECT_EQ(length->AsInteger(), expected) << value;
    }
    table->Cancel();
}

TEST_P(FieldConversions, TextThatDoesNotConvertNamesTheValueAndTheField)
{
    table->Edit();
    try {
        length->SetText("abc");
        FAIL() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value for field 'Length_In'");
    }
    EXPECT_EQ(length->AsFloat(), 20.0);  // unchanged
    // Blanks around the number are ignored.
    length->SetText(" 12.5 ");
    EXPECT_EQ(length->AsFloat(), 12.5);
    // Empty text clears the field to null; it is not read as 0.
    length->SetText("");
    EXPECT_TRUE(length->IsNull());
    EXPECT_THROW(category->SetText("a text far longer than fifteen"), EConvertError);  // never cut
    EXPECT_EQ(category->AsString(), "Wrasse");
    // Reading can fail as well: "Wrasse" is no number, and the field throws where a null would
    // give 0.
    EXPECT_THROW(category->AsFloat(), EConvertError);
    table->Cancel();
}

// ---- string sizes -------------------------------------------------------------------------------

TEST_P(FieldsOnATable, StringSizeCountsCharactersAndAValueTooLongIsRefusedWhole)
{
    const QString fish = QString::fromUtf8("\xF0\x9F\x90\x9F");  // U+1F41F, two UTF-16 units
    const QString tooLong = QStringLiteral("Value is too long for field 'Category': at most 15 characters");
    // A high surrogate without its partner has no UTF-8 form. At four units it is well within the
    // size, so the refusal must come from the text check and not from the length.
    const QString halfPair = QStringLiteral("abc") + QChar(0xD83D);
    const QString notText = QStringLiteral("'%1' is not valid text for field 'Category'").arg(halfPair);
    // The limit counts code points, neither UTF-16 units nor bytes. Fourteen letters and a fish
    // are 15 characters in 16 units and 18 bytes, and fit; one letter more makes 16 characters and
    // is refused. The fifteen accented letters take 30 bytes and fit too.
    const struct
    {
        const char *name;
        QString value;
        QString error;  // empty when the value is stored
    } cases[] = {
        {"fifteen letters", QStringLiteral("Fifteen letters"), {}},
        {"sixteen letters", QStringLiteral("Sixteen letters!"), tooLong},
        {"fourteen letters and a fish", QStringLiteral("Fourteen lette") + fish, {}},
        {"fifteen letters and a fish", QStringLiteral("Fifteen letters") + fish, tooLong},
        {"fifteen letters of two UTF-8 bytes", QString::fromUtf8("ÄÖÜäöüßéèñøåçłż"), {}},
        {"half a surrogate pair", halfPair, notText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew in each round, because an accepted value replaces the one before: the sixteen
        // letters must leave "Fifteen letters" in place.
        const QString before =
            store.Sql("SELECT " + store.Utf8Hex("\"Category\"") + " FROM \"biolife.DB\" WHERE \"Species No\" = 1;");
        table->Edit();
        try {
            category->SetAsString(c.value);
            EXPECT_EQ(QString(), c.error);
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), c.error);
        }
        // Posted after a refusal too: this ends the edit for the next round and shows that no
        // shortened value reaches the table.
        table->Post();
        const QString stored = store.Sql("SELECT length(\"Category\"), " + store.Utf8Hex("\"Category\"") +
                                         " FROM \"biolife.DB\" WHERE \"Species No\" = 1;");
        if (c.error.isEmpty()) {
            // Valid UTF-8, counted by the database as the field counts it.
            const QString utf8 = QString::fromLatin1(c.value.toUtf8().toHex().toUpper());
            EXPECT_EQ(stored, QStringLiteral("%1|%2").arg(CharacterCount(c.value)).arg(utf8));
            // Every accepted case fills the field exactly, so a limit one too low would show.
            EXPECT_EQ(CharacterCount(c.value), 15);
        } else {
            // Drops the length in front of the bar and compares the hex alone, as before was read
            // without a length.
            EXPECT_EQ(stored.section('|', 1), before);  // the value before stays
        }
    }
}

// ---- numbers as typed ---------------------------------------------------------------------------

namespace {
// Makes locale the default for as long as it lives; the tests run in the C locale.
class DefaultLocale
{
public:
    // Qt's default locale holds for the whole process, and a QLocale made without a name takes it
    // up from then on.
    explicit DefaultLocale(const char *name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    // Goes back to the C locale, not to the one before, so two of these must not be nested. As a
    // destructor it also runs when a check throws.
    ~DefaultLocale() { QLocale::setDefault(QLocale::c()); }
};
}

TEST_P(FieldConversions, NumbersAreTypedWithoutGroupingAndAPointIsNeverTakenForOne)
{
    // The hints belong to text that looks grouped or uses the wrong separator, such as "1,5" in C.
    // Plain nonsense such as "1.2.3" or "1E" gets the message without one. The en_US rows share
    // this hint because their decimal separator is a point as well.
    const QString cHint = QStringLiteral(": write numbers without digit grouping, with '.' as the decimal separator");
    const QString deHint = QStringLiteral(": write numbers without digit grouping, with ',' as the decimal separator");
    const QString intHint = QStringLiteral(": write numbers without digit grouping");
    const auto notFloat = [](const char *text) {
        return QStringLiteral("'%1' is not a valid floating point value for field 'Length_In'").arg(text);
    };
    const auto notInteger = [](const char *text) {
        return QStringLiteral("'%1' is not a valid integer value for field 'Count'").arg(text);
    };
    // Both readings are spelled out for the user. The decimal one drops trailing zeros, the
    // grouped one only loses the point, and an exponent stays on both: "1.500E3" offers "1,5E3"
    // and "1500E3".
    const auto ambiguous = [](const char *text, const char *decimal, const char *grouped) {
        return QStringLiteral("'%1' is ambiguous for field 'Length_In': write %2 if the point separates decimals, or "
                              "%3 if it groups thousands")
            .arg(text, decimal, grouped);
    };
    // The limit is 2 to the power of 53; above it a double can no longer hold every whole number,
    // and 9007199254740993 would turn into its neighbour ending in 992. The check goes by size, so
    // -9007199254740994 is refused although a double could hold it. 1E20 passes, while the same
    // number written out in digits does not.
    const auto tooLarge = [](const char *text) {
        return QStringLiteral("'%1' is too large a whole number for field 'Length_In': it holds whole numbers exactly "
                              "up to 9007199254740992")
            .arg(text);
    };
    // Under de_DE a point is taken as a decimal one unless it could be grouping thousands. "1.50"
    // and "1.5000" lack the three digits of a group and "0.125" starts with a zero, so all three
    // convert; "1.500" and "12.345" could be either and are refused. For the integer field,
    // 2147483648 is one more than 32 bits with a sign can hold.
    const struct
    {
        const char *locale, *field, *text;
        double value;
        QString error;  // empty when the text converts to value
    } cases[] = {
        {"C", "Length_In", "1.5", 1.5, {}},
        {"C", "Length_In", "1.500", 1.5, {}},
        {"C", "Length_In", "12.345", 12.345, {}},
        {"C", "Length_In", "-2.5", -2.5, {}},
        {"C", "Length_In", "+3", 3, {}},
        {"C", "Length_In", ".5", 0.5, {}},
        {"C", "Length_In", "1E-6", 1e-6, {}},
        {"C", "Length_In", "1.5e3", 1500, {}},
        {"C", "Length_In", "1E20", 1e20, {}},
        {"C", "Length_In", "1,5", 0, notFloat("1,5") + cHint},
        {"C", "Length_In", "1 500", 0, notFloat("1 500") + cHint},
        {"C", "Length_In", "1.2.3", 0, notFloat("1.2.3")},
        {"C", "Length_In", "1E", 0, notFloat("1E")},
        {"C", "Length_In", "1E400", 0, notFloat("1E400")},
        {"C", "Length_In", "-", 0, notFloat("-")},
        {"C", "Length_In", "9007199254740992", 9007199254740992.0, {}},
        {"C", "Length_In", "-9007199254740992", -9007199254740992.0, {}},
        {"C", "Length_In", "9007199254740993", 0, tooLarge("9007199254740993")},
        {"C", "Length_In", "-9007199254740994", 0, tooLarge("-9007199254740994")},
        {"C", "Length_In", "9007199254740993.0", 0, tooLarge("9007199254740993.0")},
        {"C", "Length_In", "100000000000000000000", 0, tooLarge("100000000000000000000")},
        {"de_DE", "Length_In", "1,5", 1.5, {}},
        {"de_DE", "Length_In", "1.5", 1.5, {}},
        {"de_DE", "Length_In", "1.50", 1.5, {}},
        {"de_DE", "Length_In", "1.5000", 1.5, {}},
        {"de_DE", "Length_In", "0.125", 0.125, {}},
        {"de_DE", "Length_In", "1500", 1500, {}},
        {"de_DE", "Length_In", "1E-6", 1e-6, {}},
        {"de_DE", "Length_In", "1,5E3", 1500, {}},
        {"de_DE", "Length_In", "1.500", 0, ambiguous("1.500", "1,5", "1500")},
        {"de_DE", "Length_In", "12.345", 0, ambiguous("12.345", "12,345", "12345")},
        {"de_DE", "Length_In", "-1.000", 0, ambiguous("-1.000", "-1", "-1000")},
        {"de_DE", "Length_In", "1.500E3", 0, ambiguous("1.500E3", "1,5E3", "1500E3")},
        {"de_DE", "Length_In", "1.234.567", 0, notFloat("1.234.567") + deHint},
        {"de_DE", "Length_In", "1.500,5", 0, notFloat("1.500,5") + deHint},
        {"en_US", "Length_In", "1.500", 1.5, {}},
        {"en_US", "Length_In", "12.345", 12.345, {}},
        {"en_US", "Length_In", "1.5E3", 1500, {}},
        {"en_US", "Length_In", "1,500", 0, notFloat("1,500") + cHint},
        {"C", "Count", "42", 42, {}},
        {"C", "Count", "-7", -7, {}},
        {"C", "Count", "+7", 7, {}},
        {"C", "Count", "1.5", 0, notInteger("1.5")},
        {"C", "Count", "1,500", 0, notInteger("1,500") + intHint},
        {"C", "Count", "1E3", 0, notInteger("1E3")},
        {"C", "Count", "2147483648", 0, notInteger("2147483648")},
        {"de_DE", "Count", "1500", 1500, {}},
        {"de_DE", "Count", "1.500", 0, notInteger("1.500") + intHint},
        {"de_DE", "Count", "1,5", 0, notInteger("1,5")},
        {"en_US", "Count", "1,500", 0, notInteger("1,500") + intHint},
    };
    table->Edit();
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 in %2 as %3").arg(c.text, c.field, c.locale).toStdString());
        // Lives for one round only, so the default is back to C before the next case. It has to
        // exist before SetText, which depends on it.
        const DefaultLocale locale(c.locale);
        TField *field = table->FieldByName(c.field);
        // No case expects -99, so finding it after an error proves that the refused text changed
        // nothing, not even to 0 or null.
        field->SetAsInteger(-99);
        try {
            field->SetText(c.text);
            EXPECT_EQ(QString(), c.error);
            // AsFloat serves the integer field as well, so one column of expected values is
            // enough. The value given in the error rows is not used.
            EXPECT_EQ(field->AsFloat(), c.value);
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), c.error);
            EXPECT_EQ(field->AsFloat(), -99.0);  // unchanged
        }
    }
    table->Cancel();
}

INSTANTIATE_TEST_SUITE_P(Engines, FieldsOnATable, BothEngines(), engineCaseName);
// A derived fixture does not inherit the tests of its base in GoogleTest. Each suite needs its own
// line here, and this one runs only the tests written for FieldConversions.
INSTANTIATE_TEST_SUITE_P(Engines, FieldConversions, ::testing::Values(Engine::SQLite), engineCaseName);
