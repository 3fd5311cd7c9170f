// editors-bench: the notes and picture windows on large values, measured by the longest time the GUI
// thread went without turning its event loop, seen as the longest gap between ticks of a 1 ms timer.
//
//   editors-bench MODE [SIZE_MB]     MODE: memo-lines | memo-line | picture
//
//   memo-lines  a note of SIZE_MB (default 10) million characters in lines of about 70, "\r\n" ends
//   memo-line   a note of SIZE_MB million characters in one line, words and spaces, no line break
//   picture     a PNG of about SIZE_MB (default 50) MB: noise, so that it hardly compresses
//
// A small dialog of each kind is shown once first, so that what any first window pays (the style,
// the fonts, the image readers) is not counted. Then each step is posted to the event loop, which
// runs on until the step is done and the window idle again; the longest gap between ticks during a
// step is that step's stall.
//
// The memo's steps: open (make and show the dialog), loaded (until the whole text is in the editor:
// its character count steady for 300 ms), end and middle (the scroll bar moved there, then a
// repaint), ok-unchanged (the dialog's Text()), type (Ctrl+End and a character), type-start
// (Ctrl+Home, a character and Backspace), pagedown (30 of them), resize (the window a little bigger),
// ok-edited (OK clicked, until the window is gone and Text() has given the value), destroy.
// Then close_ms: how long a second dialog on the same value takes to go once a close is due, 100 ms
// after its open was asked for.
//
// The picture's steps: open, shown (until the pixmap is there), scroll (to the far corner), save
// (Save's SaveTo into a temporary file), ok, destroy.
//
// Output: a line "step=NAME stall_ms=... took_ms=..." per step, then longest_stall_ms and
// round_trip (1 when the unchanged text, the edited text and the picture's bytes came back exactly;
// the exit code is 1 otherwise).
#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "FieldEditors.h"

