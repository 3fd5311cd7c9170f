// A table cursor's sorted and filtered views, on both engines, against a full SELECT of the same rows
// in the same order: every page, jump, skip, record number, count and search, across the border
// between the empty values and the others; and writes in a view (a row that moves, a row that no
// longer passes the filter, a conflict found by the table's key).
#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>

#include "Connection.h"
#include "SpeciesTable.h"
#include "TableCursor.h"

namespace {
enum { cSpeciesNo, cCategory, cCommonName, cSpeciesName, cLengthCm, cLengthIn, cNotes, cGraphic };
const char *const kColumns[] = {"\"Species No\"", "\"Category\"", "\"Common_Name\"", "\"Species Name\"",
                                "\"Length (cm)\"", "\"Length_In\"", "\"Notes\"", "\"Graphic\""};
constexpr int Rows = 45;

// Ties, empty values, letters in both cases and a value that is a prefix of another, so that the
// order's every rule is needed.
QString rows()
{
    const char *categories[] = {"Reef", "reef", nullptr, "Angel", "Zander", "Reef", "Angelfish", nullptr, "Reef"};
    QString sql;
    for (int i = 1; i <= Rows; ++i) {
        const char *category = categories[i % 9];
        const QString name = i % 11 == 0 ? QStringLiteral("NULL") : QStringLiteral("'Fish %1'").arg(i % 7);
        const QString length = i % 4 == 0 ? QStringLiteral("NULL") : QString::number((i % 5) * 1.5);
        sql += QStringLiteral("INSERT INTO \"biolife.DB\" VALUES (%1, %2, %3, 'Piscis %1', %4, NULL, NULL, NULL);\n")
                   .arg(i * 10)
                   .arg(category ? QStringLiteral("'%1'").arg(category) : QStringLiteral("NULL"), name, length);
    }
    return sql;
}

struct ViewCase
{
    const char *name;
    TCursorView view;
    const char *where;  // the same filter in SQL, for the full SELECT; empty: none
};

TCursorView ordered(int column, bool descending)
{
    TCursorView v;
    v.orderColumn = column;
    v.descending = descending;
    return v;
}
TCursorView filtered(TCursorView v, std::vector<TCursorView::Equal> equal, QString text = {}, std::vector<int> in = {})
{
    v.equal = std::move(equal);
    v.containsText = std::move(text);
    v.containsColumns = std::move(in);
    return v;
}

const ViewCase kViews[] = {
    {"KeyOrder", {}, ""},
    {"CategoryAscending", ordered(cCategory, false), ""},
    {"CategoryDescending", ordered(cCategory, true), ""},
    {"LengthAscending", ordered(cLengthCm, false), ""},
    {"LengthDescending", ordered(cLengthCm, true), ""},
    {"NameAscending", ordered(cCommonName, false), ""},
    {"KeyColumnDescending", ordered(cSpeciesNo, true), ""},
    {"OnlyReef", filtered({}, {{cCategory, QStringLiteral("Reef")}}), "\"Category\" = 'Reef'"},
    {"OnlyEmptyCategoryByLength", filtered(ordered(cLengthCm, false), {{cCategory, QVariant()}}), "\"Category\" IS NULL"},
    {"ReefByNameDescending", filtered(ordered(cCommonName, true), {{cCategory, QStringLiteral("Reef")}}),
     "\"Category\" = 'Reef'"},
    {"ContainingFish3ByCategory", filtered(ordered(cCategory, false), {}, QStringLiteral("fish 3"), {cCommonName, cNotes}),
     "lower(\"Common_Name\") LIKE '%fish 3%'"},
    {"NothingMatches", filtered(ordered(cCategory, false), {{cCategory, QStringLiteral("Nowhere")}}),
     "\"Category\" = 'Nowhere'"},
};

QStringList keysOf(const TCursorRows &rows)
{
    QStringList keys;
    for (const TCursorRow &r : rows) keys << QString::number(r.key.back().toDouble());
    return keys;
}

class TableViewTest : public OnEngine<std::tuple<Engine, int>>
{
protected:
    const ViewCase &viewCase() const { return kViews[std::get<int>(GetParam())]; }

    void SetUp() override
    {
        OnEngine::SetUp();
        if (IsSkipped()) return;
        store = std::make_unique<SpeciesStore>(rows(), QString(), engine());
        cursor = std::make_unique<TTableCursor>(TConnection::ForAlias("DBDEMOS"), "biolife.DB");
        cursor->SetView(viewCase().view);
    }

