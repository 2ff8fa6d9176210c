// Debug dumps of DL atoms, aggregates, arrays and the whole atom database: ids, types,
// reference counts and values, one level of indentation per level of nesting.
//
//   qoErr << atom << "\n";      // "DlAtom: ( Id: 7\ttype: DL_STRING\tref: 1\tvalue:  \"x\" )"
//   qoErr << dlDb;              // one line per live id (DlDb::check prints it on failure)
//
// With the stream's shallow flag (QO_STREAM_SHALLOW) set, the aggregate and array dumps
// show each member's or element's type name instead of its dump; the mimics of an
// aggregate are always dumped that way. Every dump writes its numbers in base 10 and
// leaves the stream's format state as it was.
//
// A dump ends on any tree: a container met again inside itself shows "(cycle)" instead
// of its contents, one nested deeper than kDlWriteMaxDepth levels "(too deep)", and a
// dump that has shown a budget of atoms (as the writer's) ends with "(cut)".
#pragma once

#include "libs/datalang/dl_atom.h"

class DlAggregate;
class DlArray;
class DlDb;
class QoStream;

QoStream& operator<<(QoStream& stream, const DlAtom& atom);
QoStream& operator<<(QoStream& stream, const DlAggregate& aggregate);
QoStream& operator<<(QoStream& stream, const DlArray& array);
// Reads the free list through DlDb::markFreeIds, which changes nothing in the end.
QoStream& operator<<(QoStream& stream, DlDb& db);
