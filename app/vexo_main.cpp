#include "app/vexo_main.h"

#include <cstdlib>

#include "app/net_pack.h"
#include "app/vexo_bot_manager.h"
#include "app/vexo_debug_tokens.h"
#include "app/vexo_device_events.h"
#include "app/vexo_last_error.h"
#include "app/vexo_start_options.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_window.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_crash_report.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

// Makes the data directory (with every missing level) the working directory; a failure
// ends the program at once with -1.
void enterDataDirectory(QofPath& data) {
  if (!data.exists()) {
    qoErr << "Data dir \"" << data.text() << "\" does not exist. Creating it.\n";
    if (!data.createDirectory()) {
      qoErr << "Error making data dir \"" << data.text() << "\": " << data.errorText() << "\n";
      std::exit(-1);
    }
  }
  if (!data.setCurrentDirectory()) {
    qoErr << "Error setting working directory to \"" << data.text() << "\": " << data.errorText() << "\n";
    std::exit(-1);
  }
}

// Merges the packs of the data directory and starts the bot manager on them.
void loadPacks(NetPack& packs) {
  packs.reload();
  if (vexoDlToken.isEnabled()) {
    qoErr << packs;
  }
  DlRootScope merged = packs.mergedRootScope();
  // Read signed: a negative delay taken as unsigned would hold every sound for weeks.
  i32 delay = VexoBotManager::kDefaultSoundDelayMs;
  if (dlGetInt(packs.mergedRoot(), "sound_delay", delay) && delay < 0) {
    qoErr << "Ignoring sound_delay " << delay << ": a delay cannot be negative.\n";
    delay = VexoBotManager::kDefaultSoundDelayMs;
  }
  vexoBotManager.setSoundDelay(static_cast<u32>(delay));
  vexoBotManager.init(&packs);
}

// The hidden window, or null after the error line.
QopWindow* createHiddenWindow() {
  if (!qopRegisterClass("quillet", mainWndProc)) {
    printLastError("Window Registration Failed");
    return nullptr;
  }
  QopWindow* window = qopCreateWindow("quillet", "zindle", 240, 120);
  if (window == nullptr) {
    printLastError("Window Creation Failed");
    return nullptr;
  }
  qopShowWindow(window, QOP_SW_HIDE);
  return window;
}

// Runs the loop until the quit message; its code, or -1 when waiting failed.
int runMessageLoop() {
  QopMessage message;
  i32 got;
  while ((got = qopGetMessage(&message)) > 0) {
    qopTranslateMessage(&message);
    qopDispatchMessage(&message);
  }
  if (got < 0) {
    printLastError("Waiting for messages failed");
    return -1;
  }
  return static_cast<int>(message.mWParam);
}

}  // namespace

int vexoMain(int argc, char** argv) {
  // First, so that a fault anywhere in start-up is reported with its stack trace.
  qoInstallSignalHandlers();
  // A close request during start-up is caught too: the steps below ask for it and end
  // the program as the close of its window would, with 0; once the window exists the
  // request waits in the message loop, and a download stops for it at once. Should the
  // pipe fail here, the window's creation tries again and reports it.
  qopInstallCloseSignals();
  VexoStartResult start = readStartOptions(argc > 0 ? static_cast<u32>(argc) : 0, argv);
  if (start.mEnd) {
    return start.mExitCode;
  }
  if (qopCloseRequested()) {
    return 0;
  }
  // Both live until the entry returns, before the static objects go.
  QofPath data(start.mDataDirectory);
  enterDataDirectory(data);
  if (qopCloseRequested()) {
    return 0;
  }
  NetPack packs(QoSymbol("."));
  loadPacks(packs);
  if (qopCloseRequested()) {
    return 0;
  }
  taskbarCreatedMessage = qopRegisterWindowMessage("TaskbarCreated");
  int code = 0;
  QopWindow* window = createHiddenWindow();
  if (window != nullptr) {
    scanDrives();
    if (!registerDiskNotification(window)) {
      code = -1;
    } else {
      qopUpdateWindow(window);
      code = runMessageLoop();
    }
  }
  return code;
}
