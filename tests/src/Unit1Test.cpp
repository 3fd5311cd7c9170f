// Form1 as stored: its components, their settings, scaling, and a failed creation.
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "Form1Fixture.h"
#include "Wait.h"

// Two orders are held apart by the tests here. The published lists follow the declarations in the
// class, so DataSource1 leads, while the next test finds DBGrid1 first among the components
// created. Joining the names lets one comparison catch a missing, extra, renamed or moved entry.
TEST(Form1Class, PublishesItsComponentsAndMethodsInDeclarationOrder)
{
    TForm1 form(nullptr);
    QStringList fields, methods;
    for (const auto &f : form.Published().Fields()) fields << f.name;
    for (const auto &m : form.Published().Methods()) methods << m.name;
    EXPECT_EQ(fields.join(' '),
              "DataSource1 Table1 DBGrid1 Query1 DataSource2 Table1SpeciesNo Table1Category Table1Common_Name "
              "Table1SpeciesName Table1Lengthcm Table1Length_In Table1Notes Table1Graphic Table2 DataSource3 "
              "Table2CustNo Table2Company Table2Addr1 Table2Addr2 Table2City Table2State Table2Zip Table2Country "
              "Table2Phone Table2FAX Table2TaxRate Table2Contact Table2LastInvoiceDate Button2");
    EXPECT_EQ(fields.size(), 29);
    // Button1Click stays in the list although no Button1 is among the fields: a handler is
    // published for being declared, not for having a component that uses it.
    EXPECT_EQ(methods.join(' '), "DBGrid1DrawColumnCell Button1Click Button2Click DBGrid1MouseMove");
}

TEST_F(Form1Test, ComponentsAreCreatedInStoredOrderWithTheirSettings)
{
    QStringList created;
    for (int i = 0; i < Form1->ComponentCount(); ++i) {
        TComponent *c = Form1->Components(i);
        // The form's fields are components of it too. They are left out here so that the list
        // shows only the order of the controls and data components; FieldCount() below covers the
        // fields.
        if (!dynamic_cast<TField *>(c)) created << c->Name();
    }
    EXPECT_EQ(created.join(' '), "DBGrid1 Button2 DataSource1 Table1 Query1 DataSource2 Table2 DataSource3");
    EXPECT_EQ(Form1->Name(), "Form1");
    EXPECT_EQ(Form1->Caption(), "Form1");
    EXPECT_EQ(Form1->Color, clBtnFace);
    EXPECT_FALSE(Form1->ShowHint);
    EXPECT_EQ(Application->MainForm(), Form1);

    EXPECT_EQ(grid->DataSource(), Form1->DataSource1);
    EXPECT_EQ(Form1->DataSource1->DataSet(), Form1->Table1);
    // The option set is compared as one number: 0xCFD has bits 0, 2 to 7, 10 and 11 set, so an
    // option gained, lost or given another position changes it.
    EXPECT_EQ(grid->Options.Bits(), 0xCFDu);
    EXPECT_TRUE(grid->ShowHint);
    EXPECT_FALSE(grid->ParentShowHint);
    // The window's ShowHint is false and the grid's is true. With ParentShowHint off the grid's
    // own value must win.
    EXPECT_TRUE(grid->EffectiveShowHint());
    EXPECT_EQ(grid->Hint, "");
    EXPECT_EQ(grid->TitleFont.Name, "MS Sans Serif");
    EXPECT_EQ(grid->TitleFont.Color, clWindowText);
    EXPECT_EQ(grid->Font, Form1->Font);  // the cell font comes from the window
    EXPECT_TRUE(bool(grid->OnDrawColumnCell));
    EXPECT_TRUE(bool(grid->OnMouseMove));

    EXPECT_FALSE(Form1->Button2->Visible());
    EXPECT_EQ(Form1->Button2->Caption(), "Open Tables");
    EXPECT_TRUE(bool(Form1->Button2->OnClick));
    // isHidden() is asked because isVisible() is false for any child of a window that is not
    // shown, and would say nothing about the button itself.
    EXPECT_TRUE(Form1->Button2->Widget()->isHidden());

    TTable *t1 = Form1->Table1;
    EXPECT_TRUE(t1->Active());
    EXPECT_EQ(t1->DatabaseName, "DBDEMOS");
    EXPECT_EQ(t1->TableName, "biolife.DB");
    EXPECT_EQ(t1->FieldCount(), 8);
    EXPECT_EQ(Form1->Table1Lengthcm->FieldName, "Length (cm)");
    EXPECT_EQ(Form1->Table1Notes->Size, 50);
    EXPECT_EQ(Form1->Table1Category->Size, 15);

    EXPECT_FALSE(Form1->Table2->Active());
    EXPECT_EQ(Form1->Table2->TableName, "customer.DB");
    EXPECT_EQ(Form1->DataSource3->DataSet(), Form1->Table2);
    EXPECT_EQ(Form1->Table2->FieldCount(), 13);
    const struct { TField *field; const char *name; int size; } customer[] = {
        {Form1->Table2Company, "Company", 30}, {Form1->Table2Addr1, "Addr1", 30}, {Form1->Table2Addr2, "Addr2", 30},
        {Form1->Table2City, "City", 15}, {Form1->Table2State, "State", 20}, {Form1->Table2Zip, "Zip", 10},
        {Form1->Table2Country, "Country", 20}, {Form1->Table2Phone, "Phone", 15}, {Form1->Table2FAX, "FAX", 15},
        {Form1->Table2Contact, "Contact", 20}};
    // The size check prints the field's name, since two differing numbers alone would not tell
    // which of the rows failed.
    for (const auto &c : customer) {
        EXPECT_EQ(c.field->FieldName, c.name);
        EXPECT_EQ(c.field->Size, c.size) << c.name;
    }
    EXPECT_EQ(Form1->Table2LastInvoiceDate->FieldName, "LastInvoiceDate");

    EXPECT_FALSE(Form1->Query1->Active());
    EXPECT_EQ(Form1->DataSource2->DataSet(), Form1->Query1);
    // This one is an ASSERT because the lines after it read Params[0], which must exist.
    ASSERT_EQ(Form1->Query1->Params.Count(), 1);
    EXPECT_EQ(Form1->Query1->Params[0].Name, "Numero");
    EXPECT_EQ(Form1->Query1->Params[0].DataType, ftInteger);
    EXPECT_EQ(Form1->Query1->Params[0].ParamType, ptUnknown);
}

