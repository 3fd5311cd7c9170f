// The table cursor's search, on both engines: which key it finds for a text in some columns, from where,
// in which direction, up to where; LIKE's wildcards as plain characters, numbers as the grid shows them,
// pictures never, case ignored; and no lock left behind.
#include <gtest/gtest.h>

#include <optional>

#include "Connection.h"
#include "SpeciesTable.h"
#include "TableCursor.h"

namespace {
// Columns by field definition number.
enum { cSpeciesNo, cCategory, cCommonName, cSpeciesName, cLengthCm, cLengthIn, cNotes, cGraphic };

// Seven rows with keys 10 to 70, and the expected keys in kCases depend on their exact texts. For
// instance "shark" stands in the common names of 10, 30 and 60, each time in a different case, so
// a changed or added row can change the answer of several cases.
QString rows()
{
    // The doubled backslash is C++ escaping: the statement, and so the note of row 40, holds a
    // single one.
    return QStringLiteral(
        "INSERT INTO \"biolife.DB\" VALUES (10, 'Shark', 'Blue Shark', 'Prionace glauca', 120.5, 47.4, 'deep water', X'00');\n"
        "INSERT INTO \"biolife.DB\" VALUES (20, 'Ray', 'Manta ray', 'Manta birostris', 450, 177.2, '100% plankton', NULL);\n"
        "INSERT INTO \"biolife.DB\" VALUES (30, 'Shark', 'Tiger shark', 'Galeocerdo cuvier', 300, 118.1, 'snake_eater', NULL);\n"
        "INSERT INTO \"biolife.DB\" VALUES (40, 'Eel', 'Moray', 'Muraena helena', 150, 59, 'back\\slash', NULL);\n"
        "INSERT INTO \"biolife.DB\" VALUES (50, 'Cod', 'Atlantic cod', 'Gadus morhua', 200, 78.7, NULL, X'5348');\n"
        "INSERT INTO \"biolife.DB\" VALUES (60, 'Shark', 'Whale SHARK', 'Rhincodon typus', 1200, 472.4, 'plankton 50%', NULL);\n"
        "INSERT INTO \"biolife.DB\" VALUES (70, 'Goby', 'Speck goby', 'Pygmy test', 2.5e-7, NULL, NULL, NULL);\n");
}

// One search and its answer. The start key is exclusive and need not exist: after 25 the search
// goes on at 30, and backward from 60 it answers 30, not 60 itself.
struct FindCase
{
    const char *name;
    std::optional<double> after;  // none: from the first (last) row
    bool forward;
    // Field definition numbers; the cases also pass repeated and out-of-range ones on purpose.
    std::vector<int> columns;
    const char *text;
    std::optional<double> expected;  // none: nothing found
    // The last key searched, itself included: "tiger" is in row 30, so a limit of 20 gives nothing
    // and a limit of 30 gives 30. Going backward it is the lowest key, and "blue" in row 10 is out
    // of reach with a limit of 20. The default lets most cases leave it out.
    std::optional<double> until = std::nullopt;
};

// Several cases look for what a wrong search would find. With _ as a wildcard, "p_w" would match
// "deep water" in row 10; with % as one, "n%" would match "snake_eater". "0.0" would match 450 if
// whole numbers were written as 450.0.
const FindCase kCases[] = {
    {"from the start", {}, true, {cCommonName}, "shark", 10},
    {"after a key", 10, true, {cCommonName}, "shark", 30},
    {"after a key, to the last", 30, true, {cCommonName}, "shark", 60},
    {"after the last match", 60, true, {cCommonName}, "shark", {}},
    {"after a key between rows", 25, true, {cCommonName}, "shark", 30},
    {"backward from the end", {}, false, {cCommonName}, "shark", 60},
    {"backward before a key", 60, false, {cCommonName}, "shark", 30},
    {"backward before the first match", 10, false, {cCommonName}, "shark", {}},
    {"up to a key before the match", {}, true, {cCommonName}, "tiger", {}, 20},
    {"up to the match itself", {}, true, {cCommonName}, "tiger", 30, 30},
    {"backward down to a key after the match", {}, false, {cCommonName}, "blue", {}, 20},
    {"backward down to the match itself", {}, false, {cCommonName}, "blue", 10, 10},
    {"after a key, up to a key", 10, true, {cCommonName}, "shark", 30, 50},
    {"nothing matches", {}, true, {cCommonName}, "halibut", {}},
    {"an empty text finds nothing", {}, true, {cCommonName}, "", {}},
    {"case ignored", {}, true, {cCommonName}, "WHALE shark", 60},
    {"case ignored in another column", {}, true, {cSpeciesName}, "GADUS", 50},
    {"only the columns given", {}, true, {cCategory}, "manta", {}},
    {"any of several columns", {}, true, {cCategory, cCommonName}, "ray", 20},
    {"a column twice", {}, true, {cCommonName, cCommonName}, "moray", 40},
    {"a column number out of range is ignored", {}, true, {99, -1, cCommonName}, "moray", 40},
    {"% is a character", {}, true, {cNotes}, "0%", 20},
    {"% is a character, backward", {}, false, {cNotes}, "0%", 60},
    {"% matches no other characters", {}, true, {cNotes}, "n%", {}},
    {"_ is a character", {}, true, {cNotes}, "_", 30},
    {"_ matches no other character", {}, true, {cNotes}, "p_w", {}},
    {"\\ is a character", {}, true, {cNotes}, "\\", 40},
    {"\\ before a letter", {}, true, {cNotes}, "k\\s", 40},
    {"\\% is two characters", {}, true, {cNotes}, "\\%", {}},
    {"null never matches", {}, true, {cNotes}, "null", {}},
    {"a float column", {}, true, {cLengthIn}, "47.4", 10},
    {"a float column, a digit inside", {}, true, {cLengthIn}, "7.2", 20},
    {"a float column, the digits of a larger number", {}, true, {cLengthIn}, "77.2", 20},
    {"a float written with an exponent", {}, true, {cLengthCm}, "2.5", 70},
    {"a whole float reads as the grid shows it", {}, true, {cLengthCm}, "1200", 60},
    {"a whole float has no .0", {}, true, {cLengthCm}, "0.0", {}},
    {"the key column", {}, true, {cSpeciesNo}, "5", 50},
    {"a picture never matches", {}, true, {cGraphic}, "SH", {}},
    {"a picture among other columns", {}, true, {cGraphic, cCommonName}, "cod", 50},
};

// GoogleTest builds a new fixture for each test and engine, so the update in one test can't reach
// the rows of another.
class TableFind : public ::testing::TestWithParam<Engine>
{
protected:
    TableFind() : store(rows(), QString(), GetParam()) {}
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so cursor stays null. The test body is then not run, but
        // TearDown still is, and resetting a null pointer does nothing.
        if (store.skipped()) GTEST_SKIP() << "no PostgreSQL server for the tests (run under ctest)";
        cursor = std::make_unique<TTableCursor>(TConnection::ForAlias("DBDEMOS"), "biolife.DB");
    }
    void TearDown() override { cursor.reset(); }

