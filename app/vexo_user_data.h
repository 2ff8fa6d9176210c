// The user data file: every Zindle the program has seen and the state of the network
// sync, kept in one DL text file ("userdata.dl") in the data directory.
//
// VexoUserData holds the file in memory: a map from a drive's USB serial number to its
// BotInfo record, the SyncInfo of the network sync, and the DL text of the server list
// the sync uses. The bot manager owns the one instance, loads it at start, creates
// records as drives arrive and saves after every insertion and every successful sync:
//
//   VexoUserData data;
//   data.setFileName(QoSymbol("userdata.dl"));
//   data.load();                                   // a missing file is a first run
//   BotInfo* bot = data.create(info.serial(), key); // found or made
//   if (data.syncInfo().shouldSync(key)) ... data.syncInfo().markSynced(key);
//   data.save();
//
// The file is written whole, members in a fixed order: "zindles" (one aggregate per
// record, in the order the records were made), "syncInfo", then the server text. Dates
// are UTC texts "%a, %d %b %Y %H:%M:%S GMT". A save goes to a side file that is then
// renamed over the file, so a kill or a full disk in the middle of it leaves the old
// file as it was. Failures are one line on qoErr; the state in memory stays. The file
// is read and written only as a regular file of at most 16 MiB: a link, FIFO or device
// under its name is reported ("Not a file"), counts as absent when loading and is left
// as it is (nothing saved) while it stands there.
//
// With the debug token "vexo_user_data" on, load and save show the text on qoErr.
// Main thread only: the DL parser and the root stack are process-wide.
#pragma once

#include <memory>

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

// One known Zindle. The registration fields are plain data: read, dumped and written
// back; nothing in the drive manager acts on them.
class BotInfo {
 public:
  // The largest signed 32-bit value: not registered.
  static constexpr u32 kRegisteredToNone = 2147483647;
  // Flag bit 0: the user refused the registration page.
  static constexpr u32 kRegRefused = 1;
  // The registration page is offered again after three days.
  static constexpr i32 kRegistrationOfferSeconds = 259200;

  // A new record: not registered, never offered, no flags.
  BotInfo(QoSymbol serial, QoSymbol name) : mSerial(serial), mName(name) {}
  // A record from one element of "zindles": "name" and "sn" as strings (a member of
  // another type counts as missing); only when both are there are "registeredTo",
  // "flags" and "regOfferedOn" read. A date that names no time reads as 0.
  explicit BotInfo(DlAtom aggregate);

  // Writes the members into the aggregate: "name", "sn", then "registeredTo", "flags"
  // and "regOfferedOn" only when set. An unset symbol (id 0) is left out, so that the
  // text of the invalid symbol never stands in the file. Always true.
  bool toDl(DlAtom aggregate) const;

  // False when the user refused; otherwise true when the page was never offered or
  // more than three days ago.
  bool registrationOfferDue() const;

  QoSymbol serial() const { return mSerial; }
  QoSymbol name() const { return mName; }
  u32 registeredTo() const { return mRegisteredTo; }
  QoTime regOfferedOn() const { return mRegOfferedOn; }
  u32 flags() const { return mFlags; }

  void setRegisteredTo(u32 value) { mRegisteredTo = value; }
  void setRegOfferedOn(QoTime time) { mRegOfferedOn = time; }
  void setFlags(u32 flags) { mFlags = flags; }

 private:
  QoSymbol mSerial;
  QoSymbol mName;
  u32 mRegisteredTo = kRegisteredToNone;
  QoTime mRegOfferedOn;
  u32 mFlags = 0;
};

// "BotInfo:\n", then one level in: "Serial Number: ", "Name:          ", and only when
// set "Registered To: " (signed), "RegOffered On: " (UTC date) and "Flags:         "
// with "reg_refused " for bit 0; each value followed by "\n".
QoStream& operator<<(QoStream& stream, const BotInfo& bot);

