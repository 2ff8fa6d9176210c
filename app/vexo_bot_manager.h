// VexoBotManager: the drive manager's central object. The device handling tells it when
// a Zindle arrives or leaves; it keeps the list of inserted Zindles, records each drive
// in the user data and plays the drive's greeting ("loadSound") or farewell
// ("unloadSound"), chosen from the merged DL tree of the sound packs:
//
//   vexoBotManager.setSoundDelay(500);
//   vexoBotManager.init(&packs);                      // the merged root current
//   vexoBotManager.botInserted(QoSymbol("mybot"), &info);
//   vexoBotManager.botRemoved(QoSymbol("mybot"), &info);
//
// Pack content keys: the root holds "sound_delay" (milliseconds) and one aggregate per
// drive key (the lower-cased volume label) with "loadSound" and "unloadSound". A sound
// choice is a string (the sample path), an aggregate whose "file" is the sample path, or
// an array of strings and aggregates {"file", "weight"} drawn at random by weight (an
// integer; any other weight is 1, a negative one 0), never repeating one of the five
// most recent samples when another draw can avoid it.
//
// A missing greeting is looked for first in the ".frk" packs on the drive itself, which
// are copied into the data directory, then through the network sync when it is due.
//
// Pack texts come from drives and servers, so a sample path is used only when it is
// relative and made of plain names; the drive's packs are copied only when their names
// are plain and end exactly in ".frk", each through a side file "<name>.tmp" so that a
// drive pulled mid-copy leaves the installed pack whole (the installed pack waits as
// "<name>.old" until the side file has taken its name). Only a regular file is copied
// (no link, FIFO or device), of at most kMaxDrivePackBytes, and the copy takes the
// pack's name only when it opens as a valid archive with a matching CRC; otherwise the
// side file is removed and the installed pack stays.
//
// Main thread only: at start-up and inside the handling of one device message.
#pragma once

#include "app/sound_player.h"
#include "app/vexo_inserted_drives.h"
#include "app/vexo_user_data.h"
#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_ring.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"
#include "libs/runtime/qou_mersenne_twister.h"

class NetPack;
class QofPath;
class QouRandom;
class QouWeightedRandom;
class UsbDeviceInfo;

class VexoBotManager {
 public:
  static constexpr u32 kDefaultSoundDelayMs = 500;
  static constexpr u32 kFirstSeed = 555;
  static constexpr u32 kRecentSamples = 5;
  // Draws after the first while the drawn sample is recent.
  static constexpr u32 kRedraws = 10;
  // The waits for a drive's root and its first listing: tries, and milliseconds apart.
  static constexpr u32 kDriveTries = 100;
  static constexpr u32 kDriveWaitMs = 10;
  // The most a pack from a drive may hold, the archive reader's bound for one member (a
  // downloaded pack is held to it too): a file that keeps growing is cut off there.
  static constexpr u64 kMaxDrivePackBytes = 256u << 20;

  // Seeds the random source with 555 and then with the current time; the user data's
  // file is "userdata.dl".
  VexoBotManager();
  // Deletes the choosers, clears the user data's records and shuts the sound player
  // down. Writes nothing, as it may run after the standard streams are closed.
  ~VexoBotManager();
  VexoBotManager(const VexoBotManager&) = delete;
  VexoBotManager& operator=(const VexoBotManager&) = delete;

  // Keeps packs (not owned), loads the user data, reports every weighted sample file that
  // the packs do not hold ("didn't find "), and starts the sound player on the packs'
  // directory. Call once, with the merged root current.
  void init(NetPack* packs);

  // A Zindle arrived: its record is found by serial or made with key as its name,
  // appended to the inserted list, the user data saved, and the greeting played.
  void botInserted(QoSymbol key, UsbDeviceInfo* info);
  // A Zindle left: the first inserted record whose name is key or whose serial is the
  // drive's is taken out of the list, and the farewell played. Nothing is saved.
  void botRemoved(QoSymbol key, UsbDeviceInfo* info);

