// zento_test_desktop: a private X desktop for test suites that are not C++ (Node tests).
// Starts Xvfb with openbox (or without it when given "--bare"), prints "display :<n>" on standard
// output, and stops both when its standard input ends. Prints "error <reason>" and ends when the
// desktop does not come up.
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "test_support/x11/TestDesktop.h"

int main(int argc, char** argv) {
    using Zento::Testing::TestDesktop;
    const bool bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
    TestDesktop desktop(bare ? TestDesktop::Manager::None : TestDesktop::Manager::Openbox);
    if (!desktop.Ready()) {
        std::cout << "error " << desktop.Problem() << std::endl;
        return 1;
    }
    std::cout << "display " << desktop.Display() << std::endl;
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