    // The view's keys by a full SELECT: empty values first ascending, last descending, ties by the key.
    QStringList expected() const
    {
        const TCursorView &v = viewCase().view;
        QString order = QStringLiteral("\"Species No\"");
        if (v.Ordered()) {
            const QString c = kColumns[v.orderColumn];
            order = v.descending ? QStringLiteral("(%1 IS NULL) ASC, %1 DESC, \"Species No\" DESC").arg(c)
                                 : QStringLiteral("(%1 IS NULL) DESC, %1 ASC, \"Species No\" ASC").arg(c);
        }
        const QString where = *viewCase().where ? QStringLiteral(" WHERE ") + viewCase().where : QString();
        QStringList keys;
        for (const QString &k : store->Sql("SELECT \"Species No\" FROM \"biolife.DB\"" + where + " ORDER BY " + order)
                                    .split('\n', Qt::SkipEmptyParts))
            keys << QString::number(k.toDouble());
        return keys;
    }
    // The cursor's key of the row with table key k, as a page hands it out.
    TRecordKey keyOf(const QString &k)
    {
        for (const TCursorRow &r : cursor->First(Rows))
            if (QString::number(r.key.back().toDouble()) == k) return r.key;
        ADD_FAILURE() << "no row " << k.toStdString();
        return {};
    }

    std::unique_ptr<SpeciesStore> store;
    std::unique_ptr<TTableCursor> cursor;
};

TEST_P(TableViewTest, PagesJumpsCountsAndRecordNumbersFollowTheFullSelect)
{
    const QStringList all = expected();
    const int n = int(all.size());
    EXPECT_EQ(cursor->RecordCount(), n);
    EXPECT_EQ(keysOf(cursor->First(Rows + 5)), all);
    if (n == 0) {
        EXPECT_TRUE(cursor->Last(3).empty());
        EXPECT_TRUE(cursor->At(0, 3).empty());
        return;
    }

    // Forwards and backwards a page at a time.
    QStringList forwards = keysOf(cursor->First(4));
    while (int(forwards.size()) < n) {
        const QStringList page = keysOf(cursor->After(keyOf(forwards.back()), 4, 0));
        ASSERT_FALSE(page.isEmpty()) << "after " << forwards.back().toStdString();
        forwards += page;
    }
    EXPECT_EQ(forwards, all);
    QStringList backwards = keysOf(cursor->Last(4));
    while (int(backwards.size()) < n) {
        const QStringList page = keysOf(cursor->Before(keyOf(backwards.front()), 4, 0));
        ASSERT_FALSE(page.isEmpty()) << "before " << backwards.front().toStdString();
        backwards = page + backwards;
    }
    EXPECT_EQ(backwards, all);

    // Every place: the row there, its record number, and skips from it both ways and from the ends.
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(QStringLiteral("place %1, key %2").arg(i).arg(all[i]).toStdString());
        EXPECT_EQ(keysOf(cursor->At(i, 3)), all.mid(i, 3));
        const TRecordKey key = keyOf(all[i]);
        EXPECT_EQ(cursor->CountBefore(key), i);
        EXPECT_EQ(keysOf(cursor->From(key, 2)), all.mid(i, 2));
        for (int skip : {0, 1, 5, 17}) {
            EXPECT_EQ(keysOf(cursor->After(key, 3, skip)), all.mid(i + 1 + skip, 3)) << "skip " << skip;
            const int end = std::max(0, i - skip);
            const int start = std::max(0, end - 3);
            EXPECT_EQ(keysOf(cursor->Before(key, 3, skip)), all.mid(start, end - start)) << "skip " << skip;
        }
    }
    for (int skip : {0, 2, 9, n - 2, n + 3}) {
        const int end = std::max(0, n - skip), start = std::max(0, end - 4);
        EXPECT_EQ(keysOf(cursor->Last(4, skip)), all.mid(start, end - start)) << "skip " << skip;
    }
    EXPECT_TRUE(cursor->At(n, 3).empty());
}

