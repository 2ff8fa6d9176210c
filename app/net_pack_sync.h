// The network sync of the sound packs (NetPack::sync, net_pack.h): the server list, the
// manifest, and the helpers the sync is made of.
//
// The server list is DL text with an array "server" of aggregates {"data_url" (string),
// "manifest_file" (string), "update_frequency" (integer, non-zero)}. The caller keeps it
// in a buffer of its own (the user data's server text) and the sync works on that buffer:
// an empty one receives the built-in list, every search rewrites it as DL text, and a
// manifest whose own "server" list differs replaces it (a redirect), so that after a
// successful sync the caller keeps the list searched last.
//
// The manifest is DL text on the server: "bots" maps each drive key to an array of pack
// file names, "files" describes each pack {"file", "type", "contentVersion"}, "server" is
// the server's own list. Keys are looked up exactly.
//
//   QoVector<QoSymbol> types, keys;
//   types.push_back(QoSymbol("soundpack"));
//   keys.push_back(QoSymbol("mybot"));
//   if (packs.sync(userData.serverText(), types, keys) != NET_SYNC_SUCCESS) {
//     packs.writeResultText(qoErr);
//     qoErr << "\n";
//   }
//
// Manifests and server lists come from outside, so: they are parsed with includes
// refused; only http and https URLs are fetched (the downloader refuses the others); a
// manifest is taken up to kNetMaxManifestBytes and a pack up to the archive reader's own
// bound, and the downloader's time limits end a server that stalls or trickles; a pack
// name from a manifest is used only when netIsSafePackName passes it (anything else is
// skipped with "Warning: refusing pack name from manifest: ") and is escaped in its URL;
// a "files" element with a negative "contentVersion" is left out with "Warning: refusing
// negative contentVersion "; a manifest without a "server" array redirects nowhere; and
// a pack whose third download still fails its CRC-32 is not installed (result 11).
// Nothing outside the data directory is written, moved or removed.
//
// The caller's server list changes only when the sync succeeds: a list that a manifest
// redirected to, and that then failed, is never kept.
//
// A sync runs on the thread of the message loop. When the program is asked to close,
// the transfer that runs ends at once (result 6, with the downloader's text) and no
// other server or pack is tried.
//
// With the debug token "pack_net" on, every step is traced on qoErr.
#pragma once

#include <cstddef>

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class NetDownloader;
class QoStream;

// One server of a server list, and the manifest text downloaded from it.
struct ServerDef {
  QoSymbol mDataUrl;       // the base address of the server's files
  QoSymbol mManifestFile;  // the manifest's name on the server
  u32 mUpdateFrequency = 0;  // must be non-zero; nothing else reads it
  QoCbuf mManifest;

  // data_url, manifest_file and update_frequency all set (non-zero).
  bool isValid() const;
  // Back to all zeros, the manifest text empty.
  void clear();
};

// "ServerDef:\n", then one level in "Data Url: ", "Manifest File: ", "UpdateFreqDays: ",
// each value followed by "\n", and "Manifest File Contents:\n", the text and "\n" when a
// manifest is held.
QoStream& operator<<(QoStream& stream, const ServerDef& server);

// The data address of the built-in server list's one server: the build setting
// QUILLET_DEFAULT_DATA_URL.
extern const char* const kNetBuiltInDataUrl;
// The address the built-in list uses; it starts as kNetBuiltInDataUrl. Change it only
// while no sync runs (tests point it at a loopback server).
QoSymbol& netDefaultDataUrl();
// Appends the built-in server list as DL text: one server at netDefaultDataUrl() with
// "manifest_file" "manifest.txt" and "update_frequency" 30.
void netAppendBuiltInServerList(QoCbuf& out);

// base and rest with exactly one "/" between them ("a/" + "/b", "a/" + "b", "a" + "/b"
// and "a" + "b" all give "a/b").
QoSymbol joinUrl(const char* base, const char* rest);

// The largest manifest the sync takes (1 MiB); a manifest lists names, not data.
inline constexpr u64 kNetMaxManifestBytes = 1u << 20;
// The longest pack name: the name with ".tmp" or ".old" appended must still fit a file
// name of 255 bytes.
inline constexpr size_t kNetMaxPackNameLength = 251;

// True when name may become a file of the data directory and a URL path: one plain
// component (no "/", "\", ":", control byte, leading "." or "~", and none of the
// characters that a file name cannot hold on every system: < > " | ? *) of at most
// kNetMaxPackNameLength bytes, ending exactly in ".frk" after at least one other
// character.
bool netIsSafePackName(const char* name);

// text with every byte but the unreserved ones of a URL (letters, digits, "-", ".", "_",
// "~") written as "%" and two upper-case hex digits: a blank becomes "%20", "#" "%23".
QoSymbol netUrlEscaped(const char* text);

// Tries the servers of the parsed list root ("server", an array) in order until one's
// manifest downloads: the server and its manifest text are then in server, true. A server
// that is not valid is skipped; one whose download fails with a transfer or HTTP error
// too. False when no server is left, or at once on any other downloader failure.
bool tryServers(NetDownloader& downloader, DlAtom listRoot, ServerDef& server);

// Appends to candidates the packs that bots (the manifest's "bots" aggregate) lists for
// key: each string element that is not a candidate yet, is a safe pack name, and (when
// types is not empty) is described by files with one of the types. False when bots has
// no array for key.
bool packsForBot(DlAtom bots, const QoVector<DlAtom>& files, QoVector<QoSymbol>& candidates,
                 QoSymbol key, const QoVector<QoSymbol>& types);

// The first aggregate of files whose "file" is name: its "type" (unset when absent) and
// "contentVersion" (0xFFFFFFFF when absent). True when it has both.
bool findFileInManifest(const QoVector<DlAtom>& files, QoSymbol name, QoSymbol& type,
                        u32& version);
