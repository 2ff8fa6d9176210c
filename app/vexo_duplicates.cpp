/*
 * Finds other processes that carry the program's executable name and, when asked, ends them. The
 * whole listing is gathered first, into two parallel vectors, and only then compared and acted on.
 * The answer tells start-up whether something still stands in its way.
 */
#include "app/vexo_duplicates.h"

#include "app/vexo_start_options.h"
#include "libs/platform/qop_process.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

// Ends one duplicate; false, after a line on qoErr, when it cannot be opened or ended.
bool terminateDuplicate(QoSymbol name, u32 id) {
  QopProcess process;
  if (!qopOpenProcess(id, QOP_PROCESS_TERMINATE, process)) {
    qoErr << "Could not open process " << id << " to kill it\n";
    return false;
  }
  bool ended = qopTerminateProcess(process);
  // Closed before the result is looked at, so the success and failure paths both release the
  // process.
  qopCloseProcess(process);
  if (!ended) {
    qoErr << "Failed to kill process " << id << "\n";
    return false;
  }
  qoErr << "Killed duplicate process: " << name.text() << ", id: " << id << "\n";
  return true;
}

}  // namespace

bool listProcesses(QoVector<QoSymbol>& names, QoVector<u32>& ids) {
  QopProcessSnapshot* snapshot = qopCreateProcessSnapshot();
  if (snapshot == nullptr) {
    qoErr << "Error getting process snapshot\n";
    return false;
  }
  QopProcessEntry entry;
  if (!qopProcessFirst(snapshot, entry)) {
    qoErr << "Failed to get first process in process shapshot\n";
    qopCloseProcessSnapshot(snapshot);
    return false;
  }
  do {
    QopProcess process;
    if (!qopOpenProcess(entry.mId, QOP_PROCESS_ALL_ACCESS, process)) {
      // In a do-while loop this jumps to the condition, so the snapshot still advances to its next
      // entry.
      continue;
    }
    if (qopGetPriorityClass(process)) {
      // Name and id are added together, which keeps equal indexes on the same process.
      names.push_back(QoSymbol(entry.mImageName));
      ids.push_back(entry.mId);
    } else {
      qoErr << "GetPriorityClass failed\n";
    }
    qopCloseProcess(process);
  } while (qopProcessNext(snapshot, entry));
  qopCloseProcessSnapshot(snapshot);
  return true;
}

bool killDuplicateProcesses(const char* programPath, bool kill) {
  QoSymbol executable(programName(programPath));
  QoVector<QoSymbol> names;
  QoVector<u32> ids;
  if (!listProcesses(names, ids)) {
    return false;
  }
  u32 self = qopCurrentProcessId();
  for (u32 i = 0; i < names.count(); ++i) {
    // The program finds itself in the listing too, under the same name, so its own id is passed
    // over.
    if (ids[i] == self || names[i] != executable) {
      continue;
    }
    // Without kill the first match decides; with it the loop goes on until one cannot be ended.
    if (!kill || !terminateDuplicate(names[i], ids[i])) {
      return true;
    }
  }
  return false;
}
