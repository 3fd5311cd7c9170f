#pragma once
// Reads a stored layout (JSON) into a root component, in the load order of a form:
//   0. each entry's class told its stored properties (PrepareAhead), before anything is made;
//   1. the root's own properties;
//   2. the components, in stored order (nested entries right after their parent), each created,
//      named and given its properties;
//   3. references to other components resolved (fixups), then the root's published fields set;
//   4. Loaded() of the root, then of each component in stored order.
// An unknown class, property, component or method is an EReadError that names it.
//
// Layout text: {"class": "TForm1", "name": "Form1", "properties": {...}, "components": [
//   {"class": "TTable", "name": "Table1", "properties": {...}, "components": [...]}, ...]}
// Properties are plain JSON values; a reference to a component or method is its name as a string.
#include <QJsonObject>
#include <functional>
#include <vector>

#include "Component.h"
#include "Types.h"

class TReader
{
public:
    // Reads the layout into root, whose published table lists its fields, methods and classes.
    static void ReadRoot(TComponent *root, const TPublished &published, const QByteArray &layout);

    TComponent *Root() const { return root_; }

    // Runs fn once every component exists (step 3), e.g. to resolve a reference by name.
    void AddFixup(std::function<void()> fn) { fixups_.push_back(std::move(fn)); }
    // Finds a component of the layout by name; raises EReadError naming a missing one.
    TComponent *FindComponent(const QString &name, const QString &property) const;
    template <typename T>
    T *Reference(const QJsonValue &value, const QString &property) const
    {
        TComponent *c = FindComponent(value.toString(), property);
        if (T *typed = dynamic_cast<T *>(c)) return typed;
        throw EReadError(QStringLiteral("Invalid property value: %1 is not a %2 (property %3)")
                             .arg(value.toString(), T::StaticClassName(), property));
    }

    // Binds an event property to a published method of the root with exactly the signature Event.
    template <typename Event>
    Event Method(const QJsonValue &value, const QString &property) const
    {
        std::any bound = bindMethod(value.toString(), property);
        if (const Event *e = std::any_cast<Event>(&bound)) return *e;
        throw EReadError(QStringLiteral("Method %1 does not match the event %2")
                             .arg(value.toString(), property));
    }

    // Typed reads of property values; each raises EReadError on a value of the wrong kind.
    static int Int(const QJsonValue &v, const QString &property);
    static bool Bool(const QJsonValue &v, const QString &property);
    static QString String(const QJsonValue &v, const QString &property);
    static TColor Color(const QJsonValue &v, const QString &property);
    static QJsonObject Object(const QJsonValue &v, const QString &property);
    static QJsonArray Array(const QJsonValue &v, const QString &property);

private:
    TReader(TComponent *root, const TPublished &published) : root_(root), published_(published) {}
    void prepareAhead(const QJsonValue &entries) const;
    void readComponents(const QJsonValue &entries, TComponent *parent, std::vector<TComponent *> &created);
    void readProperties(TComponent *c, const QJsonValue &properties);
    std::any bindMethod(const QString &name, const QString &property) const;

    TComponent *root_;
    const TPublished &published_;
    std::vector<std::function<void()>> fixups_;
};

// Colour names of stored layouts ("clBtnFace") and numbers.
TColor ColorFromIdent(const QString &ident, bool *ok);
