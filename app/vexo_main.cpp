#include "app/vexo_main.h"

#include "app/vexo_start_options.h"
#include "libs/runtime/qo_crash_report.h"

int vexoMain(int argc, char** argv) {
  // First, so that a fault anywhere in start-up is reported with its stack trace.
  qoInstallSignalHandlers();
  VexoStartResult start = readStartOptions(argc > 0 ? static_cast<u32>(argc) : 0, argv);
  if (start.mEnd) {
    return start.mExitCode;
  }
  // The data directory and the rest of start-up join here; until then the program ends
  // once the command line has been handled.
  return 0;
}
