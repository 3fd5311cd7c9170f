#pragma once
// How the GUI thread waits for the database (core/Wait.h) with its windows alive. While the engine
// works on a thread of its own, a nested event loop repaints the windows and answers the window
// manager. The input meant for the program's windows (keys, clicks, the wheel, a close) is held and
// carried out, in the order it came, once the wait is over; Esc cancels the wait, and so does a close,
// which is carried out after. A wait that lasts more than ShowAfterMs shows the busy pointer and the
// window's wait indicator (the grid's strip), whose Cancel cancels.
//
// One action of the user may wait several times (a post, then the re-read of the window): the waits
// make one episode, which ends once the action has returned to the loop that dispatched it (no wait
// under way, and no box opened since it began). Held input is carried out when the episode ends.
// Busy() is true while a wait is under way, while a box that the action opened is up, and while held
// input is still to be carried out: timers and posted calls then put off what would call the database.
//
// Dialogs and menus are never held: a box that an action opens (a conflict, an error) takes its input
// as usual.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Wait.h"

class QEvent;
class QWidget;

// What shows a wait that lasts, in a window: the grid's strip.
class TWaitIndicator
{
public:
    virtual ~TWaitIndicator() = default;
    // The widget it belongs to: the indicator of the window the user works in is chosen.
    virtual QWidget *IndicatorWidget() const = 0;
    // "Waiting for the database..." naming where, with a Cancel that calls cancel.
    virtual void ShowWait(const QString &where, const std::function<void()> &cancel) = 0;
    virtual void HideWait() = 0;
    // A step the user cancelled, said without a box that must be dismissed.
    virtual void SayCancelled(const QString &message) = 0;
};

class TWindowWaiter : public QObject, public TWaiter
{
public:
    static constexpr int ShowAfterMs = 150;

    // The application's waiter, made and installed by TApplication::Execute; null outside it.
    static TWindowWaiter *Instance();
    TWindowWaiter();
    ~TWindowWaiter() override;

    void Wait(TCompletion &completion, const TWaitInfo &info) override;
    bool Busy() const override { return depth_ > 0 || !held_.empty() || actionOpen(); }
    void WhenIdle(QObject *context, std::function<void()> fn) override;

    // Called by the application for every event before it is delivered: true when the event was held
    // or taken here, and is not to be delivered now.
    bool Intercept(QObject *receiver, QEvent *event);

    // The indicators of the program's windows; each removes itself before it goes.
    void AddIndicator(TWaitIndicator *indicator);
    void RemoveIndicator(TWaitIndicator *indicator);
    // The indicator of the window the user works in, or null.
    TWaitIndicator *Indicator() const;

private:
    struct Held
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;  // null for a close
        bool key = false;               // a key goes to the widget that has the focus then
    };
    void beginEpisode();
    // Whether the action that began the episode has opened a box or a menu that is still up.
    bool actionOpen() const;
    void episodeMayHaveEnded();
    void endEpisode();
    void showWait();
    void hideWaitIfIdle();
    void drain();
    void cancel();
    // Whether input to w is the program's to hold: in one of its windows, not in a dialog, a menu or
    // the wait indicator itself.
    static bool heldFor(const QWidget *w);

    int depth_ = 0;          // waits under way (nested only when an event called the database anyway)
    bool episode_ = false;   // an action that waited may not have returned yet
    bool shown_ = false;     // the busy pointer and the indicator are on
    QElapsedTimer since_;    // the episode's start
    QPointer<QWidget> modalAtStart_, popupAtStart_;
    std::function<void()> cancel_;  // the current wait's
    QString where_;
    std::deque<Held> held_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenIdle_;
    std::vector<TWaitIndicator *> indicators_;
    bool replaying_ = false;  // a held event is being carried out: what it causes is not held
};
