/*
 * Checks what the application layer does with failures, and how MulDiv rounds. The first two tests
 * are plain calls that compare a returned value. The last one goes through the global Application
 * object and a real modal message box, so it needs a running QApplication and no OnException
 * handler set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include "Forms.h"

TEST(StartupErrorText, FollowsTheReportFormat)
{
    const QString withoutPeriod = TApplication::StartupErrorText(EDatabaseError("Table1: Field 'X' not found"));
    EXPECT_TRUE(withoutPeriod.startsWith("Exception EDatabaseError in module "));
    EXPECT_TRUE(withoutPeriod.contains(QRegularExpression(" at [0-9A-F]{8,16}\\.\r\nTable1: Field 'X' not found\\.\r\n$")))
        << withoutPeriod.toStdString();
    const QString withPeriod = TApplication::StartupErrorText(EConvertError("Already ends."));
    EXPECT_TRUE(withPeriod.endsWith("\r\nAlready ends.\r\n")) << withPeriod.toStdString();
}

TEST(MulDiv, RoundsHalfAwayFromZero)
{
    EXPECT_EQ(MulDiv(-14, 96, 120), -11);  // -11.2
    EXPECT_EQ(MulDiv(63, 13, 16), 51);     // 51.1875
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    // A zero divisor gives -1 instead of a division fault, so -1 alone does not tell failure from
    // a true result.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(HandleException, ShowsTheMessageCaptionedWithTheTitleAndGoesOn)
{
    ASSERT_FALSE(Application->OnException);
    QString caption, text;
    // HandleException blocks in the box's own event loop, so the answer is queued beforehand and
    // fires inside that loop; without accept() the call would not return.
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    Application->HandleException(EDBEngineError("Cannot post the record: database is locked"));
    EXPECT_EQ(caption, Application->Title());
    EXPECT_EQ(Application->Title(), "forms_tests");  // the executable's name without extension
    EXPECT_EQ(text, "Cannot post the record: database is locked.");
}
