#include "app/net_pack_sync.h"

#include <unistd.h>

#include <cstring>

#include "app/net_downloader.h"
#include "app/net_pack.h"
#include "app/vexo_debug_tokens.h"
#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qo_source_pos.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"

#ifndef QUILLET_DEFAULT_DATA_URL
#error "QUILLET_DEFAULT_DATA_URL is set by app/CMakeLists.txt"
#endif

const char* const kNetBuiltInDataUrl = QUILLET_DEFAULT_DATA_URL;

namespace {

// A manifest may send the search to another server list this many times in a row.
constexpr u32 kMaxRedirects = 5;
// A pack whose CRC-32 fails is downloaded again, up to this many downloads in all.
constexpr u32 kMaxDownloads = 3;
constexpr u32 kNoVersion = 0xFFFFFFFF;
// A pack is read by the archive reader, which takes nothing larger.
constexpr u64 kMaxPackBytes = QofArchive::kMaxMemberSize;

bool tracing() { return vexoPackNetToken.isEnabled(); }

// Parses text into the current root with includes refused; true when it had no error.
// Server lists and manifests come from the network: they may not name local files.
bool parseDownloaded(const char* text, QoSymbol file) {
  QoSourcePos position{file, 0};
  return dlParseText(text, &position, nullptr, DL_INCLUDE_REFUSED) == 0;
}

void traceDl(const char* title, DlAtom root) {
  qoErr << title << qoIndent();
  root.write(qoErr);
  qoErr << qoUnindent() << "\n\n";
}

bool contains(const QoVector<QoSymbol>& names, QoSymbol name) {
  for (u32 i = 0; i < names.count(); ++i) {
    if (names[i] == name) {
      return true;
    }
  }
  return false;
}

// The manifest's own server list written as the DL text of an aggregate that holds only
// "server", into out. False when the manifest names no server at all (no "server"
// array, or an empty one): that is no redirect, since following it would leave the
// caller with a list that can never work.
bool manifestServerList(DlAtom manifest, QoCbuf& out) {
  DlAtom list = dlFind(manifest, "server");
  if (list.type() != DL_ARRAY || list.numChildren() == 0) {
    return false;
  }
  DlOwnedAtom holder(DL_AGGREGATE);
  holder.atom().aggregate()->set(QoSymbol("server"), list);
  holder.atom().write(out);
  return true;
}

// The version in the header of the installed pack name; 0, after a warning, when it is
// no valid archive.
u32 installedVersion(NetPack& packs, QoSymbol name) {
  u32 version = 0;
  // A result below 0 means no valid archive. The 0 returned then makes choosePacks replace the
  // file whenever the manifest gives a version of 1 or more.
  if (qofArchiveProbe(QofPath(packs.symbol(QofPath(name))), &version) < 0) {
    qoErr << "Warning: installed pack not found or not valid: " << name << "\n";
    return 0;
  }
  return version;
}

// The elements of the manifest's "files" that may describe a pack. One whose
// "contentVersion" is negative is left out with a line: read as unsigned it would pass
// every installed version and be downloaded again at every sync.
void manifestFiles(DlAtom filesArray, QoVector<DlAtom>& files) {
  QoVector<DlAtom> elements;
  filesArray.getChildren(elements);
  for (u32 i = 0; i < elements.count(); ++i) {
    i32 version = 0;
    if (elements[i].type() == DL_AGGREGATE &&
        dlGetInt(elements[i], "contentVersion", version) && version < 0) {
      QoSymbol file;
      dlGetSymbol(elements[i], "file", file);
      qoErr << "Warning: refusing negative contentVersion " << version
            << " from manifest for: " << file << "\n";
      continue;
    }
    files.push_back(elements[i]);
  }
}

// Steps of the sync between finding the server and downloading: parses the manifest and
// chooses, among candidates (the installed packs on entry), the packs to download. A
// result code.
u32 choosePacks(NetPack& packs, const ServerDef& server, const QoVector<QoSymbol>& types,
                const QoVector<QoSymbol>& keys, QoVector<QoSymbol>& candidates,
                QoVector<QoSymbol>& downloads) {
  DlOwnedAtom manifest(DL_AGGREGATE);
  DlRootScope scope(manifest);
  if (!parseDownloaded(server.mManifest.buffer(), server.mManifestFile)) {
    return NET_SYNC_BAD_MANIFEST;
  }
  if (tracing()) {
    traceDl("Parsed manifest file:\n", manifest.atom());
  }
  DlAtom bots = dlFind(manifest.atom(), "bots");
  if (bots.type() != DL_AGGREGATE) {
    return NET_SYNC_NO_BOTS;
  }
  DlAtom filesArray = dlFind(manifest.atom(), "files");
  if (filesArray.type() != DL_ARRAY) {
    return NET_SYNC_NO_PACKS;
  }
  QoVector<DlAtom> files;
  manifestFiles(filesArray, files);
  for (u32 i = 0; i < keys.count(); ++i) {
    packsForBot(bots, files, candidates, keys[i], types);
  }
  for (u32 i = 0; i < candidates.count(); ++i) {
    QoSymbol name = candidates[i];
    QoSymbol type;
    u32 netVersion = kNoVersion;
    // An installed pack with an odd name (copied from a drive) is left alone: it could
    // not be fetched or replaced safely.
    if (!netIsSafePackName(name.text()) || !findFileInManifest(files, name, type, netVersion)) {
      continue;
    }
    if (contains(downloads, name)) {
      continue;
    }
    if (!packs.exists(QofPath(name))) {
      downloads.push_back(name);
      continue;
    }
    u32 localVersion = installedVersion(packs, name);
    if (tracing()) {
      qoErr << "file " << name << qoPadTo(30) << " local ver: " << localVersion << qoPadTo(45)
            << " net ver: " << netVersion << "\n";
    }
    if (localVersion < netVersion) {
      downloads.push_back(name);
    }
  }
  return NET_SYNC_SUCCESS;
}

void traceDownloads(const QoVector<QoSymbol>& downloads) {
  if (!tracing() || downloads.empty()) {
    return;
  }
  qoErr << "File download list: " << qoIndent();
  for (u32 i = 0; i < downloads.count(); ++i) {
    qoErr << downloads[i] << "\n";
  }
  qoErr << qoUnindent() << "\n";
}

// The sync from the connection test to the last installed pack, under the update lock.
u32 syncUnderLock(NetPack& packs, QoCbuf& serverList, const QoVector<QoSymbol>& types,
                  const QoVector<QoSymbol>& keys) {
  if (!isInternetConnected()) {
    return NET_SYNC_NOT_CONNECTED;
  }
  NetDownloader downloader;
  if (!downloader.hasHandle()) {
    return NET_SYNC_NO_DOWNLOADER;
  }
  // The search works on a copy: a list that a manifest redirects to is adopted only
  // once a whole sync from it has succeeded, so a redirect to servers that fail cannot
  // replace the list that worked.
  QoCbuf searched(serverList);
  if (searched.isEmpty()) {
    if (tracing()) {
      qoErr << "No server data given. Using program default.\n";
    }
    netAppendBuiltInServerList(searched);
  }
  ServerDef server;
  u32 result = packs.findServer(downloader, searched, server);
  if (result != NET_SYNC_SUCCESS) {
    return result;
  }
  QoVector<QoSymbol> candidates;
  packs.listPacks(candidates);
  QoVector<QoSymbol> downloads;
  result = choosePacks(packs, server, types, keys, candidates, downloads);
  if (result != NET_SYNC_SUCCESS) {
    return result;
  }
  traceDownloads(downloads);
  for (u32 i = 0; i < downloads.count(); ++i) {
    result = packs.upgradeFile(downloader, server, downloads[i].text());
    if (result != NET_SYNC_SUCCESS) {
      return result;
    }
  }
  serverList.swap(searched);
  return NET_SYNC_SUCCESS;
}

// The built-in server as the one element of a new array.
DlOwnedAtom builtInServerArray() {
  DlOwnedAtom server(DL_AGGREGATE);
  dlSetSymbol(server.atom(), "data_url", netDefaultDataUrl());
  dlSetString(server.atom(), "manifest_file", "manifest.txt");
  dlSetInt(server.atom(), "update_frequency", 30);
  DlOwnedAtom list(DL_ARRAY);
  list.atom().array()->set(QO_NONE, server.atom());
  return list;
}

// A new aggregate whose member name holds value; value's reference is dropped once the
// aggregate holds its own.
DlOwnedAtom aggregateHolding(QoSymbol name, DlOwnedAtom value) {
  DlOwnedAtom holder(DL_AGGREGATE);
  holder.atom().aggregate()->set(name, value.atom());
  return holder;
}

}  // namespace

