/*
 * Keeps the tree of owned components and finds published methods and classes by name. A component
 * joins its owner's list on construction and leaves it on destruction, when the owner and the
 * remaining siblings are told to drop references to it. The base handlers for stored layout refuse
 * any property, and any parent but the owner.
 */
#include "Component.h"

#include "LayoutReader.h"

TComponent::TComponent(TComponent *Owner) : owner_(Owner)
{
    if (owner_) owner_->insert(this);
}

TComponent::~TComponent()
{
    // Last created first, so that a component outlives the ones created after it (fields before
    // their dataset, a data source before the dataset it shows).
    while (!components_.empty()) delete components_.back();
    // Shrinks the owner's list, which is what ends the loop above when the owner is deleting its
    // components.
    if (owner_) owner_->remove(this);
}

void TComponent::SetName(const QString &name)
{
    if (name == name_) return;
    // The lookup ignores case, so "Grid" clashes with "grid"; empty names may repeat.
    if (owner_ && !name.isEmpty() && owner_->FindComponent(name))
        throw EComponentError(QStringLiteral("A component named %1 already exists").arg(name));
    name_ = name;
}

TComponent *TComponent::FindComponent(const QString &name) const
{
    if (name.isEmpty()) return nullptr;
    for (TComponent *c : components_)
        if (c->name_.compare(name, Qt::CaseInsensitive) == 0) return c;
    return nullptr;
}

void TComponent::ReadProperty(const QString &name, const QJsonValue &, TReader &)
{
    throw EReadError(QStringLiteral("Property %1 does not exist in %2 %3").arg(name, ClassName(), name_));
}

void TComponent::SetParentComponent(TComponent *parent)
{
    if (parent == owner_) return;  // stored at the top level of its owner's layout
    throw EReadError(QStringLiteral("%1 %2 cannot be stored inside %3")
                         .arg(ClassName(), name_, parent ? parent->Name() : QString()));
}

void TComponent::insert(TComponent *c) { components_.push_back(c); }

void TComponent::remove(TComponent *c)
{
    // By now c's derived parts are destroyed, so Removing may compare the pointer but not cast it.
    std::erase(components_, c);
    Removing(c);
    for (TComponent *other : components_) other->Removing(c);
}

const TPublished::Method *TPublished::FindMethod(const QString &name) const
{
    for (const Method &m : methods_)
        if (m.name.compare(name, Qt::CaseInsensitive) == 0) return &m;
    return nullptr;
}

// Case must match here, unlike in FindMethod; adding another class may invalidate the returned
// pointer.
const TPublished::Class *TPublished::FindClass(const QString &name) const
{
    for (const Class &c : classes_)
        if (c.name == name) return &c;
    return nullptr;
}
