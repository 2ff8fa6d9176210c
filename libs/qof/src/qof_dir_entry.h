// QofDirEntry: one entry of a glob (QofPath::glob): the modification time, the name
// (or the full path text) and the attributes of a file or directory.
//
//   QoVector<QofDirEntry> found;
//   data.glob(found, "*/data.dl", false, true);
//   for (const QofDirEntry& e : found) qoErr << e;     // "a/data.dl   time: ..."
//
// The attributes come in one of two forms (qof_attributes.h): an entry found through
// a stat (a glob component without wildcards, and the entries of "." and a root)
// carries the whole attribute word, file attributes << 16 | st_mode; an entry found
// by a listing carries the find attribute, the file attributes alone, unshifted.
// Callers that need one form convert.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

struct QofDirEntry {
  u64 mModificationTime;  // seconds since 1970
  QoSymbol mName;
  u32 mAttributes;

  QoSymbol name() const { return mName; }
};

// The order of glob results: by the numeric ids of the names, which is the order in
// which the names were first interned, not an alphabetical one. Negative, 0 or
// positive as a's id is smaller than, equal to or larger than b's.
int qofDirEntryCompare(const QofDirEntry& a, const QofDirEntry& b);

// The name, padding to column 20, " time: " and the time as a QoTime text, padding to
// column 45, " attrib: " and the attributes in base 16, then a newline. The stream's
// format state is as it was afterwards.
QoStream& operator<<(QoStream& stream, const QofDirEntry& entry);
// "QoVector(<count>/<capacity>):", a newline, then one line per entry.
QoStream& operator<<(QoStream& stream, const QoVector<QofDirEntry>& entries);
