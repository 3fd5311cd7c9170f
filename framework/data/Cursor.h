#pragma once
// What a dataset asks of the engine: pages of rows in the cursor's order, and single-row writes.
// The engine implements it (table and query cursors); the dataset keeps the record window over it.
// No call leaves a statement open: between calls the database holds no lock for this cursor.
#include <QVariant>
#include <vector>

#include "FieldDefs.h"

// A row's place in the cursor's order: the values of the ordering key (primary key or rowid).
using TRecordKey = QVariantList;

struct TCursorRow
{
    TRecordKey key;
    std::vector<QVariant> values;  // one per field definition, in definition order
};
using TCursorRows = std::vector<TCursorRow>;

class TCursor
{
public:
    virtual ~TCursor() = default;

    virtual const TFieldDefs &FieldDefs() const = 0;
    virtual bool CanModify() const = 0;

    // Pages, each at most count rows. Rows come in cursor order, except where marked descending.
    virtual TCursorRows First(int count) = 0;
    virtual TCursorRows Last(int count, qint64 skip = 0) = 0;              // descending, skip from the end
    virtual TCursorRows After(const TRecordKey &key, int count, qint64 skip) = 0;   // key excluded
    virtual TCursorRows Before(const TRecordKey &key, int count, qint64 skip) = 0;  // descending
    virtual TCursorRows From(const TRecordKey &key, int count) = 0;         // key included
    virtual TCursorRows At(qint64 offset, int count) = 0;                  // offset 0 is the first row

    virtual qint64 RecordCount() = 0;
    // Rows before key in cursor order: the record number of key's row less one.
    virtual qint64 CountBefore(const TRecordKey &key) = 0;

    // Writes. modified marks the values to write; the others are left to the database.
    // Each returns the key of the written row and changes exactly one row, or raises and changes none.
    virtual TRecordKey Insert(const std::vector<QVariant> &values, const std::vector<bool> &modified) = 0;
    virtual TRecordKey Update(const TRecordKey &key, const std::vector<QVariant> &values,
                              const std::vector<bool> &modified) = 0;
    virtual void Delete(const TRecordKey &key) = 0;
};
