#pragma once
// Parameters of an SQL query: named values bound to the query, never spliced into its text.
#include <QString>
#include <QVariant>
#include <vector>

#include "FieldDefs.h"

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
using enum TParamType;

class TParam
{
public:
    QString Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    QVariant Value;

    // Sets the value; the parameter's data type becomes integer.
    void SetAsInteger(int value)
    {
        Value = value;
        DataType = ftInteger;
    }
    bool IsNull() const { return Value.isNull(); }
};

class TParams
{
public:
    int Count() const { return int(params_.size()); }
    TParam &operator[](int index) { return params_.at(index); }
    const TParam &operator[](int index) const { return params_.at(index); }
    TParam &Add(const QString &name);
    void Clear() { params_.clear(); }
    TParam *FindParam(const QString &name);
    // Raises EDatabaseError naming a parameter that does not exist.
    TParam *ParamByName(const QString &name);

private:
    std::vector<TParam> params_;
};
