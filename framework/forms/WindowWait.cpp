#include "WindowWait.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace {
TWindowWaiter *instance = nullptr;

bool isHeldInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Close: return true;
    default: return false;
    }
}
}

TWindowWaiter *TWindowWaiter::Instance() { return instance; }

TWindowWaiter::TWindowWaiter()
{
    instance = this;
    Waiting::Install(this);
}

TWindowWaiter::~TWindowWaiter()
{
    Waiting::Install(nullptr);
    instance = nullptr;
    if (shown_) QApplication::restoreOverrideCursor();
}

// ---- waiting ------------------------------------------------------------------------------------

void TWindowWaiter::Wait(TCompletion &completion, const TWaitInfo &info)
{
    if (!episode_) beginEpisode();
    ++depth_;
    const std::function<void()> outerCancel = std::move(cancel_);
    const QString outerWhere = where_;
    cancel_ = info.cancel;
    where_ = info.where;
    {
        QEventLoop loop;
        if (completion.SetWake([&loop] { QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection); })) {
            if (shown_) showWait();  // the indicator's Cancel is this wait's now
            else
                QTimer::singleShot(std::max<qint64>(0, ShowAfterMs - since_.elapsed()), &loop, [this] { showWait(); });
            loop.exec();
            completion.ClearWake();
            // The application quitting ends every loop at once: what is left is waited for plainly.
            if (!completion.Finished()) completion.Wait();
        }
    }
    cancel_ = outerCancel;
    where_ = outerWhere;
    if (--depth_ == 0) {
        QMetaObject::invokeMethod(this, [this] { hideWaitIfIdle(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { episodeMayHaveEnded(); }, Qt::QueuedConnection);
    }
}

void TWindowWaiter::beginEpisode()
{
    episode_ = true;
    since_.start();
    modalAtStart_ = QApplication::activeModalWidget();
    popupAtStart_ = QApplication::activePopupWidget();
}

bool TWindowWaiter::actionOpen() const
{
    return episode_ && (QApplication::activeModalWidget() != modalAtStart_ || QApplication::activePopupWidget() != popupAtStart_);
}

void TWindowWaiter::episodeMayHaveEnded()
{
    if (!episode_ || depth_ > 0) return;  // a later wait of the same action: its end asks again
    // A box the action opened is still up, so the action has not returned yet: asked again soon.
    if (actionOpen()) {
        QTimer::singleShot(20, this, [this] { episodeMayHaveEnded(); });
        return;
    }
    endEpisode();
}

void TWindowWaiter::endEpisode()
{
    episode_ = false;
    hideWaitIfIdle();
    drain();
}

void TWindowWaiter::showWait()
{
    if (depth_ == 0) return;
    if (!shown_) QApplication::setOverrideCursor(Qt::BusyCursor);
    shown_ = true;
    if (TWaitIndicator *indicator = Indicator()) indicator->ShowWait(where_, [this] { cancel(); });
}

void TWindowWaiter::hideWaitIfIdle()
{
    if (depth_ > 0 || !shown_) return;
    shown_ = false;
    QApplication::restoreOverrideCursor();
    for (TWaitIndicator *indicator : indicators_) indicator->HideWait();
}

void TWindowWaiter::cancel()
{
    if (depth_ > 0 && cancel_) cancel_();
}

void TWindowWaiter::WhenIdle(QObject *context, std::function<void()> fn)
{
    if (!Busy()) return fn();
    whenIdle_.emplace_back(context, std::move(fn));
}

// ---- held input ---------------------------------------------------------------------------------

bool TWindowWaiter::heldFor(const QWidget *w)
{
    const QWidget *window = w->window();
    if (qobject_cast<const QDialog *>(window) || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
        return false;
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (p->property("shoalWaitIndicator").toBool()) return false;
    return true;
}

bool TWindowWaiter::Intercept(QObject *receiver, QEvent *event)
{
    // Held while a wait is under way, and behind input held before, to keep the order it came in.
    const bool waiting = depth_ > 0;
    if ((!waiting && held_.empty()) || (replaying_ && !waiting) || !receiver->isWidgetType() ||
        !isHeldInput(event->type()))
        return false;
    auto *w = static_cast<QWidget *>(receiver);
    if (!heldFor(w)) return false;
    if (event->type() == QEvent::Close) {
        if (!w->isWindow()) return false;
        cancel();  // and the window is closed once the action is over
        event->ignore();
        held_.push_back({w, nullptr, false});
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && waiting) {
        cancel();
        return true;
    }
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    held_.push_back({w, std::unique_ptr<QEvent>(event->clone()), key});
    return true;
}

void TWindowWaiter::drain()
{
    // Each held event in turn, as if it came now. One that starts a wait leaves the rest for the end
    // of its episode, after the input that comes meanwhile is added behind them.
    while (!held_.empty() && !episode_) {
        Held next = std::move(held_.front());
        held_.pop_front();
        if (!next.receiver) continue;
        replaying_ = true;
        if (!next.event) {
            static_cast<QWidget *>(next.receiver.data())->close();
        } else {
            QObject *to = next.receiver;
            // Keys go where the focus is now: an editor that an earlier key opened takes the text.
            if (QWidget *focus = QApplication::focusWidget(); next.key && focus && heldFor(focus)) to = focus;
            QCoreApplication::sendEvent(to, next.event.get());
        }
        replaying_ = false;
    }
    if (episode_) return;  // what is left goes after that episode
    // What was put off runs now, in order; once one waits, the rest are put off again.
    auto waiting = std::move(whenIdle_);
    whenIdle_.clear();
    for (auto &[context, fn] : waiting)
        if (context) Waiting::WhenIdle(context, std::move(fn));
}

// ---- indicators ---------------------------------------------------------------------------------

void TWindowWaiter::AddIndicator(TWaitIndicator *indicator) { indicators_.push_back(indicator); }

void TWindowWaiter::RemoveIndicator(TWaitIndicator *indicator) { std::erase(indicators_, indicator); }

TWaitIndicator *TWindowWaiter::Indicator() const
{
    // The one the focus is in, else one in the active window, else any that is shown.
    const QWidget *focus = QApplication::focusWidget();
    const QWidget *active = QApplication::activeWindow();
    TWaitIndicator *inActive = nullptr, *visible = nullptr;
    for (TWaitIndicator *indicator : indicators_) {
        const QWidget *w = indicator->IndicatorWidget();
        if (!w) continue;
        if (focus && (w == focus || w->isAncestorOf(focus))) return indicator;
        if (!inActive && active && w->window() == active) inActive = indicator;
        if (!visible && w->isVisible()) visible = indicator;
    }
    return inActive ? inActive : visible;
}
