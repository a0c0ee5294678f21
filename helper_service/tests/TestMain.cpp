// Entry of the kvHelper suites: a network namespace of their own (so several can hold the fixed
// port range at once), then a Qt application object for the test clients.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>

#include "helper_service/tests/KvHelperTesting.h"

int main(int argc, char** argv) {
    if (!KvHelper::Testing::EnterPrivateLoopback())
        std::fprintf(stderr, "note: no private network namespace; tests share the machine's loopback ports\n");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
