// Two programs on one file: a post or delete writes only while the record still holds what the user
// saw; otherwise the user is asked, and each answer leaves the file and the dataset as it promises.
#include <gtest/gtest.h>

#include "SpeciesTable.h"

namespace {
enum class Act { post, remove };

struct ConflictCase
{
    const char *name;
    Act act;
    const char *column;  // what the user changes, to typed (a hex blob for "Graphic")
    const char *typed;
    const char *other;   // what another program runs meanwhile
    const char *box;     // what the user is asked about; empty: not asked
    // For each answer (keep mine, take theirs, go on editing): species 30 in the file, then the dataset.
    const char *file[3];
    const char *dataset[3];
};

// In other: %T is the species table, %K picks species 30 (record 3), the one the user works on.
// Species 30 starts as 'Fish 3', 'Cat3', 7.62 cm, no notes, a two-byte picture X'00FF'.
const ConflictCase kCases[] = {
    {"SameColumnChanged", Act::post, "Common_Name", "Mine", "UPDATE %T SET \"Common_Name\" = 'Theirs' WHERE %K",
     "Common_Name: Fish 3 / Theirs / Mine",
     {"'Mine'|'Cat3'|7.6200000000000001|NULL|X'00FF'", "'Theirs'|'Cat3'|7.6200000000000001|NULL|X'00FF'",
      "'Theirs'|'Cat3'|7.6200000000000001|NULL|X'00FF'"},
     {"browse Mine|Cat3", "browse Theirs|Cat3", "edit Mine|Cat3"}},
    {"OtherColumnChangedMerges", Act::post, "Common_Name", "Mine", "UPDATE %T SET \"Category\" = 'Theirs' WHERE %K", "",
     {"'Mine'|'Theirs'|7.6200000000000001|NULL|X'00FF'", "'Mine'|'Theirs'|7.6200000000000001|NULL|X'00FF'",
      "'Mine'|'Theirs'|7.6200000000000001|NULL|X'00FF'"},
     {"browse Mine|Theirs", "browse Mine|Theirs", "browse Mine|Theirs"}},
    {"RowDeleted", Act::post, "Common_Name", "Mine", "DELETE FROM %T WHERE %K", "deleted",
     {"'Mine'|'Cat3'|7.6200000000000001|NULL|X'00FF'", "", ""},
     {"browse Mine|Cat3", "browse Fish 4|Cat4", "edit Mine|Cat3"}},
    {"RowDeletedAndANewOneUnderTheSameKey", Act::post, "Common_Name", "Mine",
     "DELETE FROM %T WHERE %K; INSERT INTO %T (\"Species No\", \"Common_Name\", \"Category\") VALUES (30, 'Another', 'New')",
     "Common_Name: Fish 3 / Another / Mine",
     {"'Mine'|'New'|NULL|NULL|NULL", "'Another'|'New'|NULL|NULL|NULL", "'Another'|'New'|NULL|NULL|NULL"},
     {"browse Mine|New", "browse Another|New", "edit Mine|Cat3"}},
    {"BothNull", Act::post, "Notes", "Mine", "UPDATE %T SET \"Notes\" = NULL WHERE %K", "",
     {"'Fish 3'|'Cat3'|7.6200000000000001|'Mine'|X'00FF'", "'Fish 3'|'Cat3'|7.6200000000000001|'Mine'|X'00FF'",
      "'Fish 3'|'Cat3'|7.6200000000000001|'Mine'|X'00FF'"},
     {"browse Fish 3|Cat3", "browse Fish 3|Cat3", "browse Fish 3|Cat3"}},
    {"FloatChangedInThe17thDigit", Act::post, "Length (cm)", "8",
     "UPDATE %T SET \"Length (cm)\" = 7.6200000000000019 WHERE %K",
     "Length (cm): 7.6200000000000001 / 7.6200000000000019 / 8",
     {"'Fish 3'|'Cat3'|8.0|NULL|X'00FF'", "'Fish 3'|'Cat3'|7.6200000000000019|NULL|X'00FF'",
      "'Fish 3'|'Cat3'|7.6200000000000019|NULL|X'00FF'"},
     {"browse Fish 3|Cat3", "browse Fish 3|Cat3", "edit Fish 3|Cat3"}},
    {"BlobChanged", Act::post, "Graphic", "6D696E65", "UPDATE %T SET \"Graphic\" = X'00FE' WHERE %K",
     "Graphic: (2 bytes) / (2 bytes) / (4 bytes)",
     {"'Fish 3'|'Cat3'|7.6200000000000001|NULL|X'6D696E65'", "'Fish 3'|'Cat3'|7.6200000000000001|NULL|X'00FE'",
      "'Fish 3'|'Cat3'|7.6200000000000001|NULL|X'00FE'"},
     {"browse Fish 3|Cat3", "browse Fish 3|Cat3", "edit Fish 3|Cat3"}},
    {"DeleteOfAChangedRow", Act::remove, nullptr, nullptr, "UPDATE %T SET \"Category\" = 'Theirs' WHERE %K",
     "Category: Cat3 / Theirs /",
     {"", "'Fish 3'|'Theirs'|7.6200000000000001|NULL|X'00FF'", "'Fish 3'|'Theirs'|7.6200000000000001|NULL|X'00FF'"},
     {"browse Fish 4|Cat4", "browse Fish 3|Theirs", "browse Fish 3|Cat3"}},
    {"DeleteOfADeletedRow", Act::remove, nullptr, nullptr, "DELETE FROM %T WHERE %K", "",
     {"", "", ""},
     {"browse Fish 4|Cat4", "browse Fish 4|Cat4", "browse Fish 4|Cat4"}},
};

const TConflictAction kAnswers[] = {caKeepMine, caTakeTheirs, caKeepEditing};
const char *const kAnswerNames[] = {"KeepMine", "TakeTheirs", "GoOnEditing"};

class Conflicts : public ::testing::WithParamInterface<std::tuple<int, int, Engine>>, public SpeciesTable
{
protected:
    Conflicts() : SpeciesTable(40, 7, "busy_timeout=200\n", std::get<2>(GetParam())) {}
    const ConflictCase &c() const { return kCases[std::get<0>(GetParam())]; }
    int answer() const { return std::get<1>(GetParam()); }