// An update frequency of 0 counts as missing, so an entry just emptied by clear() is not valid.
bool ServerDef::isValid() const {
  return mDataUrl.id() != 0 && mManifestFile.id() != 0 && mUpdateFrequency != 0;
}

void ServerDef::clear() {
  mDataUrl = QoSymbol();
  mManifestFile = QoSymbol();
  mUpdateFrequency = 0;
  mManifest.clear();
}

QoStream& operator<<(QoStream& stream, const ServerDef& server) {
  stream << "ServerDef:\n" << qoIndent() << "Data Url: " << server.mDataUrl << "\n"
         << "Manifest File: " << server.mManifestFile << "\n"
         << "UpdateFreqDays: " << server.mUpdateFrequency << "\n";
  if (!server.mManifest.isEmpty()) {
    stream << "Manifest File Contents:\n" << server.mManifest << "\n";
  }
  return stream << qoUnindent();
}

// Returns a reference to the one shared symbol: assigning to it changes the URL that later
// built-in lists contain, not lists already written.
QoSymbol& netDefaultDataUrl() {
  static QoSymbol url(kNetBuiltInDataUrl);
  return url;
}

void netAppendBuiltInServerList(QoCbuf& out) {
  DlOwnedAtom root = aggregateHolding(QoSymbol("server"), builtInServerArray());
  root.atom().write(out);
}

