/*
 * Orders glob entries by name id and prints them, one entry to a line; the vector form writes a
 * header and then uses the entry form.
 */
#include "libs/qof/src/qof_dir_entry.h"

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_time.h"

int qofDirEntryCompare(const QofDirEntry& a, const QofDirEntry& b) {
  u32 x = a.mName.id();
  u32 y = b.mName.id();
  // Compares instead of subtracting, because an unsigned difference such as 1 - 3 wraps to a large
  // value and loses its sign.
  return x < y ? -1 : (x > y ? 1 : 0);
}

QoStream& operator<<(QoStream& stream, const QofDirEntry& entry) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved);
  stream << entry.mName << qoPadTo(20) << " time: " << QoTime(entry.mModificationTime).toString()
         << qoPadTo(45) << " attrib: " << qoHex() << entry.mAttributes << "\n";
  return stream << qoRestoreFormat(saved);
}

QoStream& operator<<(QoStream& stream, const QoVector<QofDirEntry>& entries) {
  stream << "QoVector(" << entries.count() << "/" << entries.capacity() << "):\n";
  for (const QofDirEntry& entry : entries) {
    stream << entry;
  }
  return stream;
}
