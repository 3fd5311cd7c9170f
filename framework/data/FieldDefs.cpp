/*
 * Translates field types to and from their names through one table, and looks up column
 * definitions by name.
 */
#include "FieldDefs.h"

namespace {
// Both translations scan this table, so a new type needs a row here, or it reads as unknown.
const struct { TFieldType type; const char *ident; const char *name; } kTypes[] = {
    {ftUnknown, "ftUnknown", "Unknown"}, {ftString, "ftString", "String"},
    {ftInteger, "ftInteger", "Integer"}, {ftFloat, "ftFloat", "Float"},
    {ftDateTime, "ftDateTime", "DateTime"}, {ftMemo, "ftMemo", "Memo"},
    {ftGraphic, "ftGraphic", "Graphic"}, {ftBlob, "ftBlob", "Blob"},
};
}

QString FieldTypeName(TFieldType type)
{
    for (const auto &t : kTypes)
        if (t.type == type) return QString::fromLatin1(t.name);
    return QStringLiteral("Unknown");
}

TFieldType FieldTypeFromIdent(const QString &ident)
{
    for (const auto &t : kTypes)
        if (ident == QLatin1String(t.ident)) return t.type;
    return ftUnknown;
}

int TFieldDefs::IndexOf(const QString &name) const
{
    for (size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

const TFieldDef *TFieldDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    // Points into the vector, so a later Add or Clear can leave it dangling.
    return i < 0 ? nullptr : &defs_[i];
}