// Puts exactly one slash at the seam: "a/" with "/b", "a" with "b" and "a/" with "b" all give
// "a/b". Slashes elsewhere are kept, and an empty base still gets the slash, so "" with "b" gives
// "/b".
QoSymbol joinUrl(const char* base, const char* rest) {
  u32 baseLength = static_cast<u32>(std::strlen(base));
  bool baseSlash = baseLength > 0 && base[baseLength - 1] == '/';
  bool restSlash = rest[0] == '/';
  QoCbuf url;
  url.write(base, baseLength);
  if (baseSlash && restSlash) {
    ++rest;
  } else if (!baseSlash && !restSlash) {
    url.write("/", 1);
  }
  url.write(rest, static_cast<u32>(std::strlen(rest)));
  return QoSymbol(url.buffer(), static_cast<int>(url.cursor()));
}

bool netIsSafePackName(const char* name) {
  static constexpr char kExtension[] = ".frk";
  constexpr size_t kExtensionLength = sizeof kExtension - 1;
  if (!qofIsPlainName(name) || name[0] == '.' || std::strpbrk(name, "<>\"|?*") != nullptr) {
    return false;
  }
  size_t length = std::strlen(name);
  return length > kExtensionLength && length <= kNetMaxPackNameLength &&
         std::strcmp(name + length - kExtensionLength, kExtension) == 0;
}

QoSymbol netUrlEscaped(const char* text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  QoCbuf escaped;
  for (const char* at = text; *at != 0; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped.write(at, 1);
      continue;
    }
    char triple[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
    escaped.write(triple, 3);
  }
  return QoSymbol(escaped.buffer(), static_cast<int>(escaped.cursor()));
}

bool tryServers(NetDownloader& downloader, DlAtom listRoot, ServerDef& server) {
  DlAtom list = dlFind(listRoot, "server");
  if (list.type() != DL_ARRAY) {
    return false;
  }
  QoVector<DlAtom> elements;
  list.getChildren(elements);
  for (u32 i = 0; i < elements.count(); ++i) {
    dlGetSymbol(elements[i], "data_url", server.mDataUrl);
    dlGetSymbol(elements[i], "manifest_file", server.mManifestFile);
    dlGetUInt(elements[i], "update_frequency", server.mUpdateFrequency);
    if (tracing()) {
      qoErr << "Considering server at: " << server << "\n";
    }
    if (!server.isValid()) {
      server.clear();
      continue;
    }
    QoSymbol url = joinUrl(server.mDataUrl.text(), server.mManifestFile.text());
    if (tracing()) {
      qoErr << "Checking manifest url \"" << url << "\"\n";
    }
    server.mManifest.clear();
    if (downloader.download(url.text(), server.mManifest, kNetMaxManifestBytes)) {
      return true;
    }
    u32 state = downloader.state();
    if (state != NetDownloader::kTransferError && state != NetDownloader::kHttpError) {
      return false;
    }
    // The program is closing: no other server is asked.
    if (downloader.cutByClose()) {
      return false;
    }
    server.clear();
  }
  return false;
}

