#include "gui/application.hpp"

int main(int argc, char** argv) { zemrak::gui::run_application(argc, argv); }
