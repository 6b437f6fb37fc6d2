/*
 * Passes the arguments on with default RunHooks, so without extra commands.
 */
#include "lib.h"

int main(int argc, char** argv) { corvanta::run(argc, argv); }
