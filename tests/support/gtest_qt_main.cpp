// GoogleTest entry for tests whose code needs a Qt event loop (network
// replies, timers, coroutines) but no windows.

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
