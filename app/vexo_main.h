// The program's entry: runs start-up from the command line and returns the exit code.
#pragma once

int vexoMain(int argc, char** argv);
