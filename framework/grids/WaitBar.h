#pragma once
// The grid's wait strip, over the bottom of the rows as the find bar is (above it when both show):
// "Waiting for the database..." with the database named and a Cancel button, while a wait for it
// lasts (forms/WindowWait.h); then, for a moment, what a cancel stopped. It never takes the focus:
// Esc, which the waiter catches, cancels as well as the button.
#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

class TWaitBar : public QWidget
{
public:
    static constexpr int SayForMs = 4000;  // how long a cancelled step's message stays

    explicit TWaitBar(QWidget *parent);
    void ShowWait(const QString &where, std::function<void()> cancel);
    void HideWait();  // a message of a cancel stays its time
    void SayCancelled(const QString &message);
    QString Text() const;  // what the strip says

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void say(const QString &message);  // a message without Cancel

    QLabel *text_;
    QPushButton *cancel_;
    QTimer *sayTimer_;
    QString said_;          // the cancelled step's message while its time lasts
    QElapsedTimer saidAt_;
    std::function<void()> onCancel_;
};
