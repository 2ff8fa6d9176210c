#include "app/vexo_inserted_drives.h"

#include <utility>

#include "app/vexo_user_data.h"

namespace {

class AlwaysLocked {
 public:
  explicit AlwaysLocked(QoMutex& mutex) : mMutex(mutex) { mMutex.lock(); }
  ~AlwaysLocked() { mMutex.unlock(); }
  AlwaysLocked(const AlwaysLocked&) = delete;
  AlwaysLocked& operator=(const AlwaysLocked&) = delete;

 private:
  QoMutex& mMutex;
};

}  // namespace

void VexoInsertedDrives::publish(const QoVector<BotInfo*>& inserted) {
  std::vector<VexoInsertedDrive> drives;
  drives.reserve(inserted.count());
  for (u32 i = 0; i < inserted.count(); ++i) {
    const BotInfo* bot = inserted[i];
    drives.push_back({bot->name(), bot->name().text(), bot->serial().text()});
  }
  AlwaysLocked scope(mMutex);
  mDrives.swap(drives);
}

std::vector<VexoInsertedDrive> VexoInsertedDrives::snapshot() const {
  AlwaysLocked scope(mMutex);
  return mDrives;
}