  // Looks up key's sound of soundType (each name exactly, then in any case) and plays
  // it; a missing greeting first tries the drive's packs and then the network sync. Ends
  // with the time-based sync test. Always true.
  bool playSound(QoSymbol key, QoSymbol soundType, UsbDeviceInfo* info);
  // Copies the ".frk" packs of the drive's root into the data directory; true when at
  // least one was copied.
  bool installPacksFromDrive(QoSymbol mountPath);
  // Runs the network sync for key (0: none) when it is due, and records it when it
  // succeeds. False only when a sync ran and failed.
  bool syncIfNeeded(QoSymbol key);
  // One draw from the elements of a weighted list: the sample of the drawn element, or 0
  // after a line on qoErr when that element names none.
  QoSymbol pickSample(const QoVector<DlAtom>& elements, QouWeightedRandom& chooser);
  // Records sample among the recent ones and plays it after the sound delay; a sample
  // path that leaves the data directory is refused with one line.
  void playSample(QoSymbol sample);

  u32 soundDelay() const { return mSoundDelay; }
  void setSoundDelay(u32 milliseconds) { mSoundDelay = milliseconds; }
  SoundPlayer& soundPlayer() { return mSoundPlayer; }
  VexoUserData& userData() { return mUserData; }
  NetPack* packs() const { return mPacks; }
  // The Zindles now inserted, in order of insertion; the records belong to the user data.
  const QoVector<BotInfo*>& insertedBots() const { return mInserted; }
  // The copy of the inserted list that other threads read (the web UI's index page),
  // published after every change of the list.
  const VexoInsertedDrives& insertedDrives() const { return mInsertedDrives; }
  // Testing aid: marks a drive as inserted or removed as the device handling would, with
  // no sound and nothing saved (the record is made in memory only). Main thread only.
  void insertForTesting(QoSymbol key, QoSymbol serial);
  void removeForTesting(QoSymbol key);
  // The recorded samples, oldest first.
  const QoRing<QoSymbol>& recentSamples() const { return mRecent; }
  // Testing aid: the source the choosers draw from (the manager's own twister by
  // default). Empties the chooser cache.
  void setRandomSourceForTesting(QouRandom* source);

 private:
  DlAtom lookUpSound(QoSymbol key, QoSymbol soundType);
  DlAtom reloadAndLookUp(QoSymbol key, QoSymbol soundType);
  void playChoice(QoSymbol key, DlAtom choice);
  void playWeighted(DlAtom array);
  QouWeightedRandom* chooserFor(DlAtom array, const QoVector<DlAtom>& elements);
  void forgetChoosers();
  void reportMissingFiles(DlAtom choice);
  // Takes the record at index out of the inserted list and publishes the list.
  void takeOutInserted(u32 index);
  bool copyPackFromDrive(QofPath& drive, QofPath& destination, QoSymbol name);
  static const char* whyNotAValidPack(const QofPath& copy);

  u32 mSoundDelay = kDefaultSoundDelayMs;
  SoundPlayer mSoundPlayer;
  VexoUserData mUserData;
  NetPack* mPacks = nullptr;
  QouMersenneTwister mRandom;
  QouRandom* mSource;
  // Array atom id -> the index of its chooser in mChoosers, valid for the merged root of
  // mChooserGeneration only: atom ids are reused once the packs are merged again.
  QoTreeMap<> mChooserArrays;
  QoOwnedVector<QouWeightedRandom> mChoosers;
  u32 mChooserGeneration = 0;
  QoRing<QoSymbol> mRecent;
  QoVector<BotInfo*> mInserted;
  VexoInsertedDrives mInsertedDrives;
};

// The one bot manager of the program, built with the static objects.
extern VexoBotManager vexoBotManager;

// True when path may be read as a sample: relative, and every component a plain name
// (no "..", no root, drive or "~").
bool vexoIsSafeSamplePath(const char* path);
