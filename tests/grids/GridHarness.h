#pragma once
// A grid on a form over a real species table, in an SQLite file or on the test PostgreSQL server,
// driven by real key and mouse events on the offscreen platform, for the TDBGrid tests. The tests about
// the database are TEST_P on a suite derived from OnEngine<> (SpeciesTable.h), instantiated with
// BothEngines(), and give the harness their engine().
//
// The form holds the grid (905 x 437 device pixels at the top left) and a button below it, so the
// focus has somewhere else to go. Errors raised inside event handlers are collected in Errors
// instead of being shown in a box.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>

#include "DBGrid.h"
#include "DataSource.h"
#include "Forms.h"
#include "SpeciesTable.h"
#include "Table.h"

// The species table's columns in field order, as grid column numbers (the indicator is column 0).
enum SpeciesCol { colSpeciesNo = 1, colCategory, colCommonName, colSpeciesName, colLengthCm, colLengthIn, colNotes, colGraphic };

// A key with its modifiers, for tables of key sequences.
struct Stroke
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

inline const Stroke Down{Qt::Key_Down}, Up{Qt::Key_Up}, PageDown{Qt::Key_PageDown}, PageUp{Qt::Key_PageUp},
    CtrlHome{Qt::Key_Home, Qt::ControlModifier}, CtrlEnd{Qt::Key_End, Qt::ControlModifier}, Home{Qt::Key_Home},
    End{Qt::Key_End}, Left{Qt::Key_Left}, Right{Qt::Key_Right}, Tab{Qt::Key_Tab}, ShiftTab{Qt::Key_Tab, Qt::ShiftModifier},
    Return{Qt::Key_Return}, Enter{Qt::Key_Enter}, F2{Qt::Key_F2}, Escape{Qt::Key_Escape};

// The state GridHarness::State() gives for a current cell.
inline QString At(int recno, int row, int col, const char *state = "browse")
{
    return QStringLiteral("recno=%1 row=%2 col=%3 state=%4").arg(recno).arg(row).arg(col).arg(QLatin1String(state));
}

