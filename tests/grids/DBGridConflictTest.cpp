// What a user of the grid sees when another program writes the same table: the conflict box and its
// three answers, the idle pick-up of outside changes (on both engines), and a read-only file that says
// so at once (SQLite's).
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <unistd.h>

#include "GridHarness.h"

namespace {
// Answers the next message box by the button with text (mnemonic marks ignored); remembers what it said.
class ChoiceAnswerer
{
public:
    // Must be made before the key that brings up the box, because that key press does not return
    // until the box closes. The zero-interval timer looks for a modal box on each pass of the
    // event loop, including the box's own loop, and stops at the first one it finds.
    explicit ChoiceAnswerer(QString choice) : choice_(std::move(choice))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            timer_.stop();
            Text = box->text() + '\n' + box->informativeText();
            for (QAbstractButton *b : box->buttons()) {
                Choices << b->text().remove('&');
                if (b->text().remove('&') == choice_) QTest::mouseClick(b, Qt::LeftButton);
            }
            // Reached with the box still open when no button has the wanted text; closing it lets
            // the test fail on its checks instead of hanging.
            if (box->isVisible()) box->reject();
        });
        timer_.start();
    }

    QString Text;
    QStringList Choices;

private:
    QString choice_;
    QTimer timer_;
};

struct AnswerCase
{
    const char *choice;
    const char *file;   // Common_Name of species 10 afterwards
    const char *state;  // the grid afterwards
};

// The parameter pairs an answer with an engine, so each answer is tried on each engine.
class DBGridConflict : public OnEngine<std::tuple<AnswerCase, Engine>>
{
protected:
    const AnswerCase &answerCase() const { return std::get<AnswerCase>(GetParam()); }
};
class DBGridOutsideChanges : public OnEngine<>
{
};
}

TEST_P(DBGridConflict, TheBoxNamesTheFieldAndEachAnswerDoesWhatItSays)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Right);
    h.Key(Qt::Key_Right);  // Common_Name of record 1
    h.Type("Mine");
    // Written after typing began, so the edit started from "Fish 1" while the file now holds
    // "Theirs"; this is what makes the post a conflict.
    h.Sql("UPDATE \"biolife.DB\" SET \"Common_Name\" = 'Theirs' WHERE \"Species No\" = 10;");
    ChoiceAnswerer answer(answerCase().choice);
    // Down posts the edit and so runs into the conflict. The first two answers settle it and the
    // move goes on to record 2; "Go on editing" cancels the move and leaves the editor open on
    // record 1.
    h.Key(Qt::Key_Down);
    EXPECT_EQ(answer.Text, "The record was changed by another user while you were editing it.\n"
                           "Common_Name: was \"Fish 1\", now \"Theirs\", yours \"Mine\"");
    // The button order in a message box depends on the platform's style, so the texts are sorted
    // before comparing.
    answer.Choices.sort();
    EXPECT_EQ(answer.Choices.join(", "), "Go on editing, Keep mine, Take theirs");
    EXPECT_EQ(h.Row(10, "\"Common_Name\""), answerCase().file);
    EXPECT_EQ(h.State(), answerCase().state);
    EXPECT_EQ(h.Errors.join("; "), "");
    EXPECT_EQ(h.Check(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DBGridConflict,
    ::testing::Combine(::testing::Values(AnswerCase{"Keep mine", "Mine", "recno=2 row=2 col=3 state=browse"},
                                         AnswerCase{"Take theirs", "Theirs", "recno=2 row=2 col=3 state=browse"},
                                         AnswerCase{"Go on editing", "Theirs", "recno=1 row=1 col=3 state=edit editor=Mine"}),
                       BothEngines()),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so "Keep mine" becomes
        // "Keepmine" before the engine's suffix.
        return QString(std::get<AnswerCase>(info.param).choice).remove(' ').toStdString() +
               engineSuffix(std::get<Engine>(info.param));
    });

TEST_P(DBGridOutsideChanges, AnIdleGridPicksUpAnotherProgramsInsert)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Down);  // species 20, record 2
    h.Outside("INSERT INTO \"biolife.DB\" (\"Species No\") VALUES (5);");
    // Species 5 sorts before 10, so species 20 moves from record 2 to record 3. The grid must
    // follow the species, not the record number.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.table->RecNo() == 3; }, 5000));
    EXPECT_EQ(h.State(), "recno=3 row=3 col=1 state=browse");
    EXPECT_EQ(h.Window(), "5 10 20 30 40 50");
    EXPECT_EQ(h.table->RecordCount(), 6);
    EXPECT_EQ(h.Check(), "");
}

TEST_P(DBGridOutsideChanges, AnOpenEditorKeepsItsRecordUntilItCloses)
{
    GridHarness h(engine());
    ASSERT_TRUE(h.ready);
    h.Key(Qt::Key_Down);
    h.Key(Qt::Key_F2);  // open on species 20, nothing typed yet
    h.Outside("DELETE FROM \"biolife.DB\" WHERE \"Species No\" = 10;");
    // A fixed wait, since the point is that nothing happens; waiting for a condition that already
    // holds would return at once and prove nothing.
    QTest::qWait(1200);  // two idle looks
    EXPECT_EQ(h.State(), "recno=2 row=2 col=1 state=browse editor=20");
    h.Key(Qt::Key_Escape);
    // With the editor closed the delayed refresh goes through: species 10 is gone, so species 20
    // becomes record 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.table->RecNo() == 1; }, 5000));
    EXPECT_EQ(h.Window(), "20 30 40 50");
}

INSTANTIATE_TEST_SUITE_P(Engines, DBGridOutsideChanges, BothEngines(), engineCaseName);

// A file's permissions: SQLite only.
TEST(DBGridReadOnly, TheFirstTryToChangeSaysTheFileIsReadOnly)
{
    // Root passes permission checks, so the writes would succeed and no error would appear.
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    GridHarness h;
    // Closed while the mode changes, so that the table is opened on a file that is already
    // read-only.
    h.table->Close();
    QFile::setPermissions(h.db.Path(), QFile::ReadOwner);
    h.table->Open();
    const QString dump = h.Dump();
    h.Type("x");
    h.Key(Qt::Key_Delete, Qt::ControlModifier);  // no "Delete record?" first
    h.Key(Qt::Key_Insert);
    // One error for each of the three attempts: typing, deleting and inserting.
    ASSERT_EQ(h.Errors.size(), 3);
    EXPECT_EQ(h.Errors[0], "Table biolife.DB cannot be changed: the database file " + h.db.Path() + " is read-only");
    EXPECT_EQ(h.Errors[1], h.Errors[0]);
    EXPECT_EQ(h.State(), "recno=1 row=1 col=1 state=browse");
    EXPECT_EQ(h.Dump(), dump);
    QFile::setPermissions(h.db.Path(), QFile::ReadOwner | QFile::WriteOwner);
}
