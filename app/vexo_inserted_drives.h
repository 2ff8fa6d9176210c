// VexoInsertedDrives: a copy of the bot manager's inserted-drive list that other threads
// may read. The list itself and its records belong to the main thread and change while
// a device message is handled; the web UI's workers list the drives at the same time.
// So the main thread publishes {key, serial} copies after every change, and a reader
// takes a copy of its own under the same lock:
//
//   drives.publish(vexoBotManager.insertedBots());          // main thread
//   std::vector<VexoInsertedDrive> now = drives.snapshot(); // any thread
//
// The key's symbol was made on the main thread; its texts are copied, so a reader never
// touches the symbol table or the user data's records.
#pragma once

#include <string>
#include <vector>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_vector.h"

class BotInfo;

struct VexoInsertedDrive {
  QoSymbol key;
  std::string keyText;
  std::string serial;
};

class VexoInsertedDrives {
 public:
  VexoInsertedDrives() = default;
  VexoInsertedDrives(const VexoInsertedDrives&) = delete;
  VexoInsertedDrives& operator=(const VexoInsertedDrives&) = delete;

  // Replaces the copy by the keys and serials of inserted, in its order.
  void publish(const QoVector<BotInfo*>& inserted);
  // The drives as last published.
  std::vector<VexoInsertedDrive> snapshot() const;

 private:
  // Taken whether or not lock users are declared: the main thread publishes even while
  // no reader exists yet.
  mutable QoMutex mMutex{"VexoInsertedDrives"};
  std::vector<VexoInsertedDrive> mDrives;
};
