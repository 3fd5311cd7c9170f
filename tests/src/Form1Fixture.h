#pragma once
// Form1 created as the program creates it, over a database made from the sample SQL or a fixture.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

#include "TestDatabase.h"
#include "Unit1.h"

inline QString readSourceFile(const QString &relative)
{
    QFile f(QStringLiteral(SHOAL_SOURCE_DIR "/") + relative);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + relative).toStdString());
    return QString::fromUtf8(f.readAll());
}

// The sample database's SQL, as the build feeds it to sqlite3.
inline QString sampleSql()
{
    return readSourceFile("data/schema.sql") + readSourceFile("data/biolife.sql") +
           readSourceFile("data/customer.sql") + readSourceFile("data/orders.sql");
}

class Form1Test : public ::testing::Test
{
protected:
    explicit Form1Test(const QString &sql = sampleSql()) : db(sql) {}
    void SetUp() override
    {
        Application->CreateForm(Form1);
        grid = Form1->DBGrid1;
        view = static_cast<QAbstractScrollArea *>(grid->Widget());
        Form1->Show();  // as the program does: the grid lays out its rows for the shown size
        QApplication::processEvents();
    }
    void TearDown() override
    {
        Application->OnException = nullptr;
        delete Form1;
        Form1 = nullptr;
    }
    QImage render()
    {
        view->viewport()->repaint();
        return view->viewport()->grab().toImage();
    }

    TestDatabase db;
    TDBGrid *grid = nullptr;
    QAbstractScrollArea *view = nullptr;
};
