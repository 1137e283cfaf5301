/*
 * Hands the arguments to LumbraMain and returns its result as exit code.
 */
#include "LumbraApp/App/LumbraMain.hpp"

int main(int argc, char** argv) { return lumbra::app::LumbraMain::main(argc, argv); }
