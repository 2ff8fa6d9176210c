// NetPack: the pack directory. A path to the data directory (archive-aware, relative)
// that lists the sound packs there, merges the ".dl" files of every pack into one DL
// tree (the merged root), and rebuilds that tree whenever the packs change: at start-up,
// after packs were copied from a drive, after a network sync. The network sync itself
// (net_pack_sync.cpp) runs on this object and keeps its last result here.
//
//   NetPack packs(QoSymbol("."));          // the data directory is the working directory
//   packs.reload();
//   DlRootScope merged = packs.mergedRootScope();
//   dlGetInt(packs.mergedRoot(), "sound_delay", delay);
//
// A pack is a file directly in the data directory whose extension is exactly ".frk"; its
// name is the file name without it. It is read through the archive-aware path of that
// name, so the archive stands in for a directory of the same name, and a real directory
// of that name is read as well (its own entries first). Of a pack, the ".dl" files of its
// top level are read.
//
// Merge order: the packs in the data directory's listing order, the ".dl" files of one
// pack in reverse listing order, all parsed one after another into the one merged root,
// so that a later assignment of a key wins: of two packs the later one in the listing,
// of two files of one pack the first one in the listing.
//
// Pack texts are outside input: their includes stay inside their own pack. A pack that
// cannot be read (a bad archive, a member that cannot be read or inflated) is reported
// and skipped from that file on; a parse error is reported with its position and the
// loading goes on. A pack whose name is not one plain component is skipped.
//
// The update lock "NetPack Update Mutex" is held for a whole reload; the network sync
// holds it while it downloads and installs packs and lets it go before it reloads (the
// lock is not recursive). Main thread only, as the DL parser is.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class NetDownloader;
class QoStream;
struct ServerDef;

// The results of a network sync in code order, with their fixed texts; the NetPack keeps
// the last one and NetPack::resultText gives its text. The codes are what sync returns,
// so the order is fixed. DOWNLOAD_FAILED has no text of its own: its text is the
// downloader's error text, kept with the code. The texts of FILE_OPERATIONS and BAD_CRC
// are the beginnings of the texts that resultText builds: they go on with the path's
// error text and subject, and with the pack's name.
#define NET_SYNC_RESULTS(X)                                                       \
  X(SUCCESS, "Success")                                                           \
  X(NOT_CONNECTED, "No active internet connection")                               \
  X(NO_DOWNLOADER, "Error initializing net downloader")                           \
  X(BAD_SERVER_LIST, "Could not parse input server list")                         \
  X(TOO_MANY_REDIRECTS, "Too many manifest redirects")                            \
  X(NO_SERVER, "Could not find a valid server, or all servers down")              \
  X(DOWNLOAD_FAILED, nullptr)                                                     \
  X(BAD_MANIFEST, "Unable to parse downlowded manifest file")                     \
  X(NO_BOTS, "No bots found in manifest file")                                    \
  X(NO_PACKS, "No data packs found in manifest file")                             \
  X(FILE_OPERATIONS, "Failed file operations after download: ")                   \
  X(BAD_CRC, "Downloaded pack failed CRC check: ")

enum NetSyncResult : u32 {
#define NET_SYNC_RESULT_ENUMERATOR(name, text) NET_SYNC_##name,
  NET_SYNC_RESULTS(NET_SYNC_RESULT_ENUMERATOR)
#undef NET_SYNC_RESULT_ENUMERATOR
  NET_SYNC_RESULT_COUNT,
};
static_assert(NET_SYNC_DOWNLOAD_FAILED == 6 && NET_SYNC_BAD_CRC == 11 && NET_SYNC_RESULT_COUNT == 12);

// The fixed text of each result, indexed by the code.
inline constexpr const char* kNetSyncResultTexts[NET_SYNC_RESULT_COUNT] = {
#define NET_SYNC_RESULT_TEXT(name, text) text,
    NET_SYNC_RESULTS(NET_SYNC_RESULT_TEXT)
#undef NET_SYNC_RESULT_TEXT
};
// The text of any code beyond the table.
inline constexpr const char* kNetSyncUnknownResultText = "Unknown internal error";

