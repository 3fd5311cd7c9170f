/*
 * Turns the JSON text of a stored layout into properties and child components of a root that
 * already exists. ReadRoot checks the text, then a private TReader carries the root, the published
 * table and the pending fixups through recursive passes over the nested component lists. Each
 * component reads its own properties: it is handed the reader and calls back into its typed
 * helpers and lookups. Failures raise EReadError, and nothing here takes back what was created
 * before one.
 */
#include "LayoutReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// Being noreturn lets the typed readers below go straight on after their check. A text given for
// Left, read by Int, raises "Invalid property value for Left: an integer expected".
[[noreturn]] void badValue(const QString &property, const char *expected)
{
    throw EReadError(QStringLiteral("Invalid property value for %1: %2 expected").arg(property, expected));
}
}

void TReader::ReadRoot(TComponent *root, const TPublished &published, const QByteArray &layout)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(layout, &error);
    // A text that parses but has a list at the top is refused too, because everything below reads
    // named members.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw EReadError(QStringLiteral("Stored layout of %1 cannot be read: %2 at offset %3")
                             .arg(root->ClassName(), error.errorString())
                             .arg(error.offset));
    const QJsonObject top = doc.object();
    // Checked before the root is touched, so a layout of another class leaves it as it was.
    if (top.value("class").toString() != root->ClassName())
        throw EReadError(QStringLiteral("Stored layout is of class %1, not %2")
                             .arg(top.value("class").toString(), root->ClassName()));

    TReader reader(root, published);
    reader.prepareAhead(top.value("components"));
    root->BeginLoading();
    if (top.contains("name")) root->SetName(top.value("name").toString());
    reader.readProperties(root, top.value("properties"));

    std::vector<TComponent *> created;
    reader.readComponents(top.value("components"), nullptr, created);

    // Runs after the last component is created and before any Loaded(), so the first entry may
    // refer to the third. A fixup must not call AddFixup: growing the vector would invalidate this
    // loop.
    for (auto &fixup : reader.fixups_) fixup();
    for (const TPublished::Field &field : published.Fields()) {
        TComponent *c = root->FindComponent(field.name);
        if (!c) throw EReadError(QStringLiteral("Component %1 not found in the stored layout").arg(field.name));
        if (!field.assign(root, c))
            throw EReadError(QStringLiteral("Component %1 is a %2, of the wrong class for its field")
                                 .arg(field.name, c->ClassName()));
    }

    root->Loaded();
    for (TComponent *c : created) c->Loaded();
}

void TReader::prepareAhead(const QJsonValue &entries) const
{
    // toArray() and toObject() give empty results for a value of another kind, and an unknown
    // class is skipped, so this pass raises nothing of its own.
    for (const QJsonValue &value : entries.toArray()) {  // what is not as it should be is reported later
        const QJsonObject entry = value.toObject();
        if (const TPublished::Class *cls = published_.FindClass(entry.value("class").toString()))
            cls->prepareAhead(entry.value("properties").toObject());
        prepareAhead(entry.value("components"));
    }
}

void TReader::readComponents(const QJsonValue &entries, TComponent *parent, std::vector<TComponent *> &created)
{
    // A missing list means no children, but one that is present with another kind of value, null
    // included, raises in Array.
    if (entries.isUndefined()) return;
    for (const QJsonValue &value : Array(entries, "components")) {
        const QJsonObject entry = value.toObject();
        const QString className = entry.value("class").toString();
        const QString name = entry.value("name").toString();
        const TPublished::Class *cls = published_.FindClass(className);
        if (!cls) throw EReadError(QStringLiteral("Class %1 not found (component %2)").arg(className, name));

        TComponent *c = cls->create(root_);
        // Has to come before the properties: TDataSet::SetActive, for one, just stores its value
        // while Loading() holds.
        c->BeginLoading();
        c->SetName(name);
        // The root is passed to create() at every depth; the nesting is expressed here alone.
        c->SetParentComponent(parent ? parent : root_);
        readProperties(c, entry.value("properties"));
        // Added before its children are read, which gives the stored order: A with child A1, then
        // B, is listed as A, A1, B.
        created.push_back(c);
        readComponents(entry.value("components"), c, created);
    }
}

void TReader::readProperties(TComponent *c, const QJsonValue &properties)
{
    if (properties.isUndefined()) return;
    const QJsonObject object = Object(properties, "properties");
    // QJsonObject keeps its members sorted by key, so a component cannot count on the order in the
    // text: Left is read before Width even when stored after it.
    for (auto it = object.begin(); it != object.end(); ++it) c->ReadProperty(it.key(), it.value(), *this);
}

TComponent *TReader::FindComponent(const QString &name, const QString &property) const
{
    // The root is not among its own components, so its name is compared separately, ignoring case.
    if (root_->Name().compare(name, Qt::CaseInsensitive) == 0) return root_;
    if (TComponent *c = root_->FindComponent(name)) return c;
    throw EReadError(QStringLiteral("Component %1 not found (property %2)").arg(name, property));
}

std::any TReader::bindMethod(const QString &name, const QString &property) const
{
    const TPublished::Method *m = published_.FindMethod(name);
    if (!m) throw EReadError(QStringLiteral("Method %1 not found (property %2)").arg(name, property));
    return m->bind(root_);
}

int TReader::Int(const QJsonValue &v, const QString &property)
{
    if (!v.isDouble()) badValue(property, "an integer");
    return v.toInt();
}

bool TReader::Bool(const QJsonValue &v, const QString &property)
{
    if (!v.isBool()) badValue(property, "true or false");
    return v.toBool();
}

QString TReader::String(const QJsonValue &v, const QString &property)
{
    if (!v.isString()) badValue(property, "a string");
    return v.toString();
}

QJsonObject TReader::Object(const QJsonValue &v, const QString &property)
{
    if (!v.isObject()) badValue(property, "an object");
    return v.toObject();
}

QJsonArray TReader::Array(const QJsonValue &v, const QString &property)
{
    if (!v.isArray()) badValue(property, "a list");
    return v.toArray();
}

TColor TReader::Color(const QJsonValue &v, const QString &property)
{
    // A number is taken as the colour's bits: 255 is 0x000000FF, clRed. Other kinds than numbers
    // and strings become an empty text, which matches no name and raises.
    if (v.isDouble()) return TColor(v.toInteger());
    bool ok = false;
    const TColor c = ColorFromIdent(v.toString(), &ok);
    if (!ok) badValue(property, "a colour");
    return c;
}

TColor ColorFromIdent(const QString &ident, bool *ok)
{
    static const struct { const char *name; TColor color; } names[] = {
        {"clBlack", clBlack}, {"clWhite", clWhite}, {"clRed", clRed}, {"clGray", clGray},
        {"clSilver", clSilver}, {"clWindow", clWindow}, {"clWindowText", clWindowText},
        {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace},
        {"clBtnShadow", clBtnShadow}, {"clBtnText", clBtnText},
    };
    for (const auto &n : names)
        if (ident == QLatin1String(n.name)) {
            *ok = true;
            return n.color;
        }
    *ok = false;
    // Black is also a valid result, so the caller has to look at ok, which must not be null.
    return clBlack;
}
