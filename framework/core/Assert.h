#pragma once
// Assertions of invariants, kept in debug builds and in the sanitizer build (SHOAL_CHECKED, set by the
// top CMakeLists.txt for SHOAL_SANITIZE), where the whole suite runs with them; compiled out of the
// program as `make run` and the package build it. A broken one stops the process, saying what broke
// and where.
#include <QString>
#include <QtGlobal>

#if !defined(NDEBUG) || defined(SHOAL_CHECKED)
#define SHOAL_ASSERTIONS 1
#define SHOAL_ASSERT(condition)                                                                          \
    ((condition) ? void(0) : qFatal("%s:%d: assertion failed: %s", __FILE__, __LINE__, #condition))
// check: an expression giving a QString that names what is broken, empty when everything holds.
#define SHOAL_ASSERT_HOLDS(check)                                                                        \
    do {                                                                                                 \
        const QString shoalBroken_ = (check);                                                            \
        if (!shoalBroken_.isEmpty())                                                                     \
            qFatal("%s:%d: %s: %s", __FILE__, __LINE__, #check, qPrintable(shoalBroken_));               \
    } while (0)
#else
#define SHOAL_ASSERT(condition) void(0)
#define SHOAL_ASSERT_HOLDS(check) void(0)
#endif
