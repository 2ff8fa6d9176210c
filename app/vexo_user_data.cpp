#include "app/vexo_user_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/vexo_debug_tokens.h"
#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_path.h"
#include "libs/qof/src/qof_regular_file.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

// The side file a save writes before it is renamed over the file: the same directory,
// so the rename never crosses file systems.
constexpr char kSideSuffix[] = ".tmp";
constexpr i32 kSecondsPerDay = 86400;
// The user data of even many thousands of drives is a few hundred kilobytes; a file
// larger than this is none of ours and is not read into memory.
constexpr u64 kMaxFileBytes = 16u << 20;

const char* dateText(QoTime time) { return qoFormatTime(time, QO_TIME_HTTP, true); }

// The date in the string member key; 0 when the member is missing, not a string, or
// names no time the calendar holds. Such a date would otherwise stand as "invalid
// time", which lies in the future of every clock: a sync would never fall due again.
QoTime readDate(DlAtom aggregate, const char* key) {
  QoSymbol text;
  if (!dlGetSymbol(aggregate, key, text)) {
    return QoTime();
  }
  QoTime time;
  time.parse(text.text(), true);
  return time.isValid() ? time : QoTime();
}

// Stores value under name; the aggregate keeps the only reference.
void putMember(DlAtom aggregate, const char* name, DlOwnedAtom value) {
  aggregate.aggregate()->set(QoSymbol(name), value.atom());
}

void putSymbol(DlAtom aggregate, const char* name, QoSymbol value) {
  if (value.id() != 0) {
    putMember(aggregate, name, DlOwnedAtom(value));
  }
}

void putDate(DlAtom aggregate, const char* name, QoTime time) {
  if (time.seconds() != 0) {
    putMember(aggregate, name, DlOwnedAtom(dateText(time)));
  }
}

void reportFileError(const char* what, QoSymbol fileName, const QofPath& path) {
  qoErr << what << "\"" << fileName << "\": " << path.errorText() << "\n";
}

}  // namespace

BotInfo::BotInfo(DlAtom aggregate) {
  dlGetSymbol(aggregate, "name", mName);
  dlGetSymbol(aggregate, "sn", mSerial);
  if (mName.id() == 0 || mSerial.id() == 0) {
    return;
  }
  dlGetUInt(aggregate, "registeredTo", mRegisteredTo);
  dlGetUInt(aggregate, "flags", mFlags);
  mRegOfferedOn = readDate(aggregate, "regOfferedOn");
}

bool BotInfo::toDl(DlAtom aggregate) const {
  putSymbol(aggregate, "name", mName);
  putSymbol(aggregate, "sn", mSerial);
  if (mRegisteredTo != kRegisteredToNone) {
    putMember(aggregate, "registeredTo", DlOwnedAtom(static_cast<int>(mRegisteredTo)));
  }
  if (mFlags != 0) {
    putMember(aggregate, "flags", DlOwnedAtom(static_cast<int>(mFlags)));
  }
  putDate(aggregate, "regOfferedOn", mRegOfferedOn);
  return true;
}

bool BotInfo::registrationOfferDue() const {
  if ((mFlags & kRegRefused) != 0) {
    return false;
  }
  return mRegOfferedOn.seconds() == 0 || mRegOfferedOn.secondsUntil() > kRegistrationOfferSeconds;
}

QoStream& operator<<(QoStream& stream, const BotInfo& bot) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << qoDec() << "BotInfo:\n" << qoIndent();
  stream << "Serial Number: " << bot.serial() << "\n";
  stream << "Name:          " << bot.name() << "\n";
  if (bot.registeredTo() != BotInfo::kRegisteredToNone) {
    stream << "Registered To: " << static_cast<i32>(bot.registeredTo()) << "\n";
  }
  if (bot.regOfferedOn().seconds() != 0) {
    stream << "RegOffered On: " << dateText(bot.regOfferedOn()) << "\n";
  }
  if (bot.flags() != 0) {
    stream << "Flags:         " << ((bot.flags() & BotInfo::kRegRefused) != 0 ? "reg_refused " : "") << "\n";
  }
  return stream << qoRestoreFormat(saved);
}