bool packsForBot(DlAtom bots, const QoVector<DlAtom>& files, QoVector<QoSymbol>& candidates,
                 QoSymbol key, const QoVector<QoSymbol>& types) {
  if (tracing()) {
    qoErr << "Looking for packs for bot \"" << key << "\"";
    if (!types.empty()) {
      qoErr << " and types: ";
      for (u32 i = 0; i < types.count(); ++i) {
        qoErr << "\"" << types[i] << "\" ";
      }
    }
    qoErr << "\n";
  }
  if (bots.type() != DL_AGGREGATE) {
    return false;
  }
  DlAtom packs = bots.aggregate()->find(key, true, true);
  if (packs.type() != DL_ARRAY) {
    return false;
  }
  QoVector<DlAtom> elements;
  packs.getChildren(elements);
  for (u32 i = 0; i < elements.count(); ++i) {
    if (elements[i].type() != DL_STRING) {
      continue;
    }
    QoSymbol name = elements[i].symbolValue();
    // A pack that is already a candidate, installed ones included, is passed over here before the
    // type filter, so types restricts only packs that would be newly added.
    if (contains(candidates, name)) {
      continue;
    }
    if (!netIsSafePackName(name.text())) {
      qoErr << "Warning: refusing pack name from manifest: " << name << "\n";
      continue;
    }
    QoSymbol type;
    u32 version = kNoVersion;
    // With no types given, the manifest's file entry is not looked up here; choosePacks does so
    // later and drops names without a usable one.
    if (types.empty() ||
        (findFileInManifest(files, name, type, version) && contains(types, type))) {
      candidates.push_back(name);
    }
  }
  return true;
}

bool findFileInManifest(const QoVector<DlAtom>& files, QoSymbol name, QoSymbol& type,
                        u32& version) {
  if (tracing()) {
    qoErr << "Looking for net pack \"" << name << "\" in manifest\n";
  }
  // Both outputs are reset first, since the final test reads a value left unchanged as a missing
  // key.
  type = QoSymbol();
  version = kNoVersion;
  for (u32 i = 0; i < files.count(); ++i) {
    QoSymbol file;
    if (files[i].type() != DL_AGGREGATE || !dlGetSymbol(files[i], "file", file) || file != name) {
      continue;
    }
    dlGetSymbol(files[i], "type", type);
    dlGetUInt(files[i], "contentVersion", version);
    if (tracing()) {
      qoErr << "for file " << name << " type: " << type << " ver: " << version << "\n";
    }
    // The first entry with this name decides: if it lacks a type or version the answer is false,
    // even when a later entry of the same name is complete.
    return type.id() != 0 && version != kNoVersion;
  }
  if (tracing()) {
    qoErr << "Pack \"" << name << "\" not found in manifest\n";
  }
  return false;
}

u32 NetPack::sync(QoCbuf& serverList, const QoVector<QoSymbol>& types,
                  const QoVector<QoSymbol>& keys) {
  bool taken = qoLockIfUsed(mUpdateLock);
  // Detail from an earlier sync must not be appended to the text of this one.
  mResultDetail.clear();
  mResultCode = syncUnderLock(*this, serverList, types, keys);
  qoUnlockIfTaken(mUpdateLock, taken);
  if (mResultCode != NET_SYNC_SUCCESS) {
    return mResultCode;
  }
  // Runs after the unlock because reload takes the same lock. A failed reload is only warned
  // about, and the result stays success.
  if (!reload()) {
    qoErr << "Warning: Failed to reload net packs\n";
  }
  if (tracing()) {
    qoErr << "Net Sync completed successfully\n";
  }
  return mResultCode;
}

void NetPack::composeResultText(QoCbuf& text) {
  bool taken = qoLockIfUsed(mUpdateLock);
  if (mResultCode >= NET_SYNC_RESULT_COUNT) {
    text << kNetSyncUnknownResultText;
  } else if (mResultCode == NET_SYNC_DOWNLOAD_FAILED) {
    text << mResultDetail;
  } else {
    text << kNetSyncResultTexts[mResultCode];
    if (mResultCode == NET_SYNC_FILE_OPERATIONS || mResultCode == NET_SYNC_BAD_CRC) {
      text << mResultDetail;
    }
  }
  qoUnlockIfTaken(mUpdateLock, taken);
}

