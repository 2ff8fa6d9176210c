#include "libs/qof/src/qof_archive_fallback.h"

bool qofExistsInArchive(const QoVector<QoSymbol>&) {
  return false;
}

bool qofArchiveAttributes(const QoVector<QoSymbol>&, u32&) {
  return false;
}

bool qofArchiveModificationTime(const QoVector<QoSymbol>&, u64&) {
  return false;
}

QofArchiveRead qofReadViaArchive(const QoVector<QoSymbol>&, QoCbuf&) {
  return QOF_ARCHIVE_NOT_FOUND;
}

bool qofListViaArchives(const QoVector<QoSymbol>&, QoVector<QoSymbol>&, u32) {
  return false;
}