bool SyncInfo::fromDl(DlAtom atom) {
  if (atom.type() != DL_AGGREGATE) {
    return false;
  }
  mLastSyncTime = readDate(atom, "lastSyncTime");
  qoErr << "Last Sync Time: " << mLastSyncTime.toString(QO_TIME_HTTP, true) << "\n";
  mBots.clear();
  DlAtom bots = dlFind(atom, "bots");
  if (bots.type() == DL_ARRAY) {
    dlAtomSymbolList(bots, mBots);
  }
  return true;
}

bool SyncInfo::toDl(DlAtom aggregate) const {
  putDate(aggregate, "lastSyncTime", mLastSyncTime);
  if (mBots.empty()) {
    return true;
  }
  DlOwnedAtom bots(DL_ARRAY);
  for (u32 i = 0; i < mBots.count(); ++i) {
    DlOwnedAtom key(mBots[i]);
    bots.atom().array()->set(i, key.atom());
  }
  putMember(aggregate, "bots", std::move(bots));
  return true;
}

bool SyncInfo::contains(QoSymbol key) const {
  for (u32 i = 0; i < mBots.count(); ++i) {
    if (mBots[i] == key) {
      return true;
    }
  }
  return false;
}

bool SyncInfo::shouldSync(QoSymbol key) const {
  if (key.id() != 0 && !contains(key)) {
    qoErr << "doing sync because of bot " << key << "\n";
    return true;
  }
  i32 delta = mLastSyncTime.secondsUntil();
  if (delta <= kSyncIntervalSeconds) {
    return false;
  }
  float days = static_cast<float>(static_cast<double>(delta) / kSecondsPerDay);
  qoErr << "syncing to network because delta time is " << delta << " sec. (" << days << " days)\n";
  return true;
}

bool SyncInfo::markSynced(QoSymbol key) {
  mLastSyncTime.setNow();
  if (key.id() != 0 && !contains(key)) {
    mBots.push_back(key);
  }
  return true;
}

VexoUserData::VexoUserData() : mSerials(kInitialRecords) {}

bool VexoUserData::load() {
  clear();
  QofPath file(mFileName);
  QoCbuf text;
  // Only a regular file is read: a FIFO in its place would block the start for ever, and
  // a link is not followed (it is reported and the file counts as absent).
  if (!qofReadRegularFile(file, text, kMaxFileBytes)) {
    // errno still tells why the open failed: the error record keeps only its text.
    if (file.errorCode() == QOF_ERROR_RUNTIME && errno == ENOENT) {
      return true;
    }
    reportFileError("Error reading file ", mFileName, file);
    return false;
  }
  DlOwnedAtom root(DL_AGGREGATE);
  DlRootScope scope(root);
  dlParse(text.buffer(), mFileName);
  if (vexoUserDataToken.isEnabled()) {
    qoErr << "Loaded user data:\n" << qoIndent();
    root.atom().write(qoErr);
    qoErr << qoUnindent() << "\n\n";
  }
  readRecords(root.atom());
  readServerText(root.atom());
  mSyncInfo.fromDl(dlFind(root.atom(), "syncInfo"));
  return true;
}

void VexoUserData::readRecords(DlAtom root) {
  DlAtom zindles = dlFind(root, "zindles");
  if (zindles.type() != DL_ARRAY) {
    return;
  }
  const DlArray* elements = zindles.array();
  for (u32 i = 0; i < elements->length(); ++i) {
    DlAtom element = elements->get(i);
    if (element.type() != DL_AGGREGATE) {
      continue;
    }
    auto record = std::make_unique<BotInfo>(element);
    if (record->name().id() == 0) {
      qoErr << "Read invalid bot info: " << *record << "\n";
      continue;
    }
    store(std::move(record));
  }
}

