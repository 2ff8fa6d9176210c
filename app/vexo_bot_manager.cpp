#include "app/vexo_bot_manager.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "app/net_pack.h"
#include "app/net_pack_sync.h"
#include "app/usb_device_info.h"
#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_dump.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_path.h"
#include "libs/qof/src/qof_regular_file.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qou_weighted_random.h"

VexoBotManager vexoBotManager;

static_assert(VexoBotManager::kMaxDrivePackBytes == QofArchive::kMaxMemberSize);

namespace {

QoSymbol loadSoundName() {
  static const QoSymbol name("loadSound");
  return name;
}

QoSymbol unloadSoundName() {
  static const QoSymbol name("unloadSound");
  return name;
}

// The member name of an aggregate, exactly or with the second try in any case.
DlAtom member(DlAtom aggregate, QoSymbol name, bool exact) {
  if (aggregate.type() != DL_AGGREGATE) {
    return DlAtom();
  }
  return aggregate.aggregate()->find(name, exact, true);
}

// The string "file" of an aggregate, exactly; 0 when it has none.
QoSymbol fileOf(DlAtom aggregate) {
  QoSymbol file;
  dlGetSymbol(aggregate, "file", file);
  return file;
}

void refuseSamplePath(const char* path) {
  qoErr << "Refusing sample path outside the data directory: " << path << "\n";
}

}  // namespace

bool vexoIsSafeSamplePath(const char* path) {
  if (path == nullptr || *path == '\0') {
    return false;
  }
  char component[256];
  const char* start = path;
  for (const char* at = path;; ++at) {
    if (*at != '/' && *at != '\\' && *at != '\0') {
      continue;
    }
    size_t length = static_cast<size_t>(at - start);
    if (length == 0 || length >= sizeof component) {
      return false;
    }
    std::memcpy(component, start, length);
    component[length] = '\0';
    if (!qofIsPlainName(component)) {
      return false;
    }
    if (*at == '\0') {
      return true;
    }
    start = at + 1;
  }
}

VexoBotManager::VexoBotManager() : mRandom(kFirstSeed), mSource(&mRandom), mChooserArrays(32) {
  mRandom.seed(static_cast<u32>(time(nullptr)));
  mUserData.setFileName(QoSymbol("userdata.dl"));
}

VexoBotManager::~VexoBotManager() {
  forgetChoosers();
  mUserData.clear();
  mSoundPlayer.shutdown();
}

void VexoBotManager::setRandomSourceForTesting(QouRandom* source) {
  forgetChoosers();
  mSource = source != nullptr ? source : &mRandom;
}

void VexoBotManager::forgetChoosers() {
  mChoosers.clear();
  mChooserArrays.clear();
}

void VexoBotManager::init(NetPack* packs) {
  mPacks = packs;
  mUserData.load();
  {
    DlRootScope merged = packs->mergedRootScope();
    QoVector<DlAtom> drives;
    packs->mergedRoot().getChildren(drives);
    for (DlAtom drive : drives) {
      reportMissingFiles(member(drive, loadSoundName(), true));
      reportMissingFiles(member(drive, unloadSoundName(), true));
    }
  }
  mSoundPlayer.init(packs->symbol());
}

// Tests the "file" of every element of a sound choice that has one; the other choices
// are found missing only when they are played.
void VexoBotManager::reportMissingFiles(DlAtom choice) {
  QoVector<DlAtom> elements;
  choice.getChildren(elements);
  for (DlAtom element : elements) {
    QoSymbol file = fileOf(element);
    if (file.id() == 0) {
      continue;
    }
    if (!vexoIsSafeSamplePath(file.text())) {
      refuseSamplePath(file.text());
    } else if (!mPacks->exists(QofPath(file))) {
      qoErr << "didn't find " << file << "\n";
    }
  }
}

void VexoBotManager::botInserted(QoSymbol key, UsbDeviceInfo* info) {
  BotInfo* bot = mUserData.create(info->serial(), key);
  mInserted.push_back(bot);
  mInsertedDrives.publish(mInserted);
  mUserData.save();
  playSound(key, loadSoundName(), info);
}

void VexoBotManager::botRemoved(QoSymbol key, UsbDeviceInfo* info) {
  u32 found = QO_NONE;
  for (u32 i = 0; i < mInserted.count() && found == QO_NONE; ++i) {
    if (mInserted[i]->name() == key || mInserted[i]->serial() == info->serial()) {
      found = i;
    }
  }
  if (found == QO_NONE) {
    qoErr << "Attempt to remove bot that we have not seen inserted: " << key << ":" << info->serial() << "\n";
  } else {
    takeOutInserted(found);
  }
  playSound(key, unloadSoundName(), info);
}

void VexoBotManager::takeOutInserted(u32 index) {
  for (u32 i = index + 1; i < mInserted.count(); ++i) {
    mInserted[i - 1] = mInserted[i];
  }
  mInserted.resize(mInserted.count() - 1);
  mInsertedDrives.publish(mInserted);
}