    // Gives the found key as text, so that a hit and "none" compare in the same way. A key that
    // doesn't have exactly one value is reported by its size and so fails the comparison, instead
    // of passing on its first value.
    QString find(const FindCase &c)
    {
        // The 0 only fills the unused key: where the case has no value, Find gets a null pointer
        // instead.
        const TRecordKey after{c.after.value_or(0)}, until{c.until.value_or(0)};
        const std::optional<TRecordKey> found = cursor->Find(c.after ? &after : nullptr, c.forward, c.columns,
                                                             QString::fromUtf8(c.text), c.until ? &until : nullptr);
        if (!found) return QStringLiteral("none");
        return found->size() == 1 ? found->front().toString() : QStringLiteral("a key of %1 values").arg(found->size());
    }

    SpeciesStore store;
    // Declared after store, so it is also destroyed before it.
    std::unique_ptr<TTableCursor> cursor;
};
}  // namespace

TEST_P(TableFind, FindsTheKeyOfTheFirstMatchingRow)
{
    // All cases share one cursor, so a search that disturbed the next would show here. EXPECT_EQ
    // lets the remaining cases run after a failure, and the trace names the one that failed.
    for (const FindCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(c), c.expected ? QString::number(*c.expected) : QStringLiteral("none"));
    }
}

TEST_P(TableFind, TheFoundKeyPagesLikeAnyOther)
{
    const std::optional<TRecordKey> found = cursor->Find(nullptr, true, {cCommonName}, "tiger");
    ASSERT_TRUE(found);
    // From starts at the row of the key itself, unlike Find, which starts beyond it.
    const TCursorRows rows = cursor->From(*found, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().key, *found);
    // Rows 10 and 20 come before the tiger shark's 30.
    EXPECT_EQ(cursor->CountBefore(*found), 2);
}

// Each search is read to its end: another program can write right after it.
TEST_P(TableFind, LeavesNoLockBehind)
{
    // One search that ends on a match and one that finds nothing, since they may finish reading in
    // different ways.
    ASSERT_TRUE(cursor->Find(nullptr, true, {cCommonName}, "shark"));
    ASSERT_FALSE(cursor->Find(nullptr, false, {cCommonName}, "halibut"));
    // Row 40 was "Moray", so a search for "shark" after 30 would have passed it and answered 60.
    // With the new name it must answer 40.
    store.Sql("UPDATE \"biolife.DB\" SET \"Common_Name\" = 'Grey shark' WHERE \"Species No\" = 40;");
    EXPECT_EQ(store.Sql("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 40;"), "Grey shark");
    const TRecordKey after{30.0};
    const std::optional<TRecordKey> found = cursor->Find(&after, true, {cCommonName}, "shark");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->front().toDouble(), 40.0);  // and the cursor sees the change
}

// The TEST_P bodies above run only through this instantiation, once for each engine.
INSTANTIATE_TEST_SUITE_P(Engines, TableFind, BothEngines(), engineCaseName);