TEST_P(TableViewTest, FindGoesInTheViewsOrderAndStaysInsideIt)
{
    const QStringList all = expected();
    // The rows of the view whose name holds "fish 2", by a full SELECT, in the view's order.
    const QStringList matching = [&] {
        QStringList keys;
        for (const QString &k : store->Sql("SELECT \"Species No\" FROM \"biolife.DB\" WHERE lower(\"Common_Name\") "
                                           "LIKE '%fish 2%'")
                                    .split('\n', Qt::SkipEmptyParts))
            keys << QString::number(k.toDouble());
        QStringList inOrder;
        for (const QString &k : all)
            if (keys.contains(k)) inOrder << k;
        return inOrder;
    }();
    const auto find = [&](const TRecordKey *after, bool forward, const TRecordKey *until = nullptr) {
        const auto found = cursor->Find(after, forward, {cCommonName}, QStringLiteral("FISH 2"), until);
        return found ? QString::number(found->back().toDouble()) : QStringLiteral("none");
    };
    EXPECT_EQ(find(nullptr, true), matching.isEmpty() ? "none" : matching.front());
    EXPECT_EQ(find(nullptr, false), matching.isEmpty() ? "none" : matching.back());
    for (int i = 0; i < int(all.size()); i += 4) {
        SCOPED_TRACE(all[i].toStdString());
        const TRecordKey key = keyOf(all[i]);
        const auto next = std::find_if(all.begin() + i + 1, all.end(), [&](const QString &k) { return matching.contains(k); });
        EXPECT_EQ(find(&key, true), next == all.end() ? QStringLiteral("none") : *next);
        const auto previous = std::find_if(all.rbegin() + (all.size() - i), all.rend(),
                                           [&](const QString &k) { return matching.contains(k); });
        EXPECT_EQ(find(&key, false), previous == all.rend() ? QStringLiteral("none") : *previous);
        // From the first row up to this one, included.
        const auto upTo = std::find_if(all.begin(), all.begin() + i + 1, [&](const QString &k) { return matching.contains(k); });
        EXPECT_EQ(find(nullptr, true, &key), upTo == all.begin() + i + 1 ? QStringLiteral("none") : *upTo);
    }
}