void VexoBotManager::insertForTesting(QoSymbol key, QoSymbol serial) {
  mInserted.push_back(mUserData.create(serial, key));
  mInsertedDrives.publish(mInserted);
}

void VexoBotManager::removeForTesting(QoSymbol key) {
  for (u32 i = 0; i < mInserted.count(); ++i) {
    if (mInserted[i]->name() == key) {
      takeOutInserted(i);
      return;
    }
  }
}

DlAtom VexoBotManager::lookUpSound(QoSymbol key, QoSymbol soundType) {
  return member(member(mPacks->mergedRoot(), key, false), soundType, false);
}

// The packs changed on disk. The caller's root scope holds the pack's handle, so the
// rebuilt merged root is current as soon as the reload made it.
DlAtom VexoBotManager::reloadAndLookUp(QoSymbol key, QoSymbol soundType) {
  mPacks->reload();
  return lookUpSound(key, soundType);
}

bool VexoBotManager::playSound(QoSymbol key, QoSymbol soundType, UsbDeviceInfo* info) {
  qoErr << "playSound: " << key << ", soundType: " << soundType << "\n";
  {
    DlRootScope merged = mPacks->mergedRootScope();
    DlAtom choice = lookUpSound(key, soundType);
    if (choice.isNull() && soundType == loadSoundName() && info != nullptr &&
        installPacksFromDrive(info->mountPath())) {
      choice = reloadAndLookUp(key, soundType);
    }
    if (choice.isNull() && syncIfNeeded(key)) {
      choice = reloadAndLookUp(key, soundType);
    }
    if (choice.isNull()) {
      qoErr << soundType << " not found for \"" << key << "\".\n";
    } else {
      playChoice(key, choice);
    }
  }
  syncIfNeeded(QoSymbol());
  return true;
}

void VexoBotManager::playChoice(QoSymbol key, DlAtom choice) {
  switch (choice.type()) {
    case DL_STRING:
      playSample(choice.symbolValue());
      break;
    case DL_AGGREGATE: {
      QoSymbol file = fileOf(choice);
      if (file.id() != 0) {
        playSample(file);
      } else {
        qoErr << "file not found in aggregate: " << choice << "\n";
      }
      break;
    }
    case DL_ARRAY:
      playWeighted(choice);
      break;
    default:
      qoErr << "Unknown object object data for " << key << ": " << choice << "\n";
      break;
  }
}

void VexoBotManager::playWeighted(DlAtom array) {
  QoVector<DlAtom> elements;
  const DlArray* list = array.array();
  for (u32 i = 0; i < list->length(); ++i) {
    elements.push_back(list->get(i));
  }
  QouWeightedRandom* chooser = chooserFor(array, elements);
  QoSymbol sample = pickSample(elements, *chooser);
  for (u32 redraw = 0; redraw < kRedraws && mRecent.find(sample); ++redraw) {
    sample = pickSample(elements, *chooser);
  }
  if (sample.id() != 0) {
    playSample(sample);
  }
}

// The cached chooser of the array, built on first use. The cache belongs to one merged
// root: a reload frees the atoms and their ids go to new atoms, so a chooser kept from
// before could index past the end of a shorter list.
QouWeightedRandom* VexoBotManager::chooserFor(DlAtom array, const QoVector<DlAtom>& elements) {
  if (mPacks->generation() != mChooserGeneration) {
    forgetChoosers();
    mChooserGeneration = mPacks->generation();
  }
  u32 cached = mChooserArrays.find(array.id());
  if (mChooserArrays.isLive(cached)) {
    return mChoosers[cached];
  }
  QoVector<u32> weights;
  for (DlAtom element : elements) {
    i32 weight = 1;
    if (element.type() == DL_AGGREGATE) {
      dlGetInt(element, "weight", weight);
    }
    // Pack texts come from outside: a negative weight would wrap to one that swamps the
    // others (and the chooser's fixed-point scaling), so it counts as 0.
    weights.push_back(weight < 0 ? 0u : static_cast<u32>(weight));
  }
  // A node's index is its chooser's place in mChoosers.
  u32 node = mChooserArrays.insert(array.id());
  return mChoosers.reset(node, std::make_unique<QouWeightedRandom>(weights, mSource));
}

QoSymbol VexoBotManager::pickSample(const QoVector<DlAtom>& elements, QouWeightedRandom& chooser) {
  u32 index = chooser.next();
  DlAtom element = index < elements.count() ? elements[index] : DlAtom();
  if (element.type() == DL_STRING) {
    return element.symbolValue();
  }
  if (element.type() == DL_AGGREGATE) {
    QoSymbol file = fileOf(element);
    if (file.id() == 0) {
      qoErr << "file not found in aggregate: " << element << "\n";
    }
    return file;
  }
  qoErr << "Data block for sample " << index << " is wrong: " << element << "\n";
  return QoSymbol();
}

