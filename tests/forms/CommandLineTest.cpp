// The command line and the display, read before the windowing system starts.
#include <gtest/gtest.h>

#include "CommandLine.h"

TEST(CommandLine, HelpAndVersionEndWellAnyOtherArgumentIsNamed)
{
    const struct
    {
        const char *name;
        QStringList arguments;  // after the program's path
        bool run;
        int exitCode;
        QString text;  // a part of what is printed
    } cases[] = {
        {"no arguments", {}, true, 0, ""},
        {"Qt's own options are left for Qt", {"-platform", "offscreen", "-style=Fusion", "-reverse"}, true, 0, ""},
        {"--help", {"--help"}, false, 0, "Usage: shoal [options]\n"},
        {"-h", {"-h"}, false, 0, "-v, --version"},
        {"--version", {"--version"}, false, 0, QStringLiteral("shoal ") + ProgramVersion() + "\n"},
        {"an unknown option", {"--frobnicate"}, false, 2, "shoal: Unknown option 'frobnicate'."},
        {"an unknown option after a good one", {"-platform", "offscreen", "-x"}, false, 2, "Unknown option 'x'"},
        {"a file name", {"fish.sqlite"}, false, 2, "shoal: unexpected argument 'fish.sqlite'\nTry 'shoal --help'."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The program's path goes first, as in argv, so each case lists only what a user would
        // type after it.
        const TCommandLine result = ReadCommandLine(QStringList{"/usr/bin/shoal"} + c.arguments);
        EXPECT_EQ(result.run, c.run);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.text.contains(c.text)) << result.text.toStdString();
        // Every string contains the empty one, so the check above proves nothing for the cases
        // that run; this one shows that they print nothing.
        if (c.run) {
            EXPECT_EQ(result.text, "");
        }
    }
}

TEST(CommandLine, WithoutADisplayThereIsOneSentence)
{
    const struct
    {
        // Each row gives the full state of the three variables. For "xcb needs an X display",
        // DISPLAY is unset while WAYLAND_DISPLAY is set, so the wrong kind of display must not
        // count.
        const char *name;
        const char *platform, *display, *wayland;  // nullptr: not set
        QStringList arguments;
        bool missing;
    } cases[] = {
        {"nothing at all", nullptr, nullptr, nullptr, {}, true},
        {"an X display", nullptr, ":0", nullptr, {}, false},
        {"a Wayland socket", nullptr, nullptr, "wayland-0", {}, false},
        {"offscreen needs neither", "offscreen", nullptr, nullptr, {}, false},
        {"-platform offscreen needs neither", nullptr, nullptr, nullptr, {"-platform", "offscreen"}, false},
        {"xcb needs an X display", "xcb", nullptr, "wayland-0", {}, true},
        {"-display names one", "xcb", nullptr, nullptr, {"-display", ":1"}, false},
        {"wayland needs its socket", "wayland", ":0", nullptr, {}, true},
    };
    const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY")};
    // qgetenv returns an empty array both for an unset variable and for one set to nothing, so the
    // difference is kept here for restoring it at the end.
    const bool wasSet[] = {qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), qEnvironmentVariableIsSet("DISPLAY"),
                           qEnvironmentVariableIsSet("WAYLAND_DISPLAY")};
    // The order must match saved, wasSet and the values array in the loop, since one index is used
    // for all of them.
    const char *names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    const QByteArray socket = qgetenv("WAYLAND_SOCKET");
    // Taken away for the whole loop so that a value inherited from the desktop session cannot
    // influence a case.
    qunsetenv("WAYLAND_SOCKET");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *values[] = {c.platform, c.display, c.wayland};
        // A null value removes the variable, so nothing set by the previous row, or by the real
        // session, reaches this one.
        for (int i = 0; i < 3; ++i) values[i] ? qputenv(names[i], values[i]) : qunsetenv(names[i]);
        const QString text = MissingDisplay(QStringList{"shoal"} + c.arguments);
        EXPECT_EQ(!text.isEmpty(), c.missing) << text.toStdString();
        if (c.missing) {
            EXPECT_TRUE(text.endsWith("run it on a desktop.\n")) << text.toStdString();
        }
    }
    // The environment belongs to the whole process and later tests share it. The loop uses only
    // EXPECT checks, which do not return early, so a failing case still gets here.
    for (int i = 0; i < 3; ++i) wasSet[i] ? qputenv(names[i], saved[i]) : qunsetenv(names[i]);
    if (!socket.isEmpty()) qputenv("WAYLAND_SOCKET", socket);
}
