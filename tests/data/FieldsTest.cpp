// Field display texts and conversions.
#include <gtest/gtest.h>

#include "Fields.h"
#include "Table.h"
#include "TestDatabase.h"

TEST(FormatFloatGeneral, FifteenSignificantDigitsFixedUnlessTooLargeOrSmall)
{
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
    EXPECT_EQ(FormatFloatGeneral(2.5, 15, ','), "2,5");
}

class FieldsOnATable : public ::testing::Test
{
protected:
    TestDatabase db{TestDatabase::SpeciesSchema() +
                    "INSERT INTO \"biolife.DB\" VALUES (1, 'Wrasse', 'A', 'B', 50.8, 20, 'Some notes', X'89504E47');"
                    "INSERT INTO \"biolife.DB\" VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
                    "INSERT INTO \"biolife.DB\" VALUES (3, '', '', '', 0, 0, '', X'');"};
    TComponent owner{nullptr};
    TTable *table = new TTable(&owner);
    TFloatField *length = add<TFloatField>("Length_In");
    TStringField *category = add<TStringField>("Category");
    TMemoField *notes = add<TMemoField>("Notes");
    TGraphicField *graphic = add<TGraphicField>("Graphic");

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
        table->SetName("Table1");
        table->DatabaseName = "DBDEMOS";
        table->TableName = "biolife.DB";
        category->Size = 15;
        table->Open();
    }
    QString texts()
    {
        return QStringList{length->DisplayText(), category->DisplayText(), notes->DisplayText(), graphic->DisplayText()}
            .join('|');
    }
};

TEST_F(FieldsOnATable, DisplayTextsByValue)
{
    EXPECT_EQ(texts(), "20|Wrasse|(MEMO)|(GRAPHIC)");
    table->Next();  // all null
    EXPECT_EQ(texts(), "||(Memo)|(Graphic)");
    EXPECT_TRUE(length->IsNull());
    EXPECT_EQ(length->AsFloat(), 0.0);  // null reads as 0
    EXPECT_EQ(length->AsInteger(), 0);
    table->Next();  // empty memo and picture hold no data
    EXPECT_EQ(texts(), "0||(Memo)|(Graphic)");
    table->Close();
    EXPECT_EQ(length->AsFloat(), 0.0);  // and so does a closed dataset
    EXPECT_EQ(length->DisplayText(), "");
}

TEST_F(FieldsOnATable, FloatToIntegerRoundsHalfToEven)
{
    table->Edit();
    for (const auto &[value, expected] : {std::pair{1220.5, 1220}, {1221.5, 1222}, {2.5, 2}, {-0.5, 0}, {-1.5, -2},
                                          {20.49, 20}, {20.51, 21}}) {
        length->SetAsFloat(value);
        EXPECT_EQ(length->AsInteger(), expected) << value;
    }
    table->Cancel();
}

TEST_F(FieldsOnATable, TextThatDoesNotConvertNamesTheValueAndTheField)
{
    table->Edit();
    try {
        length->SetText("abc");
        FAIL() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value for field 'Length_In'");
    }
    EXPECT_EQ(length->AsFloat(), 20.0);  // unchanged
    length->SetText(" 12.5 ");
    EXPECT_EQ(length->AsFloat(), 12.5);
    length->SetText("");
    EXPECT_TRUE(length->IsNull());
    category->SetText("a text far longer than fifteen");
    EXPECT_EQ(category->AsString(), "a text far long");
    EXPECT_THROW(category->AsFloat(), EConvertError);
    table->Cancel();
}
