#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // No test asks a real router, nor do the clients the scenarios start.
    qputenv("QZ_NO_PORT_MAPPING", "1");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
