/*
 * Hands control to run_application and returns its result as exit status.
 */
#include "ui/shell/app.h"

int main(int argc, char** argv) { return linkory::run_application(argc, argv); }
