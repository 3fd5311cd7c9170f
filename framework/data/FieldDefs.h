#pragma once
// Field types and definitions: what a dataset's columns are, as the engine reports them.
#include <QString>
#include <vector>

enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftDateTime, ftMemo, ftGraphic, ftBlob };
using enum TFieldType;

// "String", "Float", ...: the names used in messages.
QString FieldTypeName(TFieldType type);
// ftFloat from "ftFloat"; ftUnknown for a name that is none.
TFieldType FieldTypeFromIdent(const QString &ident);

struct TFieldDef
{
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;  // characters of a string field; 0 where a size means nothing
    bool Required = false;
    bool operator==(const TFieldDef &) const = default;
};

class TFieldDefs
{
public:
    int Count() const { return int(defs_.size()); }
    const TFieldDef &operator[](int index) const { return defs_.at(index); }
    void Add(TFieldDef def) { defs_.push_back(std::move(def)); }
    void Clear() { defs_.clear(); }
    // Index of the definition named name (case-insensitive), or -1.
    int IndexOf(const QString &name) const;
    const TFieldDef *Find(const QString &name) const;
    bool operator==(const TFieldDefs &) const = default;

private:
    std::vector<TFieldDef> defs_;
};