class NetPack : public QofPath {
 public:
  // The data directory's text, parsed archive-aware and left relative; no merged root,
  // result 0.
  explicit NetPack(QoSymbol dataDirectory);
  NetPack(const NetPack&) = delete;
  NetPack& operator=(const NetPack&) = delete;

  // Rebuilds the merged root from all packs, under the update lock. The old root is
  // released first; when the data directory is no directory, "NetPack data path is not a
  // directory: <dir>\n" on qoErr, the root stays null and the result is false. A pack
  // that fails is skipped. The DL root that was current stays current.
  bool reload();
  // Parses the ".dl" files of the pack name (a stem, no extension) into the current DL
  // root, in reverse listing order. False, with the not-a-directory line, when the name
  // exists on disk as something other than a directory, or (without a line of its own)
  // when it is not one plain component. A file that cannot be read ends this pack with
  // "Error reading file \"<subject>\": <error>\n"; the result is still true.
  bool loadPack(const char* name);
  // Appends the pack file names (with ".frk") in reverse listing order of the data
  // directory. False when the data directory's attributes say it is no directory (an
  // attribute query that fails passes).
  bool listPacks(QoVector<QoSymbol>& out);

  // The merged root, an aggregate; NULL before the first reload and after a failed one.
  // Make it the current DL root while looking keys up in it. A reload replaces the atom.
  DlAtom mergedRoot() const { return mRoot.atom(); }
  // Makes the merged root the current DL root for the life of the returned scope. The
  // stack follows the pack's handle, so after a reload within the scope the new merged
  // root is current.
  [[nodiscard]] DlRootScope mergedRootScope() { return DlRootScope(mRoot); }
  // Counts the reloads: the atoms of an older merged root, and their ids, are gone
  // once it changes.
  u32 generation() const { return mGeneration; }
  QoMutex& updateLock() { return mUpdateLock; }

  // The network sync (net_pack_sync.cpp). serverList is the caller's server-list text;
  // a sync that succeeds leaves in it the list it searched last (the built-in list for
  // an empty text, a list a manifest redirected to), written as DL text, and any other
  // result leaves it as it was. types are the wanted pack types, keys the drive keys.
  // Keeps and returns the result.
  u32 sync(QoCbuf& serverList, const QoVector<QoSymbol>& types, const QoVector<QoSymbol>& keys);
  // Writes the text of the kept result to out. It reads only the kept result, under the
  // update lock, so any thread may ask for it.
  void writeResultText(QoStream& out);
  // The text of the kept result, under the update lock; results 6, 10 and 11 build it in
  // one buffer of the process that the next call overwrites: main thread only (elsewhere
  // writeResultText).
  const char* resultText();
  u32 resultCode() const { return mResultCode; }
  // Finds the first working server of serverList and its manifest, following the
  // manifest's redirects; a result code.
  u32 findServer(NetDownloader& downloader, QoCbuf& serverList, ServerDef& server);
  // Downloads the pack file name from the server and installs it in place of the old
  // one; result 0, 6, 10 or 11.
  u32 upgradeFile(NetDownloader& downloader, ServerDef& server, const char* name);

  friend QoStream& operator<<(QoStream& stream, const NetPack& pack);

 private:
  bool readPackFiles(QofPath& packPath);
  // Appends the text of the kept result to text, under the update lock.
  void composeResultText(QoCbuf& text);

  DlOwnedAtom mRoot;
  u32 mGeneration = 0;
  // The result of the last sync, and for result 6 the downloader's error text, for
  // result 11 the pack's name.
  u32 mResultCode = NET_SYNC_SUCCESS;
  QoCbuf mResultDetail;
  QoMutex mUpdateLock{"NetPack Update Mutex"};
};

// The dump: "NetPack:\n", the data path, and the merged root as DL text when there is one.
QoStream& operator<<(QoStream& stream, const NetPack& pack);
