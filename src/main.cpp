#include "core/shell/exit_deadline.h"
#include "ui/shell/app.h"

int main(int argc, char** argv) { return linkory::exit_deadline::finish(linkory::run_application(argc, argv)); }