// Run at 96 ppi (offscreen) and at 120 ppi (QT_SCALE_FACTOR=1.25): see tests/CMakeLists.txt.
TEST_F(Form1Test, WindowIsScaledToTheScreenResolution)
{
    const int ppi = TScreen::PixelsPerInch();
    // At 120 ppi the expected numbers are the stored ones, unscaled. At 96 ppi each is multiplied
    // by the measured text height over 16, and the font goes from -14 to -11 (-14 * 96 / 120 =
    // -11.2).
    if (ppi == 120) {
        EXPECT_EQ(QRect(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()), QRect(63, 111, 944, 551));
        EXPECT_EQ(QRect(grid->Left(), grid->Top(), grid->Width(), grid->Height()), QRect(16, 12, 905, 437));
        EXPECT_EQ(Form1->Font.Height, -14);
    } else {
        ASSERT_EQ(ppi, 96);
        EXPECT_EQ(Form1->Font.Height, -11);
        EXPECT_EQ(grid->TitleFont.Height, MulDiv(-14, Form1->TextHeight, 16));
        // MulDiv rounds to the nearest integer. If h were 13, the width would be 944 * 13 / 16 =
        // 767 and the left edge 63 * 13 / 16 = 51.19, so 51.
        const int h = Form1->TextHeight;  // measured text height of the scaled font
        // With a height of 16 every MulDiv below would give back the stored number, and the test
        // would pass even if nothing were scaled.
        EXPECT_NE(h, 16);
        EXPECT_EQ(QRect(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()),
                  QRect(MulDiv(63, h, 16), MulDiv(111, h, 16), MulDiv(944, h, 16), MulDiv(551, h, 16)));
        EXPECT_EQ(QRect(grid->Left(), grid->Top(), grid->Width(), grid->Height()),
                  QRect(MulDiv(16, h, 16), MulDiv(12, h, 16), MulDiv(905, h, 16), MulDiv(437, h, 16)));
    }
    EXPECT_EQ(Form1->PixelsPerInch, ppi);
}

TEST_F(Form1Test, ResizingTheWindowLeavesTheGridAlone)
{
    // The window is shown first because Qt holds back resize events for a hidden widget;
    // processEvents() then lets any layout reaction happen before the sizes are compared.
    Form1->Show();
    const QSize before = grid->Widget()->size();
    Form1->Widget()->resize(Form1->Widget()->size() + QSize(200, 150));
    QApplication::processEvents();
    EXPECT_EQ(grid->Widget()->size(), before);
    Form1->Close();
}

TEST_F(Form1Test, GridShowsEverySpeciesInEightDefaultColumns)
{
    QStringList titles;
    for (int i = 0; i < grid->ColumnCount(); ++i) titles << grid->Columns(i)->Title();
    EXPECT_EQ(titles.join('|'), "Species No|Category|Common_Name|Species Name|Length (cm)|Length_In|Notes|Graphic");
    // The expected count comes from the sqlite3 command, outside the program's own data access, so
    // the sample data can grow without a change here.
    EXPECT_EQ(Form1->Table1->RecordCount(), db.Sqlite("SELECT count(*) FROM \"biolife.DB\"").toInt());
    EXPECT_EQ(Form1->Table1->RecNo(), 1);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->CheckGeometry(), "");
}

