#include "app/net_pack.h"

#include "app/vexo_debug_tokens.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qo_source_pos.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_attributes.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qou_file_name.h"

namespace {

// The column at which the "pack_local" trace shows its names.
constexpr u16 kTraceColumn = 25;

// A name from a listing becomes a path component: one that the parse would split or
// climb with ("a\\b", "..") names something else than the entry that was listed.
bool isPlain(QoSymbol name) {
  return qofIsPlainName(name.text());
}

// Reads file through packPath. A member that fails to read inside its archive leaves
// no record of its own (the archive has written its line), so the failure then names
// the file, for the line that ends the pack.
bool readWhole(QofPath& packPath, const QofPath& file, QoCbuf& text) {
  packPath.setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
  if (packPath.readFile(text, file)) {
    return true;
  }
  if (packPath.errorCode() == QOF_ERROR_NONE) {
    packPath.setError(QOF_HERE, QOF_ERROR_UNKNOWN, packPath.symbol(file));
  }
  return false;
}

void trace(const char* what, const char* name) {
  qoErr << what << qoPadTo(kTraceColumn) << "\"" << name << "\"\n";
}

void reportNotADirectory(const NetPack& pack) {
  qoErr << "NetPack data path is not a directory: " << pack.text() << "\n";
}

}  // namespace

NetPack::NetPack(QoSymbol dataDirectory) : QofPath(dataDirectory, QOF_ARCHIVE_AWARE) {}

bool NetPack::listPacks(QoVector<QoSymbol>& out) {
  // A failed query gives all ones, which has the directory bit and so passes.
  if ((attributes() & QOF_MODE_DIRECTORY) == 0) {
    return false;
  }
  if (vexoPackLocalToken.isEnabled()) {
    qoErr << "data path: " << symbol().text() << "\n";
  }
  QoVector<QoSymbol> files;
  listFiles(files);
  for (u32 i = files.count(); i-- > 0;) {
    if (qouHasExtension(files[i], ".frk") && isPlain(files[i])) {
      out.push_back(files[i]);
    }
  }
  return true;
}

bool NetPack::reload() {
  QoLockScope scope(mUpdateLock);
  mRoot.reset();
  ++mGeneration;
  // Packs may have been replaced on disk since the archive cache opened them (a copy
  // from a drive, say); every pack is read from its file as it is now.
  qofClearArchiveCache();
  QoVector<QoSymbol> packs;
  if (!listPacks(packs)) {
    reportNotADirectory(*this);
    return false;
  }
  mRoot.reset(DlAtom(DL_AGGREGATE));
  DlRootScope merged(mRoot);
  for (u32 i = packs.count(); i-- > 0;) {
    loadPack(qouStemName(packs[i]).text());
  }
  return true;
}

bool NetPack::loadPack(const char* name) {
  if (!qofIsPlainName(name)) {
    return false;
  }
  QofPath relative(name);
  // A pack that exists only as an archive is missing on disk: all ones, which passes.
  if ((attributes(relative) & QOF_MODE_DIRECTORY) == 0) {
    reportNotADirectory(*this);
    return false;
  }
  QofPath packPath(symbol(relative), QOF_ARCHIVE_AWARE);
  if (vexoPackLocalToken.isEnabled()) {
    trace("Loading net pack: ", packPath.text());
  }
  readPackFiles(packPath);
  return true;
}

// The pack's ".dl" files in reverse listing order into the current DL root; false when
// one could not be read, which ends the pack.
bool NetPack::readPackFiles(QofPath& packPath) {
  QoVector<QoSymbol> files;
  packPath.listFiles(files);
  for (u32 i = files.count(); i-- > 0;) {
    QoSymbol name = files[i];
    if (!qouHasExtension(name, ".dl") || !isPlain(name)) {
      continue;
    }
    if (vexoPackLocalToken.isEnabled()) {
      trace("Reading file ", name.text());
    }
    QofPath file(name);
    QoCbuf text;
    if (!readWhole(packPath, file, text)) {
      qoErr << "Error reading file \"" << packPath.errorSubject() << "\": " << packPath.errorText() << "\n";
      return false;
    }
    // Line 1 is the file's first line, so the parser's reports give the file's own lines.
    QoSourcePos position{packPath.symbol(file), 1};
    dlParseText(text.data(), &position);
  }
  return true;
}

QoStream& operator<<(QoStream& stream, const NetPack& pack) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << "NetPack:\n" << qoIndent() << "\nData Path: " << pack.text() << "\n\n";
  if (!pack.mergedRoot().isNull()) {
    stream << "Dl Data:\n" << qoIndent();
    pack.mergedRoot().write(stream);
    stream << qoUnindent();
  }
  return stream << qoRestoreFormat(saved);
}
