// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/application.hpp"
#include "support/core_dumps.hpp"

#include <exception>
#include <iostream>

// Nothing may end the program without a line.
int main(int argc, char** argv) {
    zemrak::keep_secrets_out_of_core_dumps();
    try {
        zemrak::gui::run_application(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zemrak: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "zemrak: unknown exception" << std::endl;
    }
    return 1;
}