TEST(Form1Creation, FailureClearsForm1AndRaises)
{
    TestDatabase db(sampleSql());
    // Table1 is stored as active on the alias DBDEMOS, so it is opened while the form is being
    // created. The rewritten alias file defines only ELSEWHERE, and that open raises.
    db.SetAliases("[ELSEWHERE]\ndatabase=dbdemos.sqlite\n");
    EXPECT_THROW(Application->CreateForm(Form1), EDBEngineError);
    // A half-made form must leave nothing behind: no pointer to it, no main form and no component
    // owned by Application.
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST(SampleDatabase, HoldsWhatTheProgramNeeds)
{
    TestDatabase db(sampleSql());
    EXPECT_GE(db.Sqlite("SELECT count(*) FROM \"biolife.DB\"").toInt(), 28);
    // Inches as a person writes them (two decimals) agree with the centimetres and keep which species
    // are at or below 20 inches; there are short and long species, an exact 20 and a null.
    EXPECT_EQ(db.Sqlite("SELECT count(*) FROM \"biolife.DB\" WHERE \"Length_In\" <> round(\"Length (cm)\" / 2.54, 2) "
                        "OR (\"Length_In\" <= 20) <> (\"Length (cm)\" / 2.54 <= 20)"), "0");
    // The comparison inside the SELECT yields 1 or 0, so "1" fits however many rows match.
    EXPECT_EQ(db.Sqlite("SELECT count(*) > 0 FROM \"biolife.DB\" WHERE \"Length_In\" = 20"), "1");
    EXPECT_EQ(db.Sqlite("SELECT count(*) > 0 FROM \"biolife.DB\" WHERE \"Length_In\" > 20"), "1");
    // A null length makes both comparisons of the check above NULL, so such rows are never counted
    // there and need this check of their own.
    EXPECT_EQ(db.Sqlite("SELECT count(*) > 0 FROM \"biolife.DB\" WHERE \"Length_In\" IS NULL"), "1");
    EXPECT_EQ(db.Sqlite("SELECT count(*) > 0 FROM \"biolife.DB\" WHERE \"Graphic\" IS NOT NULL"), "1");
    EXPECT_EQ(db.Sqlite("SELECT count(*) > 0 FROM \"biolife.DB\" WHERE \"Notes\" IS NULL"), "1");
    // The left join keeps an order without a customer, with nulls on the customer's side; zero
    // such rows means that each order's customer exists.
    EXPECT_EQ(db.Sqlite("SELECT count(*) FROM \"orders.DB\" o LEFT JOIN \"customer.DB\" c USING (\"CustNo\") WHERE c.\"CustNo\" IS NULL"), "0");
}

TEST_F(Form1Test, ClosingTheWindowPostsWhatWasTypedOrStaysOpen)
{
    QStringList errors;
    Application->OnException = [&](TObject *, const Exception &e) { errors << e.Message(); };
    // The focus widget is looked up anew for each key, because an editor opened by one key may
    // take the focus for the next. sendEvent() returns only after the key is handled.
    auto type = [&](Qt::Key key, const QString &text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : grid->Widget(), &press);
    };
    grid->Widget()->setFocus();
    type(Qt::Key_Right);
    type(Qt::Key_Right);  // Common_Name
    type(Qt::Key_A, "A");
    ASSERT_EQ(grid->EditorText(), "A");
    Form1->Close();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(Form1->Showing());
    // Read from outside the process, so the value must have reached the file and not just the
    // record buffer.
    EXPECT_EQ(db.Sqlite("SELECT \"Common_Name\" FROM \"biolife.DB\" WHERE \"Species No\" = 90010"), "A");

    // The current column survives the close: two more steps right lead from Common_Name over
    // Species Name to Length (cm).
    Form1->Show();
    grid->Widget()->setFocus();
    type(Qt::Key_Right);
    type(Qt::Key_Right);  // Length (cm)
    type(Qt::Key_X, "x");
    Form1->Close();
    // A failed post is reported once through OnException and does not escape from Close(), which
    // leaves the window open.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "'x' is not a valid floating point value for field 'Length (cm)'");
    EXPECT_TRUE(Form1->Showing());  // still open, with what was typed
    EXPECT_EQ(grid->EditorText(), "x");
}

TEST_F(Form1Test, RunEndsWhenTheWindowClosesThoughAWaitBeginsRightAfter)
{
    // After a close that a wait held, the calls put off run next and may wait for the database, in
    // the waiter's loop, before Qt's quit is delivered. This wait is for a timer.
    QObject context;
    TCompletion done;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &context, [&] {
        // Queued, so that the wait begins from the event loop after the signal has returned, not
        // inside its emission.
        QMetaObject::invokeMethod(qApp, [&] {
            QTimer::singleShot(20, [&] { done.Finish(); });
            Waiting::For(done, {});
        }, Qt::QueuedConnection);
    });
    bool timedOut = false;
    // If the run does not end by itself, this ends it after ten seconds, so a failure is reported
    // instead of hanging. The context object cancels the timer when the test returns.
    QTimer::singleShot(10000, &context, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    // A zero timer fires only once an event loop runs, so the close happens inside Run().
    QTimer::singleShot(0, &context, [] { Form1->Close(); });
    Application->Run();
    EXPECT_FALSE(timedOut) << "the program went on running without a window";
    EXPECT_FALSE(Form1->Showing());
}