    // Species 30 as SQL literals, the length to 17 digits (at least one after the point).
    QString species30()
    {
        if (engine == Engine::SQLite)
            return Sql("SELECT quote(\"Common_Name\"), quote(\"Category\"),"
                       " iif(\"Length (cm)\" IS NULL, 'NULL', printf('%!.17g', \"Length (cm)\")),"
                       " quote(\"Notes\"), quote(\"Graphic\") FROM \"biolife.DB\" WHERE \"Species No\" = 30");
        // The server prints the shortest text that reads back as the same double: the 17 digits are
        // made from that here.
        QStringList columns = Sql("SET extra_float_digits = 3; SELECT quote_nullable(\"Common_Name\"),"
                                  " quote_nullable(\"Category\"), COALESCE(\"Length (cm)\"::text, 'NULL'),"
                                  " quote_nullable(\"Notes\"),"
                                  " COALESCE('X''' || upper(encode(\"Graphic\", 'hex')) || '''', 'NULL')"
                                  " FROM \"biolife.DB\" WHERE \"Species No\" = 30")
                                  .split('|');
        if (columns.size() == 5 && columns[2] != "NULL") {
            columns[2] = QString::number(columns[2].toDouble(), 'g', 17);
            if (!columns[2].contains('.') && !columns[2].contains('e')) columns[2] += ".0";
        }
        return columns.join('|');
    }
    QString dataset() { return QStringLiteral("%1 %2|%3").arg(stateName(table->State()), f("Common_Name")->AsString(), f("Category")->AsString()); }
};

QString describe(const TRecordConflict &conflict)
{
    if (conflict.deleted) return QStringLiteral("deleted");
    QStringList fields;
    for (const TFieldConflict &f : conflict.fields)
        fields << QStringLiteral("%1: %2 / %3 / %4").arg(f.field, f.original, f.theirs, f.mine).trimmed();
    return fields.join("; ");
}
}

TEST_P(Conflicts, EachAnswerLeavesTheFileAndTheDatasetAsItSays)
{
    Sql(forEngine("UPDATE \"biolife.DB\" SET \"Graphic\" = X'00FF' WHERE \"Species No\" = 30", engine));
    table->Close();
    table->Open();
    table->MoveBy(2);
    ASSERT_EQ(where(), "recno=3 key=30 state=browse");
    QString asked;
    table->OnConflict = [&](TDataSet *, const TRecordConflict &conflict) {
        asked = describe(conflict);
        return kAnswers[answer()];
    };
    const QString other =
        forEngine(QString(c().other).replace("%T", "\"biolife.DB\"").replace("%K", "\"Species No\" = 30"), engine);

    bool aborted = false;
    try {
        if (c().act == Act::post) {
            table->Edit();
            if (QString(c().column) == "Graphic") f("Graphic")->SetValue(QByteArray::fromHex(c().typed));
            else f(c().column)->SetText(c().typed);
            Sql(other);
            table->Post();
        } else {
            Sql(other);
            table->Delete();
        }
    } catch (const EAbort &) {
        aborted = true;
    }

    EXPECT_EQ(asked, c().box);
    EXPECT_EQ(aborted, !asked.isEmpty() && kAnswers[answer()] == caKeepEditing);
    EXPECT_EQ(species30(), c().file[answer()]);
    EXPECT_EQ(dataset(), c().dataset[answer()]);
    EXPECT_EQ(table->CheckWindow(), "");
    // Whatever was answered, the next move shows the file as it is.
    if (table->State() == dsEdit) table->Cancel();
    table->First();
    EXPECT_EQ(windowAgainstFile(), "");
}

INSTANTIATE_TEST_SUITE_P(TwoPrograms, Conflicts,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCases))), ::testing::Range(0, 3),
                                            BothEngines()),
                         [](const auto &info) {
                             return std::string(kCases[std::get<0>(info.param)].name) + "_" +
                                    kAnswerNames[std::get<1>(info.param)] +
                                    engineSuffix(std::get<2>(info.param));
                         });

namespace {
class NobodyToAsk : public SpeciesTableOn
{
};
}

// Without anyone to ask, a conflict is an error and the edit stays as typed.
TEST_P(NobodyToAsk, AConflictIsAnErrorAndKeepsTheEdit)
{
    table->Edit();
    f("Common_Name")->SetText("Mine");
    Sql("UPDATE \"biolife.DB\" SET \"Common_Name\" = 'Theirs' WHERE \"Species No\" = 10");
    try {
        table->Post();
        FAIL() << "posted";
    } catch (const ERecordConflict &e) {
        EXPECT_EQ(e.Message(), "Cannot post the record: the record was changed by another user");
    }
    EXPECT_EQ(where(), "recno=1 key=10 state=edit");
    EXPECT_EQ(f("Common_Name")->AsString(), "Mine");
    EXPECT_EQ(row(10), "Theirs|2.54");
}

INSTANTIATE_TEST_SUITE_P(Engines, NobodyToAsk, BothEngines(), engineCaseName);
