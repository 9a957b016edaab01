/*
 * Hands the command line to run_application() and returns its result as the exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return run_application(argc, argv); }
