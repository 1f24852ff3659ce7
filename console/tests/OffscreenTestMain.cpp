// The main of the console's window tests: one QApplication for the whole
// run, on the offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Test discovery runs the program without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Known exit-time fault, not what these tests check: a thread of Qt's
    // pool that ran a protocol exchange keeps its per-thread cipher state
    // (Botan secure memory) and may free it after static destruction has
    // torn down Botan's allocator. Ending here skips that teardown.
    std::fflush(nullptr);
    std::_Exit(status);
}
