// The grid's columns: one per visible field in field order, titled, sized and aligned from the field,
// whose definition each engine reads from its own catalogue.
#include "GridHarness.h"

namespace {

// The width a column gets for field in a grid with these fonts: display width in digits of the cell
// font plus 4, widened to the title text in the title font plus 4.
int ExpectedWidth(const TField *field, const QString &title, const TFont &cellFont, const TFont &titleFont)
{
    TCanvas canvas;
    *canvas.Font = cellFont;
    const int digits = field->DisplayWidth() * canvas.TextWidth(QStringLiteral("0")) + 4;
    *canvas.Font = titleFont;
    return std::max(digits, canvas.TextWidth(title) + 4);
}

struct FontCase
{
    const char *name;
    std::function<void(TDBGrid *)> fonts;
};

const FontCase kFontCases[] = {
    {"the form's font", [](TDBGrid *) {}},
    {"a larger cell font",
     [](TDBGrid *g) {
         g->ParentFont = false;
         g->Font.Height = -17;
     }},
    // Bold titles are wider than ten digits of the cell font: those columns widen to the title.
    {"bold larger titles",
     [](TDBGrid *g) {
         g->TitleFont.Height = -15;
         g->TitleFont.Style = {fsBold};
     }},
};

class DBGridColumns : public OnEngine<>
{
};

}  // namespace

TEST_P(DBGridColumns, OnePerFieldInFieldOrderTitledWithTheFieldNames)
{
    GridHarness h(engine());
    const QStringList expected = {"Species No", "Category",  "Common_Name", "Species Name",
                                  "Length (cm)", "Length_In", "Notes",       "Graphic"};
    ASSERT_EQ(h.grid->ColumnCount(), h.table->FieldCount());
    QStringList titles;
    for (int i = 0; i < h.grid->ColumnCount(); ++i) {
        titles << h.grid->Columns(i)->Title();
        EXPECT_EQ(h.grid->Columns(i)->Field(), h.table->Fields(i)) << i;
    }
    EXPECT_EQ(titles.join('|'), expected.join('|'));
    EXPECT_EQ(h.Check(), "");
}

TEST_P(DBGridColumns, WidthIsTheDisplayWidthInDigitsWidenedToTheTitle)
{
    bool widenedSomewhere = false;
    for (const FontCase &c : kFontCases) {
        SCOPED_TRACE(c.name);
        GridSetup setup;
        setup.beforeLoaded = c.fonts;
        GridHarness h(setup, engine());
        ASSERT_EQ(h.grid->ColumnCount(), 8);
        for (int i = 0; i < h.grid->ColumnCount(); ++i) {
            const TColumn *column = h.grid->Columns(i);
            SCOPED_TRACE(column->Title().toStdString());
            EXPECT_EQ(column->Width, ExpectedWidth(column->Field(), column->Title(), h.grid->Font, h.grid->TitleFont));
            TCanvas canvas;
            *canvas.Font = h.grid->Font;
            if (column->Width > column->Field()->DisplayWidth() * canvas.TextWidth(QStringLiteral("0")) + 4)
                widenedSomewhere = true;
        }
        EXPECT_EQ(h.Check(), "");
    }
    EXPECT_TRUE(widenedSomewhere) << "no case made a title wider than its column's digits";
}

TEST_P(DBGridColumns, FloatColumnsAreRightAlignedOthersLeft)
{
    GridHarness h(engine());
    QStringList alignments;
    for (int i = 0; i < h.grid->ColumnCount(); ++i)
        alignments << (h.grid->Columns(i)->Alignment() == taRightJustify ? "R" : "L");
    // Species No, Category, Common_Name, Species Name, Length (cm), Length_In, Notes, Graphic
    EXPECT_EQ(alignments.join(""), "RLLLRRLL");
}

// Fields made before opening decide the columns: their order, labels, display widths and visibility.
TEST_P(DBGridColumns, PersistentFieldsGiveOrderLabelsWidthsAndVisibility)
{
    GridSetup setup;
    setup.beforeOpen = [](TTable *table) {
        auto add = [table](TField *f, const char *name) {
            f->FieldName = QString::fromLatin1(name);
            f->SetDataSet(table);
            return f;
        };
        TComponent *owner = table->Owner();
        add(new TStringField(owner), "Common_Name")->SetDisplayLabel(QStringLiteral("Name"));
        add(new TFloatField(owner), "Length (cm)")->SetDisplayWidth(2);  // narrower than its title
        add(new TStringField(owner), "Category")->Visible = false;
        TField *key = add(new TFloatField(owner), "Species No");
        key->SetDisplayLabel(QStringLiteral("No"));
        key->SetDisplayWidth(6);
    };
    GridHarness h(setup, engine());
    QStringList titles, alignments;
    for (int i = 0; i < h.grid->ColumnCount(); ++i) {
        const TColumn *column = h.grid->Columns(i);
        titles << column->Title();
        alignments << (column->Alignment() == taRightJustify ? "R" : "L");
        EXPECT_EQ(column->Width, ExpectedWidth(column->Field(), column->Title(), h.grid->Font, h.grid->TitleFont))
            << column->Title().toStdString();
    }
    EXPECT_EQ(titles.join('|'), "Name|Length (cm)|No");
    EXPECT_EQ(alignments.join(""), "LRR");
    TCanvas canvas;
    *canvas.Font = h.grid->TitleFont;
    EXPECT_EQ(h.grid->Columns(1)->Width, canvas.TextWidth(QStringLiteral("Length (cm)")) + 4);
    EXPECT_EQ(h.Check(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridColumns, BothEngines(), engineCaseName);
