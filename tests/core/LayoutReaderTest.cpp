// The stored-layout reader: load order, references, and errors that name what is wrong.
#include <gtest/gtest.h>

#include <QStringList>

#include "LayoutReader.h"

namespace {
// Shared by every recorder and by both tests, so a test clears it before the part it wants to
// compare.
QStringList journal;

// Writes down what happens to it, in order.
class TRecorder : public TComponent
{
    SHOAL_CLASS(TRecorder)
public:
    using TComponent::TComponent;
    // Runs before the base class destructor, which destroys the owned components; that is why the
    // owner's line comes ahead of theirs.
    ~TRecorder() override { journal << "destroy " + Name(); }
    TRecorder *Partner = nullptr;
    std::function<void(TObject *)> OnPing;
    // Static, so it needs no component. The expected journal has these lines for the three nested
    // components, ahead of the first property, and none for the root.
    static void PrepareAhead(const QJsonObject &properties) { journal << "ahead " + properties.value("Label").toString(); }

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override
    {
        // Names not handled here go to the base class, which is how the unknown property case gets
        // its error.
        if (name == "Label") journal << "property " + Name() + "." + value.toString();
        else if (name == "Partner")
            reader.AddFixup([this, value, &reader] {
                // Put off until the properties are read, because a reference may point forward:
                // First names Second, which stands later in the layout. The reader is captured by
                // reference, so the fixup must run while it is alive. Reference has to raise for
                // an unknown name, since the next line uses Partner without a check.
                Partner = reader.Reference<TRecorder>(value, "Partner");
                journal << "fixup " + Name() + ".Partner=" + Partner->Name();
            });
        else if (name == "OnPing") OnPing = reader.Method<std::function<void(TObject *)>>(value, name);
        else TComponent::ReadProperty(name, value, reader);
    }
    void SetParentComponent(TComponent *parent) override
    {
        // First and Second sit directly in the root, which also owns them, so they write nothing;
        // Child sits in Second but belongs to the root, so it does.
        if (parent != Owner()) journal << "nested " + Name() + " in " + parent->Name();
    }
    void Loaded() override
    {
        TComponent::Loaded();
        journal << "loaded " + Name();
    }
};

class TRoot : public TRecorder
{
    SHOAL_CLASS(TRoot)
public:
    using TRecorder::TRecorder;
    TRecorder *First = nullptr;
    TRecorder *Second = nullptr;
    TRecorder *Child = nullptr;
    void Ping(TObject *) { journal << "ping"; }
    // Published with an int parameter, so the name is found but the method cannot serve as OnPing.
    void WrongShape(int) {}

    static const TPublished &Published()
    {
        static const TPublished published = TPublished()
            .AddField("First", &TRoot::First)
            .AddField("Second", &TRoot::Second)
            .AddField("Child", &TRoot::Child)
            .AddMethod("Ping", &TRoot::Ping)
            .AddMethod("WrongShape", &TRoot::WrongShape);
        return published;
    }
};

// Holds a forward reference (First to Second), a backward one (Child to First) and a nested
// component. The error cases below replace pieces of this text, so its spacing counts.
const char *kLayout = R"({"class": "TRoot", "name": "Root", "properties": {"Label": "window"},
  "components": [
    {"class": "TRecorder", "name": "First", "properties": {"Label": "a", "Partner": "Second", "OnPing": "Ping"}},
    {"class": "TRecorder", "name": "Second", "properties": {"Label": "b"},
     "components": [{"class": "TRecorder", "name": "Child", "properties": {"Label": "c", "Partner": "First"}}]}]})";
}

TEST(LayoutReader, AppliesTheLayoutInLoadOrder)
{
    journal.clear();
    {
        // Lives in an inner block, so that its destruction is in the journal for the last check.
        TRoot root(nullptr);
        TReader::ReadRoot(&root, TRoot::Published(), kLayout);
        // Properties come parent before child, then all fixups, then all Loaded calls, so Loaded
        // may rely on references being set.
        EXPECT_EQ(journal.join("; "),
                  "ahead a; ahead b; ahead c; property Root.window; property First.a; property Second.b; nested Child in Second; property Child.c; "
                  "fixup First.Partner=Second; fixup Child.Partner=First; "
                  "loaded Root; loaded First; loaded Second; loaded Child");
        EXPECT_EQ(root.First->Partner, root.Second);
        EXPECT_EQ(root.Child->Owner(), &root);  // nested in Second, owned by the root like the rest
        journal.clear();
        root.First->OnPing(nullptr);
        EXPECT_EQ(journal.join("; "), "ping");
        journal.clear();
    }
    // The owner, while it is destroyed, destroys what it owns, last created first.
    EXPECT_EQ(journal.join("; "), "destroy Root; destroy Child; destroy Second; destroy First");
}

TEST(LayoutReader, ErrorsNameWhatIsWrong)
{
    // Each case swaps one piece of the good layout for a faulty one and gives the start of the
    // message expected.
    const struct { const char *change; const char *from; const char *to; const char *message; } cases[] = {
        {"unknown class", R"("class": "TRecorder", "name": "First")", R"("class": "TWidget", "name": "First")",
         "Class TWidget not found (component First)"},
        {"unknown property", R"("Label": "b")", R"("Colour": "b")", "Property Colour does not exist in TRecorder Second"},
        {"unknown component", R"("Partner": "Second")", R"("Partner": "Third")", "Component Third not found (property Partner)"},
        {"unknown method", R"("OnPing": "Ping")", R"("OnPing": "Pong")", "Method Pong not found (property OnPing)"},
        {"method of another shape", R"("OnPing": "Ping")", R"("OnPing": "WrongShape")",
         "Method WrongShape does not match the event OnPing"},
        {"published component missing", R"("name": "Child")", R"("name": "Kid")",
         "Component Child not found in the stored layout"},
        {"not JSON", R"("components": [)", R"("components": [[)", "Stored layout of TRoot cannot be read"},
        {"duplicate name", R"("name": "Second")", R"("name": "First")", "A component named First already exists"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        QString layout = kLayout;
        // Without this, a later change to kLayout could leave the replacement with nothing to
        // replace, and the case would read the good layout.
        ASSERT_TRUE(layout.contains(c.from));
        layout.replace(c.from, c.to);
        TRoot root(nullptr);
        try {
            TReader::ReadRoot(&root, TRoot::Published(), layout.toUtf8());
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            // Only the start is compared, so a message may end in further detail.
            EXPECT_TRUE(e.Message().startsWith(c.message)) << e.Message().toStdString();
        }
    }
}
