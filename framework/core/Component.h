#pragma once
// Components: named objects with an owner. The owner destroys what it owns, last created first.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <any>
#include <functional>
#include <vector>

#include "Exception.h"

class TReader;
class TComponent;

// Gives a class its name, at compile time and through ClassName(); used inside class declarations.
#define SHOAL_CLASS(Name)                                                  \
public:                                                                    \
    static constexpr const char *StaticClassName() { return #Name; }       \
    const char *ClassName() const override { return #Name; }               \
                                                                           \
private:

using TComponentFactory = std::function<TComponent *(TComponent *owner)>;

class TObject
{
public:
    virtual ~TObject() = default;
    virtual const char *ClassName() const = 0;
};

class TComponent : public TObject
{
public:
    explicit TComponent(TComponent *Owner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    const char *ClassName() const override { return "TComponent"; }
    const QString &Name() const { return name_; }
    void SetName(const QString &name);
    TComponent *Owner() const { return owner_; }

    int ComponentCount() const { return int(components_.size()); }
    TComponent *Components(int index) const { return components_.at(index); }
    TComponent *FindComponent(const QString &name) const;

    bool Loading() const { return loading_; }

    // Stored layout. ReadProperty sets one stored property; the base raises EReadError naming an
    // unknown one. SetParentComponent receives the component a stored entry is nested under (the root
    // for top-level entries).
    // Loaded runs once every component of the layout exists and all references are resolved.
    virtual void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader);
    virtual void SetParentComponent(TComponent *parent);
    virtual void Loaded() { loading_ = false; }
    void BeginLoading() { loading_ = true; }
    // Told a stored entry's properties before any component of the layout is made, so that a class
    // may begin early what its loading will wait for (a dataset opened at load: its database's
    // session on a server). Must not fail: the layout is read and checked afterwards.
    static void PrepareAhead(const QJsonObject &) {}

    // Called on each component of a window that is about to close; raising keeps the window open.
    virtual void CheckBeforeClose() {}

    // Called on an owner and on every component it owns when one of them is destroyed, so that
    // references to it can be dropped.
    virtual void Removing(TComponent *) {}

private:
    void insert(TComponent *c);
    void remove(TComponent *c);

    TComponent *owner_;
    QString name_;
    std::vector<TComponent *> components_;
    bool loading_ = false;
};

// The published part of a class: component references set by name after loading, and methods that
// stored event bindings name. Declared in the class's declaration order.
class TPublished
{
public:
    struct Field
    {
        QString name;
        // Stores the component in the field; false when it is of the wrong class.
        std::function<bool(TComponent *self, TComponent *value)> assign;
        std::function<TComponent *(const TComponent *self)> read;
    };
    struct Class
    {
        QString name;
        TComponentFactory create;
        std::function<void(const QJsonObject &properties)> prepareAhead;
    };
    struct Method
    {
        QString name;
        // Makes a std::function of the method's exact signature, bound to the instance.
        std::function<std::any(TComponent *self)> bind;
    };

    template <typename Class, typename T>
    TPublished &AddField(const QString &name, T *Class::*member)
    {
        // As with any stored layout, the classes of the published fields are the classes it may name.
        if (!FindClass(T::StaticClassName()))
            classes_.push_back({T::StaticClassName(), [](TComponent *owner) -> TComponent * { return new T(owner); },
                                [](const QJsonObject &properties) { T::PrepareAhead(properties); }});
        fields_.push_back({name,
                           [member](TComponent *self, TComponent *value) {
                               T *typed = dynamic_cast<T *>(value);
                               if (!typed) return false;
                               static_cast<Class *>(self)->*member = typed;
                               return true;
                           },
                           [member](const TComponent *self) -> TComponent * {
                               return static_cast<const Class *>(self)->*member;
                           }});
        return *this;
    }

    template <typename Class, typename... Args>
    TPublished &AddMethod(const QString &name, void (Class::*method)(Args...))
    {
        methods_.push_back({name, [method](TComponent *self) -> std::any {
                                Class *object = static_cast<Class *>(self);
                                return std::function<void(Args...)>(
                                    [object, method](Args... args) { (object->*method)(args...); });
                            }});
        return *this;
    }

    const std::vector<Field> &Fields() const { return fields_; }
    const std::vector<Method> &Methods() const { return methods_; }
    const std::vector<Class> &Classes() const { return classes_; }
    const Method *FindMethod(const QString &name) const;
    const Class *FindClass(const QString &name) const;

private:
    std::vector<Class> classes_;
    std::vector<Field> fields_;
    std::vector<Method> methods_;
};
