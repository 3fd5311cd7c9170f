/*
 * Ties components to Qt widgets: bounds are kept in device pixels and rounded to Qt's logical ones
 * whenever they are applied. Mouse moves and tooltip requests travel the other way, through an
 * event filter into the control's methods. A subclass hands over its widget in its constructor,
 * and SetParent changes the parent pointer, the parent's child list and the widget's place
 * together. Loaded needs the parent to be set already, since it may copy the font from it.
 */
#include "Controls.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>
#include <cmath>

#include "Forms.h"
#include "LayoutReader.h"

namespace {
// Forwards what the framework needs from a control's widget to the control.
class ControlEvents : public QObject
{
public:
    ControlEvents(TControl *control, QObject *parent) : QObject(parent), control_(control) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto *e = static_cast<QMouseEvent *>(event);
            const qreal dpr = control_->DevicePixelRatio();
            // An inner widget reports positions in its own coordinates, so they are mapped to the
            // control's widget before scaling. At a ratio of 1.25 a logical x of 10 is reported as
            // 13 (12.5 rounded up).
            const QPointF pos = static_cast<QWidget *>(watched)->mapTo(control_->Widget(), e->position());
            TShiftState shift;
            if (e->modifiers() & Qt::ShiftModifier) shift << ssShift;
            if (e->modifiers() & Qt::ControlModifier) shift << ssCtrl;
            if (e->modifiers() & Qt::AltModifier) shift << ssAlt;
            if (e->buttons() & Qt::LeftButton) shift << ssLeft;
            if (e->buttons() & Qt::RightButton) shift << ssRight;
            if (e->buttons() & Qt::MiddleButton) shift << ssMiddle;
            CallGuarded([&] { control_->MouseMove(shift, int(std::lround(pos.x() * dpr)), int(std::lround(pos.y() * dpr))); });
            // The move is only observed: returning false lets the widget handle it as well.
            return false;
        }
        case QEvent::ToolTip:
            return control_->ShowToolTip(static_cast<QHelpEvent *>(event)->globalPos());
        default:
            return false;
        }
    }

private:
    TControl *control_;
};

// The sign of Height is dropped and the size kept at 1 or more, because Qt refuses a pixel size of
// 0. A Height of -15 at a ratio of 1.25 gives 12.
QFont widgetFont(const TFont &font, qreal dpr)
{
    QFont f = font.ToQFont();
    // Qt sizes widget fonts in logical pixels: a device-pixel height over the pixel ratio.
    f.setPixelSize(std::max(1, int(std::lround(std::abs(font.Height) / dpr))));
    return f;
}
}

TControl::TControl(TComponent *Owner) : TComponent(Owner) {}

TControl::~TControl()
{
    SetParent(nullptr);
    // The QPointer is null if a Qt parent has already deleted the widget, and deleting null does
    // nothing, so the widget is not destroyed twice.
    delete widget_.data();
}

void TControl::SetWidget(QWidget *widget)
{
    widget_ = widget;
    ListenTo(widget);
}

void TControl::ListenTo(QWidget *inner)
{
    inner->setMouseTracking(true);
    // The filter is a child of the widget it watches, so Qt deletes the two together.
    inner->installEventFilter(new ControlEvents(this, inner));
}

qreal TControl::DevicePixelRatio() const
{
    return widget_ ? widget_->devicePixelRatioF() : 1.0;
}

// The exact device pixels are stored, so reading them back doesn't show the rounding done for Qt.
void TControl::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    ApplyGeometry();
}

void TControl::ApplyGeometry()
{
    if (!widget_) return;
    const qreal dpr = DevicePixelRatio();
    // At a ratio of 1.25 a left of 101 lands on logical 81 (80.8 rounded).
    widget_->setGeometry(int(std::lround(left_ / dpr)), int(std::lround(top_ / dpr)),
                         int(std::lround(width_ / dpr)), int(std::lround(height_ / dpr)));
}

void TControl::SetParent(TWinControl *parent)
{
    if (parent == parent_) return;
    if (parent_) std::erase(parent_->controls_, this);
    parent_ = parent;
    if (parent_) {
        parent_->controls_.push_back(this);
        if (widget_ && parent_->Widget()) {
            widget_->setParent(parent_->Widget());
            ApplyGeometry();
            // Qt hides a widget when its parent changes, so the stored visibility has to be
            // applied again.
            widget_->setVisible(visible_);
        }
    }
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    // A widget without a parent is a window of its own and would pop up alone. In that case just
    // the flag is kept, and SetParent applies it later.
    if (widget_ && (parent_ || widget_->isWindow() == false)) widget_->setVisible(visible);
}

