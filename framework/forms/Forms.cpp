#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "CommandLine.h"
#include "LayoutReader.h"
#include "WindowWait.h"

TApplication *Application = nullptr;
std::function<void()> TApplication::InitProc;

// ---- the screen ---------------------------------------------------------------------------------

int TScreen::PixelsPerInch()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return 96;
    return int(std::lround(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
}

// ---- forms --------------------------------------------------------------------------------------

class FormWindow : public QWidget
{
public:
    explicit FormWindow(TForm *form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        bool canClose = false;
        CallGuarded([&] {
            for (int i = 0; i < form_->ComponentCount(); ++i) form_->Components(i)->CheckBeforeClose();
            canClose = true;
        });
        if (canClose) event->accept();
        else event->ignore();
    }

    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // The window manager adds its frame after mapping; the stored size is the outer size.
        QTimer::singleShot(0, this, [this] { form_->adjustToFrame(); });
    }

private:
    TForm *form_;
};

TForm::TForm(TComponent *Owner) : TWinControl(Owner)
{
    Color = clBtnFace;
    ParentFont = false;
    SetWidget(new FormWindow(this));
    Widget()->setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm()
{
    // Components go first, while the window they live in still exists.
    while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
}

QString TForm::Caption() const { return Widget()->windowTitle(); }

void TForm::SetCaption(const QString &caption) { Widget()->setWindowTitle(caption); }

void TForm::Show()
{
    ApplyGeometry();
    Widget()->show();
    // The first control in tab order that can take the focus starts with it.
    std::vector<TControl *> ordered = Controls();
    std::stable_sort(ordered.begin(), ordered.end(), [](TControl *a, TControl *b) { return a->TabOrder < b->TabOrder; });
    for (TControl *c : ordered)
        if (c->Widget() && c->Visible() && c->Widget()->focusPolicy() != Qt::NoFocus) {
            c->Widget()->setFocus(Qt::OtherFocusReason);
            break;
        }
}

void TForm::Close() { Widget()->close(); }

bool TForm::Showing() const { return Widget()->isVisible(); }

const TPublished &TForm::Published() const
{
    static const TPublished none;
    return none;
}

void TForm::CreateFromLayout()
{
    const QString resource = QStringLiteral(":/forms/%1.json").arg(ClassName());
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError(QStringLiteral("Resource %1 not found").arg(resource));
    TReader::ReadRoot(this, Published(), file.readAll());
}

void TForm::ReadProperty(const QString &name, const QJsonValue &value, TReader &reader)
{
    if (name == "Caption") SetCaption(TReader::String(value, name));
    else if (name == "PixelsPerInch") PixelsPerInch = TReader::Int(value, name);
    else if (name == "TextHeight") TextHeight = TReader::Int(value, name);
    else TWinControl::ReadProperty(name, value, reader);
}

void TForm::Loaded()
{
    scaleToScreen();
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Window, ColorToQColor(Color));
    Widget()->setPalette(palette);
    Widget()->setAutoFillBackground(true);
    TWinControl::Loaded();
    ApplyFontToChildren();
    ApplyTabOrder();
    ApplyGeometry();
}

void TForm::scaleToScreen()
{
    const int screenPpi = TScreen::PixelsPerInch();
    if (screenPpi == PixelsPerInch) return;
    Font.Height = MulDiv(Font.Height, screenPpi, PixelsPerInch);
    TCanvas canvas;
    *canvas.Font = Font;
    const int newTextHeight = canvas.TextHeight(QStringLiteral("0"));
    if (TextHeight > 0 && newTextHeight != TextHeight) {
        // The controls scale by the text height; the window's own font already follows the screen.
        for (TControl *c : Controls()) c->ScaleBy(newTextHeight, TextHeight);
        SetBounds(MulDiv(Left(), newTextHeight, TextHeight), MulDiv(Top(), newTextHeight, TextHeight),
                  MulDiv(Width(), newTextHeight, TextHeight), MulDiv(Height(), newTextHeight, TextHeight));
    }
    PixelsPerInch = screenPpi;
    TextHeight = newTextHeight;
}

void TForm::ApplyGeometry()
{
    QWidget *w = Widget();
    if (!w) return;
    const qreal dpr = DevicePixelRatio();
    // For a window, move() places the frame and resize() sizes the inside.
    const QSize frame = w->isVisible() ? w->frameGeometry().size() - w->geometry().size() : QSize(0, 0);
    w->move(int(std::lround(Left() / dpr)), int(std::lround(Top() / dpr)));
    w->resize(int(std::lround(Width() / dpr)) - frame.width(), int(std::lround(Height() / dpr)) - frame.height());
}

void TForm::adjustToFrame()
{
    QWidget *w = Widget();
    const qreal dpr = DevicePixelRatio();
    const QSize outer(int(std::lround(Width() / dpr)), int(std::lround(Height() / dpr)));
    if (w->frameGeometry().size() != outer) ApplyGeometry();
}

TControl *TForm::ActiveControl() const
{
    QWidget *focus = QApplication::focusWidget();
    for (TControl *c : Controls())
        if (c->Widget() && focus && (c->Widget() == focus || c->Widget()->isAncestorOf(focus))) return c;
    return nullptr;
}