std::string viewCaseName(const ::testing::TestParamInfo<std::tuple<Engine, int>> &info)
{
    return kViews[std::get<int>(info.param)].name + engineSuffix(std::get<Engine>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Views, TableViewTest,
                         ::testing::Combine(BothEngines(), ::testing::Range(0, int(std::size(kViews)))), viewCaseName);

// Writes in a sorted, filtered view.
class TableViewWriteTest : public OnEngine<Engine>
{
protected:
    void SetUp() override
    {
        OnEngine::SetUp();
        if (IsSkipped()) return;
        store = std::make_unique<SpeciesStore>(rows(), QString(), engine());
        cursor = std::make_unique<TTableCursor>(TConnection::ForAlias("DBDEMOS"), "biolife.DB");
        view = filtered(ordered(cCommonName, false), {{cCategory, QStringLiteral("Reef")}});
        cursor->SetView(view);
    }
    TCursorRow rowOf(double key)
    {
        for (TCursorRow &r : cursor->First(Rows))
            if (r.key.back().toDouble() == key) return r;
        ADD_FAILURE() << "no row " << key;
        return {};
    }

    std::unique_ptr<SpeciesStore> store;
    std::unique_ptr<TTableCursor> cursor;
    TCursorView view;
};

TEST_P(TableViewWriteTest, AWriteReturnsTheRowsNewPlaceAndAConflictIsFoundByTheTablesKey)
{
    // 50 is "Reef", "Fish 5": renamed, it moves to the end of the order, and its key says so.
    TCursorRow row = rowOf(50);
    ASSERT_EQ(row.values.size(), size_t(cGraphic + 1));
    std::vector<bool> modified(row.values.size(), false);
    modified[cCommonName] = true;
    std::vector<QVariant> values = row.values;
    values[cCommonName] = QStringLiteral("ZZ last");
    const TCursorRow written = cursor->Update(row.key, row.values, values, modified);
    EXPECT_EQ(written.key, (TRecordKey{QStringLiteral("ZZ last"), 50.0}));
    EXPECT_EQ(cursor->CountBefore(written.key), cursor->RecordCount() - 1);

    // Moved out of the filter by its own write: the row is written, and is no longer in the view.
    values = written.values;
    values[cCategory] = QStringLiteral("Gone");
    modified.assign(values.size(), false);
    modified[cCategory] = true;
    const qint64 before = cursor->RecordCount();
    cursor->Update(written.key, written.values, values, modified);
    EXPECT_EQ(cursor->RecordCount(), before - 1);

    // Another program moves a row out of the filter: our edit of it is a conflict with the row as it
    // is now (found by the table's key, outside the view), not a deleted record.
    row = rowOf(80);
    ASSERT_EQ(row.values.size(), size_t(cGraphic + 1));
    store->Outside("UPDATE \"biolife.DB\" SET \"Category\" = 'Elsewhere', \"Common_Name\" = 'Theirs' WHERE \"Species No\" = 80");
    values = row.values;
    values[cCommonName] = QStringLiteral("Mine");
    modified.assign(values.size(), false);
    modified[cCommonName] = true;
    try {
        cursor->Update(row.key, row.values, values, modified);
        ADD_FAILURE() << "no conflict";
    } catch (const ERecordConflict &e) {
        ASSERT_TRUE(e.Current().has_value()) << e.Message().toStdString();
        EXPECT_EQ(e.Current()->values[cCommonName].toString(), "Theirs");
    }
    EXPECT_EQ(store->Sql("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 80"), "Theirs");

    // Inserted and deleted in the view.
    std::vector<QVariant> fresh(values.size());
    fresh[cSpeciesNo] = 5.0;
    fresh[cCategory] = QStringLiteral("Reef");
    fresh[cCommonName] = QStringLiteral("A first");
    modified.assign(values.size(), false);
    modified[cSpeciesNo] = modified[cCategory] = modified[cCommonName] = true;
    const TCursorRow inserted = cursor->Insert(fresh, modified);
    // After the empty names, before every other.
    EXPECT_EQ(QString::number(cursor->CountBefore(inserted.key)),
              store->Sql("SELECT count(*) FROM \"biolife.DB\" WHERE \"Category\" = 'Reef' AND \"Common_Name\" IS NULL"));
    EXPECT_EQ(keysOf(cursor->At(cursor->CountBefore(inserted.key), 1)), QStringList{"5"});
    cursor->Delete(inserted.key, inserted.values);
    EXPECT_EQ(store->Sql("SELECT count(*) FROM \"biolife.DB\" WHERE \"Species No\" = 5"), "0");
}

TEST_P(TableViewWriteTest, AViewThatCannotBeShownIsRefusedAndTheOldOneKept)
{
    TCursorView byPicture;
    byPicture.orderColumn = cGraphic;
    EXPECT_THROW(cursor->SetView(byPicture), EDatabaseError);
    TCursorView noColumn;
    noColumn.equal = {{42, 1}};
    EXPECT_THROW(cursor->SetView(noColumn), EDatabaseError);
    EXPECT_EQ(cursor->View(), view);
    // A filter value is bound, never SQL.
    cursor->SetView(filtered({}, {{cCategory, QStringLiteral("Reef' OR 1=1 --")}}, QStringLiteral("%' OR '1'='1"), {cCommonName}));
    EXPECT_EQ(cursor->RecordCount(), 0);
    // The current row's key in the next view: with the order's value; none where the filter leaves it out.
    cursor->SetView({});
    const TRecordKey plainKey{30.0};
    const TCursorView byName = ordered(cCommonName, false);
    EXPECT_EQ(cursor->SetView(byName, &plainKey), (TRecordKey{QStringLiteral("Fish 3"), 30.0}));
    const TRecordKey namedKey{QStringLiteral("Fish 3"), 30.0};
    EXPECT_EQ(cursor->SetView(filtered(byName, {{cCategory, QStringLiteral("Reef")}}), &namedKey), std::nullopt);
    // Back to key order: every row, in key order.
    EXPECT_EQ(cursor->SetView({}, &namedKey), (TRecordKey{30.0}));
    EXPECT_EQ(cursor->RecordCount(), Rows);
    EXPECT_EQ(keysOf(cursor->First(2)), (QStringList{"10", "20"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, TableViewWriteTest, BothEngines(), engineCaseName);

// The key index of a sorted or filtered view: each run walked in its own order, so that a jump, a
// record number and the count answer as the statements do, across marks and the border of the runs.
constexpr int IndexedRows = 9000;  // the empty categories' run has marks at 0 and 4096

QString manyRows()
{
    return QStringLiteral(
               "INSERT INTO \"biolife.DB\" (\"Species No\", \"Category\", \"Common_Name\", \"Length (cm)\") "
               "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < %1) "
               "SELECT n * 10, CASE WHEN n % 3 = 0 THEN 'C' || (n % 7) END, 'F' || (n % 101), "
               "CASE WHEN n % 5 <> 0 THEN (n % 13) * 1.5 END FROM seq;\n")
        .arg(IndexedRows);
}

const ViewCase kIndexedViews[] = {
    {"CategoryAscending", ordered(cCategory, false), ""},
    {"CategoryDescending", ordered(cCategory, true), ""},
    {"LengthAscendingOfNameF7", filtered(ordered(cLengthCm, false), {}, QStringLiteral("f7"), {cCommonName}), ""},
    {"OnlyEmptyCategoryByName", filtered(ordered(cCommonName, false), {{cCategory, QVariant()}}), ""},
};

class TableViewIndexTest : public OnEngine<std::tuple<Engine, int>>
{
protected:
    void SetUp() override
    {
        OnEngine::SetUp();
        if (IsSkipped()) return;
        store = std::make_unique<SpeciesStore>(manyRows(), QString(), engine());
        const TCursorView &view = kIndexedViews[std::get<int>(GetParam())].view;
        walked = std::make_unique<TTableCursor>(TConnection::ForAlias("DBDEMOS"), "biolife.DB");
        walked->SetView(view);
        indexed = std::make_unique<TTableCursor>(TConnection::ForAlias("DBDEMOS"), "biolife.DB");
        indexed->SetView(view);
        indexed->CountReady = [this] { ++told; };
        const qint64 first = indexed->CountInBackground();
        EXPECT_TRUE(first == -1 || first == walked->RecordCount()) << first;
        EXPECT_TRUE(QTest::qWaitFor([&] { return told > 0 && indexed->Indexed(); }, 30000)) << "no index was built";
    }

    // The first difference between the two cursors, or empty.
    QString differences()
    {
        const qint64 count = walked->RecordCount();
        if (indexed->RecordCount() != count || indexed->CountInBackground() != count)
            return QStringLiteral("count %1, walked %2").arg(indexed->RecordCount()).arg(count);
        std::vector<qint64> offsets{0, 1, 4095, 4096, 4097, count / 2, count - 2, count - 1, count, count + 3};
        for (qint64 border : {qint64(3000), qint64(6000), qint64(1800), qint64(7200)})
            for (qint64 d : {-1, 0, 1}) offsets.push_back(border + d);
        for (qint64 offset : offsets) {
            if (offset < 0) continue;
            const QStringList mine = keysOf(indexed->At(offset, 3)), theirs = keysOf(walked->At(offset, 3));
            if (mine != theirs) return QStringLiteral("At(%1): %2, walked %3").arg(offset).arg(mine.join(','), theirs.join(','));
            const TCursorRows at = walked->At(offset, 1);
            if (!at.empty() && indexed->CountBefore(at.front().key) != offset)
                return QStringLiteral("CountBefore at %1 = %2").arg(offset).arg(indexed->CountBefore(at.front().key));
        }
        for (qint64 skip : {qint64(0), qint64(1), qint64(4096), count / 2, count - 3, count + 1}) {
            const QStringList mine = keysOf(indexed->Last(3, skip)), theirs = keysOf(walked->Last(3, skip));
            if (mine != theirs) return QStringLiteral("Last(3, %1): %2, walked %3").arg(skip).arg(mine.join(','), theirs.join(','));
        }
        return QString();
    }

    std::unique_ptr<SpeciesStore> store;
    std::unique_ptr<TTableCursor> walked, indexed;
    int told = 0;
};

TEST_P(TableViewIndexTest, JumpsRecordNumbersAndCountsAnswerAsTheStatementsDo)
{
    EXPECT_EQ(differences(), "");
    // Our own write moves a row within the view, or out of it: the runs are walked again.
    const TCursorRow row = indexed->At(5, 1).front();
    std::vector<QVariant> values = row.values;
    std::vector<bool> modified(values.size(), false);
    values[cCategory] = QStringLiteral("C9");
    values[cCommonName] = QStringLiteral("F7 moved");
    modified[cCategory] = modified[cCommonName] = true;
    indexed->Update(row.key, row.values, values, modified);
    EXPECT_TRUE(QTest::qWaitFor([&] { return indexed->Indexed(); }, 30000));
    EXPECT_EQ(differences(), "");
    // An insert into the middle of a run and a delete near the end, each in its place at once.
    std::vector<QVariant> inserted(values.size());
    std::vector<bool> given(values.size(), false);
    inserted[cSpeciesNo] = 45005;
    inserted[cCategory] = QStringLiteral("C3");
    inserted[cCommonName] = QStringLiteral("F50 new");
    inserted[cLengthCm] = 3.0;
    given[cSpeciesNo] = given[cCategory] = given[cCommonName] = given[cLengthCm] = true;
    indexed->Insert(inserted, given);
    const TCursorRow doomed = indexed->Last(2).front();
    indexed->Delete(doomed.key, doomed.values);
    EXPECT_TRUE(QTest::qWaitFor([&] { return indexed->Indexed(); }, 30000));
    EXPECT_EQ(differences(), "");
}

std::string indexedCaseName(const ::testing::TestParamInfo<std::tuple<Engine, int>> &info)
{
    return kIndexedViews[std::get<int>(info.param)].name + engineSuffix(std::get<Engine>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Views, TableViewIndexTest,
                         ::testing::Combine(BothEngines(), ::testing::Range(0, int(std::size(kIndexedViews)))),
                         indexedCaseName);
}  // namespace
