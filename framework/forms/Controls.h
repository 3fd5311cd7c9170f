#pragma once
// Controls: components with a window on screen. Positions and sizes are device pixels; each control
// maps them to Qt's logical coordinates (device pixels over the screen's device pixel ratio).
#include <QPointer>
#include <QWidget>
#include <functional>

#include "Component.h"
#include "Graphics.h"

class TWinControl;

using TNotifyEvent = std::function<void(TObject *Sender)>;
using TMouseMoveEvent = std::function<void(TObject *Sender, TShiftState Shift, int X, int Y)>;

class TControl : public TComponent
{
    SHOAL_CLASS(TControl)
public:
    explicit TControl(TComponent *Owner);
    ~TControl() override;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    virtual void SetBounds(int left, int top, int width, int height);

    TWinControl *Parent() const { return parent_; }
    void SetParent(TWinControl *parent);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    TFont Font;
    TColor Color = clWindow;
    bool ParentFont = true;
    bool ShowHint = false;
    bool ParentShowHint = true;
    QString Hint;  // writing it only stores the text; the tooltip reads it when it shows
    int TabOrder = -1;
    TMouseMoveEvent OnMouseMove;

    // Whether this control shows tooltips: its own ShowHint, or its parent's while ParentShowHint.
    bool EffectiveShowHint() const;
    // Scales position, size and (unless it comes from the parent) the font by m/d.
    virtual void ScaleBy(int m, int d);

    QWidget *Widget() const { return widget_; }
    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
    void SetParentComponent(TComponent *parent) override;
    void Loaded() override;

    // Called by the widget: mouse movement in device pixels, and the tooltip request.
    void MouseMove(TShiftState shift, int x, int y);
    virtual bool ShowToolTip(const QPoint &globalPos);
    // Device pixel ratio of the control's screen (1 when unknown).
    qreal DevicePixelRatio() const;

protected:
    // Subclasses create their widget in their constructor and hand it here; the control owns it.
    void SetWidget(QWidget *widget);
    // Also forwards mouse movement and tooltip requests of an inner widget (e.g. a viewport).
    void ListenTo(QWidget *inner);
    virtual void ApplyGeometry();

private:
    QPointer<QWidget> widget_;
    TWinControl *parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
};

class TWinControl : public TControl
{
    SHOAL_CLASS(TWinControl)
public:
    using TControl::TControl;
    const std::vector<TControl *> &Controls() const { return controls_; }
    void ScaleBy(int m, int d) override;
    void ApplyFontToChildren();
    // Stacks the children's widgets in tab order.
    void ApplyTabOrder();

private:
    friend class TControl;
    std::vector<TControl *> controls_;
};

class TButton : public TWinControl
{
    SHOAL_CLASS(TButton)
public:
    explicit TButton(TComponent *Owner);
    QString Caption() const;
    void SetCaption(const QString &caption);
    TNotifyEvent OnClick;
    void Click();
    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
};
