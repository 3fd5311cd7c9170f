#pragma once
// Forms, the screen and the application object.
#include <QString>
#include <functional>
#include <memory>

#include "Controls.h"

class QApplication;

class TScreen
{
public:
    // The screen's effective resolution: Qt's logical dots per inch times the device pixel ratio,
    // so 120 whether Qt reaches it by font resolution or by a scale factor of 1.25.
    static int PixelsPerInch();
};

class TForm : public TWinControl
{
    SHOAL_CLASS(TForm)
public:
    explicit TForm(TComponent *Owner);
    ~TForm() override;

    QString Caption() const;
    void SetCaption(const QString &caption);
    int PixelsPerInch = 120;  // design resolution of the stored layout
    int TextHeight = 0;       // text height of the form font at the design resolution

    void Show();
    void Close();
    bool Showing() const;

    // Creates the form from its stored layout (the Qt resource ":/forms/<class name>.json") and the
    // class's published table; a failure leaves the form half-built, to be destroyed by the caller.
    void CreateFromLayout();
    virtual const TPublished &Published() const;

    void ReadProperty(const QString &name, const QJsonValue &value, TReader &reader) override;
    void Loaded() override;
    // The control that has the keyboard focus inside the form, if any.
    TControl *ActiveControl() const;

protected:
    void ApplyGeometry() override;

private:
    friend class FormWindow;
    void adjustToFrame();
    void scaleToScreen();
};

using TExceptionEvent = std::function<void(TObject *Sender, const Exception &E)>;

class TApplication : public TComponent
{
    SHOAL_CLASS(TApplication)
public:
    // Runs body with the platform up (Qt's application object made from argc and argv); reports an
    // exception escaping body in the "Application Error" box and returns 1, else returns 0. First
    // the command line (ReadCommandLine: --help, --version, else 2 for a wrong argument) and the
    // display (MissingDisplay: 1) are checked, before anything of the windowing system starts.
    static int Execute(int &argc, char **argv, const std::function<void()> &body);

    TApplication();
    ~TApplication() override;

    void Initialize();
    // Allocates the form into reference (set at once), creates it from its stored layout, and makes
    // the first form so created the main form. A failure destroys the form and clears reference.
    template <typename T>
    void CreateForm(T *&reference)
    {
        reference = new T(this);
        try {
            reference->CreateFromLayout();
        } catch (...) {
            T *failed = reference;
            reference = nullptr;
            delete failed;
            throw;
        }
        if (!mainForm_) mainForm_ = reference;
    }
    // Shows the main form and dispatches messages until it closes.
    void Run();
    void Terminate();

    TForm *MainForm() const { return mainForm_; }
    // The application title: the executable's file name without extension.
    QString Title() const;

    // Errors raised while the loop runs come here: OnException when set, else ShowException.
    void HandleException(const Exception &e);
    void ShowException(const Exception &e);
    TExceptionEvent OnException;

    // The text of the top-level report for an error that ended start-up.
    static QString StartupErrorText(const Exception &e);

    // The platform's pending initialisation hook, run once by Initialize.
    static std::function<void()> InitProc;

    void Removing(TComponent *c) override;

private:
    TForm *mainForm_ = nullptr;
};

extern TApplication *Application;

// Runs fn from a Qt event handler: an exception it raises goes to the application's handler instead
// of crossing Qt's event loop. With deferred, the handler runs once the current event is done (for
// errors raised while painting).
void CallGuarded(const std::function<void()> &fn, bool deferred = false);
