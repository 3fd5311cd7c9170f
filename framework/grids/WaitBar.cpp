/*
 * Shows one strip along the bottom of its parent for two purposes: a running wait with a Cancel
 * button, and afterwards the message of a cancelled step for a limited time. Both share the text
 * label, so said_ and saidAt_ remember the message while a later wait covers it, and HideWait
 * brings it back for the time it has left. An event filter on the parent keeps the strip in place
 * when the parent moves or changes size.
 */
#include "WaitBar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

TWaitBar::TWaitBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("waitBar"));
    setProperty("shoalWaitIndicator", true);  // its input is never held for after the wait
    setAutoFillBackground(true);
    // Clicks on the strip stop here and do not reach the grid below it.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);

    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("waitText"));
    text_->setTextFormat(Qt::PlainText);  // it names a file or a server as the user wrote it
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("waitCancel"));
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->setToolTip(QStringLiteral("Stop waiting (Esc)"));
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    sayTimer_ = new QTimer(this);
    sayTimer_->setSingleShot(true);
    QObject::connect(sayTimer_, &QTimer::timeout, this, [this] {
        said_.clear();
        hide();
    });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 4);
    layout->addWidget(text_, 1);
    layout->addWidget(cancel_);

    // The parent must not be null. Its viewport is watched as well, since that changes size by
    // itself when a scroll bar comes or goes.
    parent->installEventFilter(this);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(parent)) area->viewport()->installEventFilter(this);
    hide();
}

void TWaitBar::ShowWait(const QString &where, std::function<void()> cancel)
{
    onCancel_ = std::move(cancel);
    // Otherwise the timer of an earlier message would hide the strip in the middle of this wait.
    // said_ is kept for HideWait.
    sayTimer_->stop();
    text_->setText(QStringLiteral("Waiting for the database... %1").arg(where));
    cancel_->show();
    cancel_->setEnabled(true);
    place();
    show();
    raise();
}

void TWaitBar::HideWait()
{
    onCancel_ = nullptr;
    // A cancelled step's message stays its whole time, also through a short wait that came after it.
    const qint64 left = said_.isEmpty() ? 0 : SayForMs - saidAt_.elapsed();
    // A wait that ends 1500 ms after the cancel leaves 2500 ms to show the message; from 4000 ms
    // on, or without a message, the strip goes.
    if (left <= 0) {
        said_.clear();
        hide();
        return;
    }
    say(said_);
    sayTimer_->start(int(left));
}

void TWaitBar::SayCancelled(const QString &message)
{
    onCancel_ = nullptr;
    said_ = message;
    saidAt_.start();
    say(message);
    sayTimer_->start(SayForMs);
}

void TWaitBar::say(const QString &message)
{
    text_->setText(message);
    cancel_->hide();
    place();
    show();
    raise();
}

QString TWaitBar::Text() const { return isVisible() ? text_->text() : QString(); }

bool TWaitBar::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) place();
    return false;
}

void TWaitBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width() - 1, 0);  // the edge against the rows above
}

void TWaitBar::place()
{
    QWidget *area = parentWidget();
    QRect rows = area->rect();
    // The viewport's geometry is in the parent's coordinates, as the strip's own is, and leaves
    // out the scroll bars.
    if (auto *scroll = qobject_cast<QAbstractScrollArea *>(area)) rows = scroll->viewport()->geometry();
    // Above the find bar when that shows.
    int bottom = rows.bottom();
    for (QWidget *sibling : area->findChildren<QWidget *>(QStringLiteral("findBar"), Qt::FindDirectChildrenOnly))
        if (sibling->isVisible()) bottom = std::min(bottom, sibling->geometry().top() - 1);
    const int height = std::min(sizeHint().height(), rows.height());
    // QRect's bottom is the last row inside: with bottom 199 and height 30 the strip starts at 170
    // and ends at 199.
    setGeometry(rows.left(), bottom + 1 - height, rows.width(), height);
}