void VexoUserData::readServerText(DlAtom root) {
  mServerText.clear();
  QoSymbol server("server");
  u32 slot = root.aggregate()->findSlot(server, true);
  if (slot == QO_NONE) {
    return;
  }
  DlOwnedAtom holder(DL_AGGREGATE);
  holder.atom().aggregate()->set(server, root.aggregate()->valueAt(slot));
  holder.atom().write(mServerText);
}

bool VexoUserData::save() {
  DlOwnedAtom root(DL_AGGREGATE);
  DlRootScope scope(root);
  buildRoot(root.atom());
  QoCbuf text;
  // A text the writer had to cut (its line is on qoErr) would lose records: the old
  // file is better.
  if (!root.atom().write(text)) {
    return false;
  }
  text << "\n" << mServerText << "\n";
  if (vexoUserDataToken.isEnabled()) {
    qoErr << "Saving user data:\n" << qoIndent() << text.buffer() << qoUnindent() << "\n";
  }
  return writeText(text);
}

void VexoUserData::buildRoot(DlAtom root) const {
  if (!mRecords.empty()) {
    DlOwnedAtom zindles(DL_ARRAY);
    root.aggregate()->set(QoSymbol("zindles"), zindles.atom());
    for (u32 index = 0; index < recordCount(); ++index) {
      DlOwnedAtom element(DL_AGGREGATE);
      recordAt(index)->toDl(element.atom());
      zindles.atom().array()->set(QO_NONE, element.atom());
    }
  }
  DlOwnedAtom sync(DL_AGGREGATE);
  mSyncInfo.toDl(sync.atom());
  putMember(root, "syncInfo", std::move(sync));
}

bool VexoUserData::writeText(const QoCbuf& text) {
  QofPath side(mFileName + kSideSuffix);
  QofPath file(mFileName);
  // A link, FIFO or device under the file's name is not ours to replace: it stays, and
  // nothing is saved while it is there.
  if (qofIsSpecialEntry(file)) {
    reportFileError("Error writing file ", mFileName, file);
    return false;
  }
  // The side file is made anew as a regular file, never written through what stands
  // under its name.
  if (!qofWriteRegularFile(side, text)) {
    reportFileError("Error writing file ", mFileName, side);
    // A partial side file would only take space; unlink never takes a directory.
    unlink(side.text());
    return false;
  }
  // rename replaces the file in one step: at every moment the name holds either the
  // old text or the new one.
  if (std::rename(side.text(), file.text()) != 0) {
    file.setError(QOF_HERE, QOF_ERROR_RUNTIME, file.symbol());
    reportFileError("Error writing file ", mFileName, file);
    unlink(side.text());
    return false;
  }
  return true;
}

// A later record of the same serial replaces the earlier one in its place in the order.
BotInfo* VexoUserData::store(std::unique_ptr<BotInfo> record) {
  u32 node = mSerials.insert(record->serial().id());
  if (node == QO_NONE) {
    return nullptr;
  }
  return mRecords.reset(node, std::move(record));
}

BotInfo* VexoUserData::find(QoSymbol serial) const {
  u32 node = mSerials.find(serial.id());
  return mSerials.isLive(node) ? mRecords[node] : nullptr;
}

BotInfo* VexoUserData::create(QoSymbol serial, QoSymbol name) {
  BotInfo* record = find(serial);
  return record != nullptr ? record : store(std::make_unique<BotInfo>(serial, name));
}

void VexoUserData::clear() {
  mRecords.clear();
  mSerials.clear();
}

QoStream& operator<<(QoStream& stream, const VexoUserData& data) {
  stream << "VexoUserData:\n" << qoIndent();
  for (u32 node = 0; node < data.recordCount(); ++node) {
    stream << *data.recordAt(node);
  }
  return stream << qoUnindent();
}
