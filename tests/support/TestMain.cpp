// Runs a GoogleTest suite inside the platform: Qt's application object and Application exist, on
// the offscreen platform unless the caller chose another.
#include <gtest/gtest.h>
#include <QLocale>

#include "Forms.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());  // display texts with a point, whatever the machine's locale
    ::testing::InitGoogleTest(&argc, argv);
    int result = 1;
    const int startup = TApplication::Execute(argc, argv, [&] { result = RUN_ALL_TESTS(); });
    return startup ? startup : result;
}
