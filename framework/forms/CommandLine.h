#pragma once
// The program's command line and its display, read before the windowing system starts, so that
// --help works without a desktop and a missing display gets a sentence instead of Qt's abort.
#include <QString>
#include <QStringList>

struct TCommandLine
{
    bool run = true;     // false: print `text` and end with `exitCode`
    int exitCode = 0;    // 0 for --help and --version, 2 for a wrong argument
    QString text;        // for standard output when exitCode is 0, else for standard error
};

// arguments as main() got them, the program's path first. Qt's own options (-platform, -style, ...)
// are left for Qt; anything else than --help and --version is an error naming it.
TCommandLine ReadCommandLine(const QStringList &arguments);

// The sentence to print when there is no display to open the window on; empty when there is one
// (or a platform that needs none, such as offscreen, is chosen).
QString MissingDisplay(const QStringList &arguments);

// The program's name as the desktop knows it (window class, desktop entry, icon) and its version.
inline constexpr const char *ProgramName = "shoal";
const char *ProgramVersion();
