/*
 * Passes the command line to the engine's run routine and returns its result.
 */
#include "engine/ovEngineMain.h"

int main(int argc, char** argv) { return ov8::RunEngineProgram(argc, argv); }
