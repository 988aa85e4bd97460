#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Gives the test process its own HOME and XDG_DATA_HOME before Qt reads them, so no test
// can reach the user's real data folder.
namespace TestEnv {

// Sets up the private folders; returns the temporary root (kept for the process's life).
QString isolate();

} // namespace TestEnv

// QTEST_GUILESS_MAIN with the isolation in front of it.
#define QUENDRA_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestEnv::isolate();                                                                                            \
        QCoreApplication app(argc, argv);                                                                              \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

#define QUENDRA_TEST_GUI_MAIN(TestClass)                                                                               \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestEnv::isolate();                                                                                            \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                       \
        QApplication app(argc, argv);                                                                                  \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