namespace {

// The longest gap between ticks since the last Reset.
class StallWatch
{
public:
    StallWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
        clock_.start();
        last_ = clock_.nsecsElapsed();
    }
    void Reset()
    {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }
    double LongestMs()
    {
        tick();
        return double(longest_) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

StallWatch *watch;

// Turns the event loop for ms without sleeping in between (QTest::qWait sleeps, which would show as gaps).
void Spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
double longestOverall = 0;

// Posts act, then turns the loop until done() holds (checked every 10 ms) or 120 s passed.
void Step(const char *name, const std::function<void()> &act, const std::function<bool()> &done = [] { return true; })
{
    Spin(50);
    watch->Reset();
    QElapsedTimer took;
    took.start();
    bool acted = false;
    QTimer::singleShot(0, [&] {
        act();
        acted = true;
    });
    while (!(acted && done()) && took.elapsed() < 120000) Spin(10);
    Spin(20);  // what the step left for the loop: layouts, paints
    const double stall = watch->LongestMs();
    longestOverall = std::max(longestOverall, stall);
    std::printf("step=%s stall_ms=%.1f took_ms=%lld\n", name, stall, took.elapsed());
    std::fflush(stdout);
}

QString LinesNote(qsizetype size)
{
    QString text;
    text.reserve(size + 100);
    for (int n = 1; text.size() < size; ++n)
        text += QStringLiteral("Line %1: large white spots on a dark belly, fins edged in blue.\r\n").arg(n);
    text.truncate(size);
    return text;
}

QString OneLineNote(qsizetype size)
{
    const QString words[] = {QStringLiteral("spotted "), QStringLiteral("grouper "), QStringLiteral("reef "),
                             QStringLiteral("nocturnal "), QStringLiteral("a "), QStringLiteral("crevices ")};
    QString text;
    text.reserve(size + 16);
    for (int n = 0; text.size() < size; ++n) text += words[(n * 7 + n / 5) % 6];
    text.truncate(size);
    return text;
}

QByteArray NoisePng(qsizetype bytes)
{
    const int side = int(std::sqrt(double(bytes) / 3));
    QImage image(side, side, QImage::Format_RGB888);
    quint32 x = 2463534242u;
    for (int y = 0; y < side; ++y) {
        uchar *line = image.scanLine(y);
        for (int i = 0; i < side * 3; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            line[i] = uchar(x);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return png;
}

int Memo(const QString &text)
{
    auto *dialog = static_cast<TMemoDialog *>(nullptr);
    int lastCount = -1;
    QElapsedTimer steady;
    Step("open", [&] {
        dialog = new TMemoDialog(nullptr, QStringLiteral("Notes"), text, false);
        dialog->show();
    });
    Step("loaded", [] {}, [&] {
        const int count = dialog->Editor()->document()->characterCount();
        if (count != lastCount) {
            lastCount = count;
            steady.start();
        }
        return steady.elapsed() >= 300;
    });
    QScrollBar *bar = dialog->Editor()->verticalScrollBar();
    Step("end", [&] {
        bar->setValue(bar->maximum());
        dialog->Editor()->viewport()->repaint();
    });
    Step("middle", [&] {
        bar->setValue(bar->maximum() / 2);
        dialog->Editor()->viewport()->repaint();
    });
    bool same = false;
    Step("ok-unchanged", [&] { same = dialog->Text() == text; });
    QString edited;
    Step("type", [&] {
        QTest::keyClick(dialog->Editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(dialog->Editor(), Qt::Key_X);
    });
    Step("type-start", [&] {
        QTest::keyClick(dialog->Editor(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(dialog->Editor(), Qt::Key_Y);
        QTest::keyClick(dialog->Editor(), Qt::Key_Backspace);
    });
    Step("pagedown", [&] {
        for (int i = 0; i < 30; ++i) QTest::keyClick(dialog->Editor(), Qt::Key_PageDown);
    });
    Step("resize", [&] { dialog->resize(dialog->width() + 50, dialog->height() + 30); });
    // As EditMemoText does: OK, then the text once the window is gone.
    Step("ok-edited", [&] { dialog->Buttons()->button(QDialogButtonBox::Ok)->click(); }, [&] {
        if (dialog->isVisible()) return false;
        edited = dialog->Text();
        return true;
    });
    const bool editKept = edited == text + 'x';
    Step("destroy", [&] { delete dialog; });

    // A close soon after the open: how long until the window is gone.
    TMemoDialog *second = nullptr;
    bool asked = false;
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QTimer::singleShot(0, [&] {
        second = new TMemoDialog(nullptr, QStringLiteral("Notes"), text, false);
        second->show();
    });
    QTimer::singleShot(100, [&] {
        asked = true;
        second->reject();
    });
    while (!(asked && !second->isVisible()) && sinceOpen.elapsed() < 120000) Spin(1);
    const qint64 closeMs = sinceOpen.elapsed() - 100;
    delete second;
    std::printf("close_ms=%lld\nlongest_stall_ms=%.1f\nround_trip=%d\n", closeMs, longestOverall, same && editKept ? 1 : 0);
    return same && editKept ? 0 : 1;
}

int Picture(const QByteArray &png)
{
    std::printf("picture_bytes=%lld\n", (long long)png.size());
    TPictureDialog *dialog = nullptr;
    Step("open", [&] {
        dialog = new TPictureDialog(nullptr, QStringLiteral("Graphic"), png, false);
        dialog->show();
    });
    Step("shown", [] {}, [&] { return !dialog->View()->pixmap().isNull(); });
    Step("scroll", [&] {
        dialog->Scroll()->horizontalScrollBar()->setValue(dialog->Scroll()->horizontalScrollBar()->maximum());
        dialog->Scroll()->verticalScrollBar()->setValue(dialog->Scroll()->verticalScrollBar()->maximum());
        dialog->Scroll()->viewport()->repaint();
    });
    QTemporaryDir dir;
    bool saved = false;
    Step("save", [&] { saved = dialog->SaveTo(dir.filePath(QStringLiteral("picture.png"))); });
    QFile file(dir.filePath(QStringLiteral("picture.png")));
    saved = saved && file.open(QIODevice::ReadOnly) && file.readAll() == png;
    bool same = false;
    Step("ok", [&] { same = dialog->Data() == png && !dialog->Result(); });
    Step("destroy", [&] { delete dialog; });
    same = same && saved;
    std::printf("longest_stall_ms=%.1f\nround_trip=%d\n", longestOverall, same ? 1 : 0);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const double mb = argc > 2 ? std::atof(argv[2]) : (mode == "picture" ? 50 : 10);
    const qsizetype size = qsizetype(mb * 1e6);
    // What any first window pays once (the style, the fonts, the image readers) is not the value's.
    {
        TMemoDialog memo(nullptr, QStringLiteral("Notes"), QStringLiteral("a short note"), false);
        memo.show();
        TPictureDialog picture(nullptr, QStringLiteral("Graphic"), NoisePng(3000), false);
        picture.show();
        Spin(100);
    }
    StallWatch stalls;
    watch = &stalls;
    if (mode == "memo-lines") return Memo(LinesNote(size));
    if (mode == "memo-line") return Memo(OneLineNote(size));
    if (mode == "picture") return Picture(NoisePng(size));
    std::fprintf(stderr, "usage: editors-bench memo-lines|memo-line|picture [SIZE_MB]\n");
    return 2;
}