// ---- the application object ---------------------------------------------------------------------

namespace {
// The one seam where exceptions raised by event handlers are caught: none may cross Qt's loop.
class PlatformApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // Input that comes while the program waits for its database is held, and carried out after.
        if (TWindowWaiter *waiter = TWindowWaiter::Instance(); waiter && waiter->Intercept(receiver, event)) return true;
        try {
            return QApplication::notify(receiver, event);
        } catch (const Exception &e) {
            if (Application) Application->HandleException(e);
        } catch (const std::exception &e) {
            if (Application) Application->HandleException(Exception(QString::fromLocal8Bit(e.what())));
        }
        return false;
    }
};

QString withPeriod(const QString &message)
{
    return message.endsWith('.') ? message : message + '.';
}
}

namespace {
// The program's icon, when it links one in (PNGs of several sizes under :/application/).
QIcon programIcon()
{
    QIcon icon;
    const QDir folder(QStringLiteral(":/application"));
    for (const QString &png : folder.entryList({QStringLiteral("icon-*.png")}, QDir::Files))
        icon.addFile(folder.filePath(png));
    return icon;
}
}

int TApplication::Execute(int &argc, char **argv, const std::function<void()> &body)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine commandLine = ReadCommandLine(arguments);
    if (!commandLine.run) {
        std::fputs(qPrintable(commandLine.text), commandLine.exitCode == 0 ? stdout : stderr);
        return commandLine.exitCode;
    }
    if (const QString missing = MissingDisplay(arguments); !missing.isEmpty()) {
        std::fputs(qPrintable(missing), stderr);
        return 1;
    }
    PlatformApplication platform(argc, argv);
    TWindowWaiter waiter;  // waits for the database keep the windows alive
    // The window's class (WM_CLASS) and the desktop entry it belongs to.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ProgramName));
    if (const QIcon icon = programIcon(); !icon.isNull()) QApplication::setWindowIcon(icon);
    Application = new TApplication;
    int exitCode = 0;
    auto report = [&](const Exception &e) {
        const QString text = StartupErrorText(e);
        std::fputs(qPrintable(text), stderr);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
        box.exec();
        exitCode = 1;
    };
    try {
        body();
    } catch (const Exception &e) {
        report(e);
    } catch (const std::exception &e) {
        report(Exception(QString::fromLocal8Bit(e.what())));
    }
    delete Application;
    Application = nullptr;
    return exitCode;
}

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication()
{
    while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
}

void TApplication::Initialize()
{
    if (InitProc) {
        auto hook = std::move(InitProc);
        InitProc = nullptr;
        hook();
    }
}

void TApplication::Run()
{
    if (!mainForm_) return;
    QApplication::setQuitOnLastWindowClosed(true);
    // Qt posts its quit when the last window has closed, and every event loop that starts drops a
    // posted quit: a wait for the database begun in between (a close carried out after a cancelled
    // wait, then what was put off) would leave the program running without a window. Quitting at
    // once ends every loop, and a wait begun after it blocks plainly.
    const auto quitting = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, &QCoreApplication::quit);
    mainForm_->Show();
    QApplication::exec();
    QObject::disconnect(quitting);
}

void TApplication::Terminate() { QApplication::quit(); }

QString TApplication::Title() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void TApplication::HandleException(const Exception &e)
{
    if (dynamic_cast<const EAbort *>(&e)) return;  // chosen by the user: nothing to say
    if (OnException) return OnException(this, e);
    // The user cancelled a wait: said where the wait was shown, with no box to dismiss.
    if (dynamic_cast<const ECancelled *>(&e))
        if (TWaitIndicator *indicator = TWindowWaiter::Instance() ? TWindowWaiter::Instance()->Indicator() : nullptr)
            return indicator->SayCancelled(withPeriod(e.Message()));
    ShowException(e);
}

void TApplication::ShowException(const Exception &e)
{
    QMessageBox::critical(QApplication::activeWindow(), Title(), withPeriod(e.Message()));
}

QString TApplication::StartupErrorText(const Exception &e)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString address = QStringLiteral("%1").arg(qulonglong(e.Address()), 8, 16, QLatin1Char('0')).toUpper();
    const QString period = e.Message().endsWith('.') ? QString() : QStringLiteral(".");
    return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
        .arg(QString::fromLatin1(e.ClassName()), module, address, e.Message(), period);
}

void CallGuarded(const std::function<void()> &fn, bool deferred)
{
    auto handle = [deferred](const Exception &e) {
        if (!Application || dynamic_cast<const EAbort *>(&e)) return;
        if (!deferred) return Application->HandleException(e);
        auto copy = std::make_shared<Exception>(e);
        QTimer::singleShot(0, qApp, [copy] {
            if (Application) Application->HandleException(*copy);
        });
    };
    try {
        fn();
    } catch (const Exception &e) {
        handle(e);
    } catch (const std::exception &e) {
        handle(Exception(QString::fromLocal8Bit(e.what())));
    }
}

void TApplication::Removing(TComponent *c)
{
    if (c == mainForm_) mainForm_ = nullptr;
}
