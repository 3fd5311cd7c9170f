/*
 * Decides from the arguments whether the program goes on or ends with a text, and tells from
 * arguments and environment whether a window can be expected to open. ReadCommandLine lets Qt's
 * parser judge the whole list, with Qt's own options declared but hidden. MissingDisplay searches
 * the same list through valueOf, without the parser. Both hand their text back to the caller and
 * print nothing.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#ifndef SHOAL_VERSION
#error "SHOAL_VERSION is set by the build"
#endif

namespace {
// The options QGuiApplication and QApplication take themselves, with whether a value follows.
// They are accepted here and left in argv for Qt.
const struct
{
    const char *name;
    bool takesValue;
} qtOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"display", true}, {"geometry", true}, {"name", true}, {"style", true}, {"stylesheet", true},
    {"qmljsdebugger", true}, {"reverse", false}, {"widgetcount", false}, {"nograb", false},
    {"dograb", false}, {"sync", false},
};

QString valueOf(const QStringList &arguments, const QString &option)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        for (const QString &dash : {QStringLiteral("-"), QStringLiteral("--")}) {
            // An option that comes last has no value to return, so the search goes on and ends
            // with an empty string.
            if (a == dash + option && i + 1 < arguments.size()) return arguments[i + 1];
            // For --platform=xcb the cut is at 2 + 8 + 1 = 11, which leaves xcb.
            if (a.startsWith(dash + option + QLatin1Char('='))) return a.mid(dash.size() + option.size() + 1);
        }
    }
    return QString();
}
}

const char *ProgramVersion() { return SHOAL_VERSION; }

TCommandLine ReadCommandLine(const QStringList &arguments)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion()));
    QCommandLineParser parser;
    // Qt's options are words after one dash (-platform), not bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Browses and edits the species table \"biolife.DB\" of the database alias \"DBDEMOS\"."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows these options and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and ends."));
    parser.addOption(help);
    parser.addOption(version);
    for (const auto &o : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name), QString());
        // The value name is what makes the parser expect a value. Without it, "-platform xcb"
        // would leave xcb as a positional argument, which is refused below.
        if (o.takesValue) option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    TCommandLine result;
    const QString program = QString::fromLatin1(ProgramName);
    // The order of the tests decides what is told: "--help extra" complains about extra, and help
    // wins over version. With no branch taken, result keeps the defaults of TCommandLine.
    if (!parser.parse(arguments)) {
        result = {false, 2, QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, parser.errorText())};
    } else if (!parser.positionalArguments().isEmpty()) {
        // Both texts go in through one arg call, so a %1 inside the user's argument stays as
        // typed.
        result = {false, 2, QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help'.\n")
                                .arg(program, parser.positionalArguments().constFirst())};
    } else if (parser.isSet(help)) {
        // Qt names the program in the usage line by its path, or not at all before Qt's application
        // object exists.
        static const QRegularExpression usage(QStringLiteral("^Usage: \\S+"));
        result = {false, 0, parser.helpText().replace(usage, QStringLiteral("Usage: ") + program)};
    } else if (parser.isSet(version)) {
        result = {false, 0, QStringLiteral("%1 %2\n").arg(program, QString::fromLatin1(ProgramVersion()))};
    }
    return result;
}

QString MissingDisplay(const QStringList &arguments)
{
    QString platform = valueOf(arguments, QStringLiteral("platform"));
    // The option wins over the environment, which is asked only when the arguments name no
    // platform.
    if (platform.isEmpty()) platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A variable that is set but empty counts as not set. No connection is tried: a name for the
    // display is enough.
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY") || !valueOf(arguments, QStringLiteral("display")).isEmpty();
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
    // A named platform needs its own kind of display: xcb with only a Wayland socket gives the
    // message. The test is on the start of the name, so wayland-egl counts as wayland. With no
    // platform named, either kind will do.
    const bool found = platform.startsWith(QLatin1String("xcb"))       ? x11
                       : platform.startsWith(QLatin1String("wayland")) ? wayland
                       : platform.isEmpty()                            ? x11 || wayland
                                                                       : true;  // offscreen, vnc, eglfs, ...
    if (found) return QString();
    return QStringLiteral("%1 cannot open its window: there is no X display or Wayland socket here "
                          "(DISPLAY and WAYLAND_DISPLAY are not set); run it on a desktop.\n")
        .arg(QString::fromLatin1(ProgramName));
}
