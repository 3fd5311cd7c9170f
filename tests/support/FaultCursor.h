#pragma once
// A table whose cursor fails its Nth call, for fault tests: each statement prepared, each statement run
// (BEGIN and COMMIT included) and each look for other programs' changes counts as one call.
#include "Connection.h"
#include "Table.h"
#include "TableCursor.h"

class FaultCursor : public TTableCursor
{
public:
    using TTableCursor::TTableCursor;
    int FailAt = 0;  // the call that fails, counted from 1 since it was set; 0: none
    int Calls = 0;
    bool Fired = false;

protected:
    void BeforeStatement(Stage stage) override
    {
        if (FailAt <= 0 || ++Calls != FailAt) return;
        Fired = true;
        static const char *const names[] = {"prepare", "step", "check"};
        throw EDBEngineError(QStringLiteral("injected fault at call %1 (%2)").arg(Calls).arg(names[int(stage)]));
    }
};

class FaultTable : public TTable
{
public:
    using TTable::TTable;
    FaultCursor *Cursor = nullptr;  // the open cursor, owned by the table

    // Makes call n from now fail (0: none).
    void FailAt(int n)
    {
        Cursor->FailAt = n;
        Cursor->Calls = 0;
        Cursor->Fired = false;
    }
    bool Fired() const { return Cursor && Cursor->Fired; }

protected:
    std::unique_ptr<TCursor> OpenCursor() override
    {
        auto cursor = std::make_unique<FaultCursor>(TConnection::ForAlias(DatabaseName), TableName);
        Cursor = cursor.get();
        return cursor;
    }
};
