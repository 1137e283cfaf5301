/*
 * Hands the arguments after the program name to runCommand and exits with the status it returns.
 */
#include <iostream>
#include <string>
#include <vector>

#include "LumbraCLI/Dispatcher.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = lumbra::cli::runCommand(arguments, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