// The state of the network sync: when it last succeeded and the drive keys it has run
// for, in the order of their first sync, without duplicates.
class SyncInfo {
 public:
  // A key that was never synced is due at once; otherwise a sync is due ten days after
  // the last one.
  static constexpr i32 kSyncIntervalSeconds = 864000;

  // Reads "lastSyncTime" (0 when missing or not a date) and the strings of the "bots"
  // array, and writes "Last Sync Time: <date>\n" to qoErr. False, changing nothing and
  // writing nothing, when atom is not an aggregate.
  bool fromDl(DlAtom atom);
  // Writes "lastSyncTime" unless 0 and "bots" unless empty into the aggregate. True.
  bool toDl(DlAtom aggregate) const;

  // True, with a line on qoErr that says why, when key (0: none) is not in the list
  // yet or the last sync lies more than ten days back.
  bool shouldSync(QoSymbol key) const;
  // The last sync is now; a non-zero key joins the list unless it is there. True.
  bool markSynced(QoSymbol key);

  QoTime lastSyncTime() const { return mLastSyncTime; }
  void setLastSyncTime(QoTime time) { mLastSyncTime = time; }
  const QoVector<QoSymbol>& bots() const { return mBots; }

 private:
  bool contains(QoSymbol key) const;

  QoTime mLastSyncTime;
  QoVector<QoSymbol> mBots;
};

class VexoUserData {
 public:
  // Room for 32 records before the map grows.
  static constexpr u32 kInitialRecords = 32;

  // No records, sync info zero, empty server text; the owner sets the file name.
  VexoUserData();
  VexoUserData(const VexoUserData&) = delete;
  VexoUserData& operator=(const VexoUserData&) = delete;

  // Replaces the records from the file. A missing file is no error: true, and the sync
  // info and server text stay as they were. Any other read failure writes "Error
  // reading file \"<name>\": <reason>\n" and gives false. DL syntax errors are reported
  // by the parser; what was parsed is used. A "zindles" element without a name is
  // reported with "Read invalid bot info: " and its dump, and dropped. A later record
  // of the same serial replaces the earlier one but keeps its place in the order.
  bool load();
  // Writes the whole file: to "<name>.tmp" first, which is then renamed over the file.
  // On failure "Error writing file \"<name>\": <reason>\n" goes to qoErr, the side file
  // is removed, the old file stays and the result is false.
  bool save();

  // The record of serial, or null.
  BotInfo* find(QoSymbol serial) const;
  // The record of serial (its name unchanged), or a new one {serial, name} stored last.
  BotInfo* create(QoSymbol serial, QoSymbol name);
  // Deletes every record; the sync info and the server text stay.
  void clear();

  QoSymbol fileName() const { return mFileName; }
  void setFileName(QoSymbol name) { mFileName = name; }
  SyncInfo& syncInfo() { return mSyncInfo; }
  const SyncInfo& syncInfo() const { return mSyncInfo; }
  // The DL text of the server list in use ("\nserver = ...;"), which the network sync
  // reads and replaces in place; written after the other members at every save.
  QoCbuf& serverText() { return mServerText; }
  const QoCbuf& serverText() const { return mServerText; }

  // The records in storage order, from 0 to recordCount().
  u32 recordCount() const { return mRecords.count(); }
  BotInfo* recordAt(u32 index) const { return mRecords[index]; }

 private:
  void readRecords(DlAtom root);
  // Takes record in under its serial; the record kept, or null when the map is full.
  BotInfo* store(std::unique_ptr<BotInfo> record);
  void readServerText(DlAtom root);
  void buildRoot(DlAtom root) const;
  bool writeText(const QoCbuf& text);

  QoSymbol mFileName;
  // Serial id -> the index of its record. Nodes are never erased one by one, so a node's
  // index is its record's index in mRecords: insertion order.
  QoTreeMap<> mSerials;
  QoOwnedVector<BotInfo> mRecords;
  SyncInfo mSyncInfo;
  QoCbuf mServerText;
};

// "VexoUserData:\n", then the dump of every record in storage order, one level in.
QoStream& operator<<(QoStream& stream, const VexoUserData& data);