void VexoBotManager::playSample(QoSymbol sample) {
  if (!vexoIsSafeSamplePath(sample.text())) {
    refuseSamplePath(sample.text());
    return;
  }
  if (!mRecent.find(sample)) {
    mRecent.push(sample);
    QoSymbol oldest;
    while (mRecent.count() > kRecentSamples) {
      mRecent.pop(oldest);
    }
  }
  mSoundPlayer.play(sample, mSoundDelay);
}

bool VexoBotManager::installPacksFromDrive(QoSymbol mountPath) {
  if (mountPath.id() == 0) {
    return false;
  }
  QofPath drive(mountPath);
  // A drive just mounted may not show its root and files at once.
  for (u32 tries = 1; !drive.exists() && tries < kDriveTries; ++tries) {
    qoSleepMsec(kDriveWaitMs);
  }
  QoVector<QoSymbol> names;
  for (u32 listings = 0; listings < kDriveTries && names.empty(); ++listings) {
    qoSleepMsec(kDriveWaitMs);
    drive.listFiles(names);
  }
  QofPath destination(mPacks->symbol());
  destination.makeAbsolute();
  bool copied = false;
  for (QoSymbol name : names) {
    const char* text = name.text();
    size_t length = std::strlen(text);
    if (length < 4 || std::strcmp(text + length - 4, ".frk") != 0) {
      continue;
    }
    if (!netIsSafePackName(text)) {
      qoErr << "Refusing pack name on zindle: " << name << "\n";
      continue;
    }
    qoErr << "Installing NetPack: " << name << "\n";
    if (copyPackFromDrive(drive, destination, name)) {
      qoErr << "Installed NetPack: " << name << " to " << destination.text() << "\n";
      copied = true;
    }
  }
  return copied;
}

// Copies through a side file, so that a drive pulled mid-copy leaves the installed pack
// as it was. A move onto a file removes that file first, so the installed pack is moved
// aside before the side file takes its name, and put back when that fails.
bool VexoBotManager::copyPackFromDrive(QofPath& drive, QofPath& destination, QoSymbol name) {
  QofPath pack(name);
  QofPath side(name + ".tmp");
  QofPath old(name + ".old");
  QofPath source(drive);
  source.append(pack);
  QofPath target(destination);
  target.append(side);
  // Clean-up goes through a copy, so that destination keeps the error for the line.
  QofPath cleanUp(destination);
  // No archive may be open on a pack file while it is renamed.
  qofClearArchiveCache();
  QofPath* failed = nullptr;
  if (!qofCopyRegularFile(source, target, kMaxDrivePackBytes)) {
    failed = &target;
  } else if (const char* why = whyNotAValidPack(target)) {
    qoErr << "Copying of .frk file on zindle failed on \"" << source.text() << "\"; " << why << "\n";
  } else if (destination.exists(pack) && !destination.move(pack, old)) {
    failed = &destination;
  } else if (!destination.move(side, pack)) {
    failed = &destination;
    if (cleanUp.exists(old)) {
      cleanUp.move(old, pack);
    }
  } else {
    if (cleanUp.exists(old)) {
      cleanUp.remove(old);
    }
    return true;
  }
  if (failed != nullptr) {
    qoErr << "Copying of .frk file on zindle failed on \"" << failed->errorSubject() << "\"; " << failed->errorText()
          << "\n";
  }
  // The side file is ours whatever it became; unlink never follows a link.
  unlink(target.text());
  return false;
}

// A truncated or damaged pack must not replace a working one: the copy has to pass the
// archive reader's checks of its tables and, in format 4, its CRC. Null for a valid
// pack, else why it is not one. The archive is closed again before the copy is renamed.
const char* VexoBotManager::whyNotAValidPack(const QofPath& copy) {
  QofArchive archive;
  // The reader's own line has said what is wrong.
  if (!archive.open(copy)) {
    return "not a valid pack";
  }
  if (archive.format() == 3) {
    return nullptr;
  }
  QofPath file(copy);
  QoCbuf bytes;
  if (!qofReadRegularFile(file, bytes, kMaxDrivePackBytes) || !qofArchiveCheckCrc(bytes)) {
    return "not a valid pack: its CRC does not match";
  }
  return nullptr;
}

bool VexoBotManager::syncIfNeeded(QoSymbol key) {
  if (!mUserData.syncInfo().shouldSync(key)) {
    return true;
  }
  QoVector<QoSymbol> types;
  types.push_back(QoSymbol("soundpack"));
  QoVector<QoSymbol> keys;
  if (key.id() != 0) {
    keys.push_back(key);
  }
  if (mPacks->sync(mUserData.serverText(), types, keys) != NET_SYNC_SUCCESS) {
    mPacks->writeResultText(qoErr);
    qoErr << "\n";
    return false;
  }
  mUserData.syncInfo().markSynced(key);
  mUserData.save();
  return true;
}