// Built apart and written after the lock is let go: a slow stream must not hold up a sync.
void NetPack::writeResultText(QoStream& out) {
  QoCbuf text;
  composeResultText(text);
  out << text.buffer();
}

const char* NetPack::resultText() {
  static QoCbuf text;
  text.clear();
  composeResultText(text);
  return text.buffer();
}

u32 NetPack::findServer(NetDownloader& downloader, QoCbuf& serverList, ServerDef& server) {
  for (u32 redirects = 0;;) {
    {
      DlOwnedAtom list(DL_AGGREGATE);
      DlRootScope scope(list);
      if (!parseDownloaded(serverList.buffer(), QoSymbol("servers"))) {
        return NET_SYNC_BAD_SERVER_LIST;
      }
      if (tracing()) {
        traceDl("Considering server def:\n", list.atom());
      }
      QoCbuf written;
      list.atom().write(written);
      serverList.swap(written);
      if (!tryServers(downloader, list.atom(), server)) {
        if (downloader.state() == NetDownloader::kSuccess) {
          return NET_SYNC_NO_SERVER;
        }
        mResultDetail.clear();
        downloader.writeErrorText(mResultDetail);
        return NET_SYNC_DOWNLOAD_FAILED;
      }
    }
    QoCbuf redirect;
    {
      DlOwnedAtom manifest(DL_AGGREGATE);
      DlRootScope scope(manifest);
      if (!parseDownloaded(server.mManifest.buffer(), QoSymbol("servers"))) {
        return NET_SYNC_BAD_MANIFEST;
      }
      if (!manifestServerList(manifest.atom(), redirect) || redirect.equals(serverList)) {
        return NET_SYNC_SUCCESS;
      }
    }
    serverList.swap(redirect);
    if (++redirects > kMaxRedirects) {
      return NET_SYNC_TOO_MANY_REDIRECTS;
    }
    server.clear();
  }
}

u32 NetPack::upgradeFile(NetDownloader& downloader, ServerDef& server, const char* name) {
  // The name is one plain file name; escaped, it stays one path segment of the URL.
  QoSymbol url = joinUrl(server.mDataUrl.text(), netUrlEscaped(name).text());
  if (tracing()) {
    qoErr << "Upgrading  \"" << name << "\" from \"" << url << "\"\n";
  }
  QoCbuf body;
  for (u32 download = 1;; ++download) {
    body.clear();
    if (!downloader.download(url.text(), body, kMaxPackBytes)) {
      mResultDetail.clear();
      downloader.writeErrorText(mResultDetail);
      return NET_SYNC_DOWNLOAD_FAILED;
    }
    if (qofArchiveCheckCrc(body)) {
      break;
    }
    // Nothing unverified is ever installed: the pack that is there stays.
    if (download == kMaxDownloads) {
      mResultDetail.clear();
      mResultDetail << name;
      return NET_SYNC_BAD_CRC;
    }
  }
  qofClearArchiveCache();
  QoSymbol file(name);
  QofPath installed(file);
  QofPath temporary(file + ".tmp");
  QofPath old(file + ".old");
  // Clean-up goes through a copy, so that this path keeps the error that ended the
  // installation for the result text.
  QofPath cleanUp(*this);
  auto fileOperationsFailed = [this]() {
    mResultDetail.clear();
    mResultDetail << errorText() << " path: " << errorSubject();
    return NET_SYNC_FILE_OPERATIONS;
  };
  // Whatever stands under the side file's name goes first (unlink takes no directory),
  // so that the download is never written through a link or into a FIFO left there.
  unlink(symbol(temporary).text());
  if (!writeFile(body, temporary)) {
    return fileOperationsFailed();
  }
  if (exists(installed) && !move(installed, old)) {
    cleanUp.remove(temporary);
    return fileOperationsFailed();
  }
  if (!move(temporary, installed)) {
    if (cleanUp.exists(old)) {
      cleanUp.move(old, installed);
    }
    if (cleanUp.exists(temporary)) {
      cleanUp.remove(temporary);
    }
    return fileOperationsFailed();
  }
  if (exists(old) && !remove(old)) {
    return fileOperationsFailed();
  }
  if (tracing()) {
    qoErr << "Net sync upgrade complete\n";
  }
  return NET_SYNC_SUCCESS;
}
