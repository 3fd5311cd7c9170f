/*
 * Adds query parameters and finds them by name, ignoring case; the references and pointers
 * returned point into a vector, so a later Add can invalidate them.
 */
#include "Params.h"

#include "Exception.h"

TParam &TParams::Add(const QString &name)
{
    params_.push_back(TParam{});
    params_.back().Name = name;
    return params_.back();
}

TParam *TParams::FindParam(const QString &name)
{
    for (TParam &p : params_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

TParam *TParams::ParamByName(const QString &name)
{
    if (TParam *p = FindParam(name)) return p;
    throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}