// A test case's name as gtest takes it: the words of name run together, each capitalised.
inline std::string CaseName(const char *name)
{
    std::string out;
    bool upper = true;
    for (const char *p = name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            out += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

struct GridSetup
{
    // The rows, and whatever else runs after the species table's schema, in SQL that both engines read
    // (SpeciesStore).
    QString sql = TestDatabase::SpeciesRows(5);
    // Runs after the table exists and before it opens, e.g. to create persistent fields.
    std::function<void(TTable *)> beforeOpen;
    // Runs after the grid exists and before Loaded, e.g. to change options or fonts.
    std::function<void(TDBGrid *)> beforeLoaded;
    bool show = true;
    bool faultTable = false;  // a table whose calls can be made to fail or wait (FaultCursor.h)
    QString extraIni;         // more settings of the alias
};

class GridHarness : public SpeciesStore
{
public:
    explicit GridHarness(const GridSetup &setup = GridSetup(), Engine engine = Engine::SQLite)
        : SpeciesStore(setup.sql, setup.extraIni, engine)
    {
        // OnEngine skips a case on the server when there is none: it never runs on SQLite instead.
        if (skipped()) throw std::logic_error("no PostgreSQL server for the tests");
        Application->OnException = [this](TObject *, const Exception &e) { Errors << e.Message(); };
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 960, 520);
        table = setup.faultTable ? new FaultTable(form) : new TTable(form);
        table->DatabaseName = QStringLiteral("DBDEMOS");
        table->TableName = QStringLiteral("biolife.DB");
        source = new TDataSource(form);
        source->SetDataSet(table);
        grid = new TDBGrid(form);
        grid->SetParent(form);
        grid->SetBounds(0, 0, 905, 437);
        button = new TButton(form);
        button->SetParent(form);
        button->SetCaption(QStringLiteral("Other"));
        button->SetBounds(0, 450, 120, 30);
        grid->SetDataSource(source);
        if (setup.beforeLoaded) setup.beforeLoaded(grid);
        grid->Loaded();
        if (setup.beforeOpen) setup.beforeOpen(table);
        table->Open();
        if (setup.show) {
            form->Show();
            QApplication::setActiveWindow(form->Widget());
            form->Widget()->activateWindow();
            ready = QTest::qWaitForWindowExposed(form->Widget()) && QTest::qWaitForWindowActive(form->Widget());
            grid->Widget()->setFocus(Qt::OtherFocusReason);
        }
    }

    explicit GridHarness(Engine engine) : GridHarness(GridSetup(), engine) {}

    ~GridHarness()
    {
        delete form;  // the table, its connection and the widgets go before the database does
        Application->OnException = nullptr;
    }

    GridHarness(const GridHarness &) = delete;
    GridHarness &operator=(const GridHarness &) = delete;

    // The table whose calls fail or wait on demand (GridSetup::faultTable).
    FaultTable *Faults() const { return static_cast<FaultTable *>(table); }
    QAbstractScrollArea *View() const { return static_cast<QAbstractScrollArea *>(grid->Widget()); }
    QWidget *Viewport() const { return View()->viewport(); }

    // Keys go where a user's keys would: to the focused widget when the grid or its editor has the
    // focus, else to the grid's widget.
    QWidget *KeyTarget() const
    {
        QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == grid->Widget() || grid->Widget()->isAncestorOf(focus))) return focus;
        return grid->Widget();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(KeyTarget(), key, modifiers);
    }
    void Type(const QString &text)
    {
        for (QChar c : text) QTest::keyClick(KeyTarget(), c.toLatin1());
    }
    // Clicks the middle of a cell, in grid coordinates, on the viewport.
    void Click(int col, int row)
    {
        const TRect r = grid->CellRect(col, row);
        const qreal dpr = grid->DevicePixelRatio();
        QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(r.center().x() / dpr), int(r.center().y() / dpr)));
    }

    // "recno=2 row=2 col=1 state=browse", with " editor=<text>" while the editor shows.
    QString State() const
    {
        QString s = QStringLiteral("recno=%1 row=%2 col=%3 state=%4")
                        .arg(table->RecNo())
                        .arg(grid->Row())
                        .arg(grid->Col())
                        .arg(QLatin1String(stateName(table->State())));
        if (grid->EditorMode()) s += QStringLiteral(" editor=") + grid->EditorText();
        return s;
    }

    // The record window as the keys of its records, "new" for the one being inserted: "10 20 new 30".
    QString Window() const
    {
        QStringList keys;
        TField *key = table->Fields(0);
        const int saved = table->ActiveRecord();
        for (int i = 0; i < table->RecordsInWindow(); ++i) {
            table->SetActiveRecord(i);
            keys << (table->State() == dsInsert && i == table->CurrentRecord() ? QStringLiteral("new") : key->AsString());
        }
        table->SetActiveRecord(saved);
        return keys.join(' ');
    }

    // The first broken rule of the grid's geometry or of the dataset's window; empty when both hold.
    QString Check() const
    {
        const QString geometry = grid->CheckGeometry();
        if (!geometry.isEmpty()) return QStringLiteral("grid: ") + geometry;
        const QString window = table->CheckWindow();
        return window.isEmpty() ? QString() : QStringLiteral("window: ") + window;
    }

    // What another program sees (Sql, Dump: SpeciesStore).
    QString Count() const { return Sql(QStringLiteral("SELECT count(*) FROM \"biolife.DB\";")); }
    // The keys in order, as whole numbers: "10,20,30".
    QString Keys() const
    {
        return Sql(QStringLiteral("SELECT CAST(\"Species No\" AS INTEGER) FROM \"biolife.DB\" ORDER BY \"Species No\";"))
            .split('\n', Qt::SkipEmptyParts)
            .join(',');
    }
    // Columns (quoted names, or expressions) of one species, joined by '|'.
    QString Row(int speciesNo, const QString &columns) const
    {
        return Sql(QStringLiteral("SELECT %1 FROM \"biolife.DB\" WHERE \"Species No\" = %2;").arg(columns).arg(speciesNo));
    }

    TForm *form = nullptr;
    TTable *table = nullptr;
    TDataSource *source = nullptr;
    TDBGrid *grid = nullptr;
    TButton *button = nullptr;
    QStringList Errors;
    bool ready = false;
};

// Answers the next message box with button, whenever it shows; remembers its text.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button)
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            timer_.stop();
            Text = box->text();
            ++Shown;
            if (QAbstractButton *b = box->button(button_)) QTest::mouseClick(b, Qt::LeftButton);
            else box->reject();
        });
        timer_.start();
    }
    ~BoxAnswerer() { timer_.stop(); }

    QString Text;
    int Shown = 0;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
};

// Makes (col, record) current with the keyboard: Ctrl+Home, Down, Home, Right.
inline void Goto(GridHarness &h, int col, int recno)
{
    h.Key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 1; i < recno; ++i) h.Key(Qt::Key_Down);
    h.Key(Qt::Key_Home);
    for (int c = 1; c < col; ++c) h.Key(Qt::Key_Right);
}