bool TControl::EffectiveShowHint() const
{
    if (!ParentShowHint || !parent_) return ShowHint;
    return parent_->EffectiveShowHint();
}

void TControl::ScaleBy(int m, int d)
{
    left_ = MulDiv(left_, m, d);
    top_ = MulDiv(top_, m, d);
    width_ = MulDiv(width_, m, d);
    height_ = MulDiv(height_, m, d);
    // An inherited font is skipped here because Loaded and ApplyFontToChildren copy it from the
    // parent.
    if (!ParentFont) Font.Height = MulDiv(Font.Height, m, d);
    ApplyGeometry();
}

void TControl::MouseMove(TShiftState shift, int x, int y)
{
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

bool TControl::ShowToolTip(const QPoint &globalPos)
{
    if (!EffectiveShowHint() || Hint.isEmpty()) {
        // Takes down a tip that may still be showing. Returning true in both cases ends the event,
        // so the widget's own tooltip handling doesn't run.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(globalPos, Hint, widget_);
    return true;
}

void TControl::SetParentComponent(TComponent *parent)
{
    if (auto *winControl = dynamic_cast<TWinControl *>(parent)) SetParent(winControl);
    else TComponent::SetParentComponent(parent);
}

void TControl::Loaded()
{
    TComponent::Loaded();
    if (ParentFont && parent_) Font = parent_->Font;
    if (widget_) widget_->setFont(widgetFont(Font, DevicePixelRatio()));
}

void TControl::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "Left") left_ = TReader::Int(value, name);
    else if (name == "Top") top_ = TReader::Int(value, name);
    else if (name == "Width") width_ = TReader::Int(value, name);
    else if (name == "Height") height_ = TReader::Int(value, name);
    else if (name == "Visible") SetVisible(TReader::Bool(value, name));
    else if (name == "ShowHint") ShowHint = TReader::Bool(value, name);
    else if (name == "ParentShowHint") ParentShowHint = TReader::Bool(value, name);
    else if (name == "Hint") Hint = TReader::String(value, name);
    else if (name == "TabOrder") TabOrder = TReader::Int(value, name);
    else if (name == "Color") Color = TReader::Color(value, name);
    else if (name == "ParentFont") ParentFont = TReader::Bool(value, name);
    else if (name == "Font") {
        Font.Read(value, name);
        // A font of its own ends the inheritance; otherwise Loaded would overwrite it with the
        // parent's.
        ParentFont = false;
    } else if (name == "OnMouseMove") OnMouseMove = reader.Method<TMouseMoveEvent>(value, name);
    else {
        TComponent::ReadProperty(name, value, reader);
        return;
    }
    ApplyGeometry();
}

void TWinControl::ScaleBy(int m, int d)
{
    // The call is virtual, so a nested container passes the same ratio on to its own children.
    for (TControl *c : controls_) c->ScaleBy(m, d);
    TControl::ScaleBy(m, d);
}

void TWinControl::ApplyFontToChildren()
{
    for (TControl *c : controls_)
        if (c->ParentFont) {
            c->Font = Font;
            if (c->Widget()) c->Widget()->setFont(widgetFont(c->Font, c->DevicePixelRatio()));
        }
}

void TWinControl::ApplyTabOrder()
{
    // Sorts a copy, leaving the child list in its order of insertion. Equal TabOrder values keep
    // that order, and the default of -1 comes before 0. Pairs are linked from first to last, as Qt
    // builds the chain step by step.
    std::vector<TControl *> ordered = controls_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](TControl *a, TControl *b) { return a->TabOrder < b->TabOrder; });
    for (size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i - 1]->Widget() && ordered[i]->Widget())
            QWidget::setTabOrder(ordered[i - 1]->Widget(), ordered[i]->Widget());
}

TButton::TButton(TComponent *Owner) : TWinControl(Owner)
{
    auto *button = new QPushButton;
    SetWidget(button);
    QObject::connect(button, &QPushButton::clicked, [this] { Click(); });
}

// The caption lives in the widget alone. The cast relies on the constructor having handed over a
// QPushButton.
QString TButton::Caption() const { return static_cast<QPushButton *>(Widget())->text(); }

void TButton::SetCaption(const QString &caption) { static_cast<QPushButton *>(Widget())->setText(caption); }

void TButton::Click()
{
    if (OnClick) OnClick(this);
}

void TButton::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "Caption") SetCaption(TReader::String(value, name));
    else if (name == "OnClick") OnClick = reader.Method<TNotifyEvent>(value, name);
    else TWinControl::ReadProperty(name, value, reader);
}
