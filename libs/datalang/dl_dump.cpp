/*
 * Prints atoms and containers as indented text by walking them recursively. A container atom
 * passes through guarded(), which tracks path and depth, to the aggregate or array printer, whose
 * loops return through child() and pay for their steps with spend(). Each operator call on an
 * atom, aggregate or array makes its own DlDumper, so path and budget start fresh. The database
 * dump walks the ids flat instead, compares each count with the holds found in containers, and
 * adds a full dump just where the two differ.
 */
#include "libs/datalang/dl_dump.h"

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_db.h"
#include "libs/datalang/dl_id_map.h"
#include "libs/datalang/dl_writer.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

// One dump call's walk, with the containers on the way down so that a cycle ends.
class DlDumper {
 public:
  // The budget grows with the number of live atoms, and the u64 factor keeps the product from
  // wrapping at 32 bits.
  explicit DlDumper(QoStream& out) : mOut(out), mBudget(kDlWriteMinBudget + u64{kDlWriteBudgetPerAtom} * dlDb.liveCount()) {}

  void atom(DlAtom atom) {
    QoStreamFormatState saved;
    mOut << qoSaveFormat(saved) << qoDec();
    mOut << "DlAtom: ( Id: " << atom.id() << "\ttype: " << atom.type() << "\tref: " << atom.refCount()
         << "\tvalue: ";
    switch (atom.type()) {
      case DL_FLOAT:
        mOut << atom.floatValue();
        break;
      case DL_INTEGER:
        mOut << atom.intValue();
        break;
      case DL_STRING:
        mOut << " \"" << atom.symbolValue() << "\"";
        break;
      case DL_BOOLEAN:
        mOut << (atom.boolValue() ? "true" : "false");
        break;
      case DL_AGGREGATE:
      case DL_ARRAY:
        container(atom);
        break;
      case DL_INVALID:
        mOut << "NULL";
        break;
    }
    mOut << " )" << qoRestoreFormat(saved);
  }

  // Unused slots print nothing but still cost budget. The bound is tested before spend(), so
  // reaching the end of the slots charges nothing and cannot cause a "(cut)".
  void aggregate(const DlAggregate& members) {
    QoStreamFormatState saved;
    mOut << qoSaveFormat(saved) << qoDec();
    mOut << "DlAggregate: NumAtoms: " << members.memberCount() << qoIndent() << "\n";
    for (u32 slot = 0; slot < members.slotCount() && spend(); ++slot) {
      if (members.isSlotUsed(slot)) {
        mOut << "\"" << members.nameAt(slot) << "\"," << qoPadTo(20);
        child(members.valueAt(slot));
        mOut << "\n";
      }
    }
    // From here child() prints type names only, so a mimic's members are not expanded. Mimics of a
    // mimic are still followed, because they go straight to guarded().
    mOut << qoSetFlags(QO_STREAM_SHALLOW);
    for (u32 i = 0; i < members.mimicCount() && spend(); ++i) {
      DlAtom mimic = members.mimic(i);
      mOut << "mimic[" << i << "], id: " << mimic.id() << qoIndent() << "\n";
      guarded(mimic);
      mOut << qoUnindent();
    }
    // The restore comes after the clear so that a shallow flag already set on entry, by the caller
    // or by an enclosing mimic loop, is in force again.
    mOut << qoClearFlags(QO_STREAM_SHALLOW) << qoRestoreFormat(saved);
  }

  void array(const DlArray& elements) {
    QoStreamFormatState saved;
    mOut << qoSaveFormat(saved) << qoDec();
    mOut << "DlArray: NumAtoms: " << elements.count() << qoIndent() << "\n";
    for (u32 i = 0; i < elements.length() && spend(); ++i) {
      DlAtom element = elements.get(i);
      // Holes are skipped, but the printed index stays the element's real position.
      if (!element.isNull()) {
        mOut << "[" << i << "]: " << qoPadTo(20);
        child(element);
        mOut << "\n";
      }
    }
    mOut << "\n" << qoRestoreFormat(saved);
  }

 private:
  // A member or element: its type name in a shallow dump, else its atom dump.
  void child(DlAtom value) {
    if ((mOut.formatState().mFlags & QO_STREAM_SHALLOW) != 0) {
      mOut << value.type();
    } else {
      atom(value);
    }
  }

  void container(DlAtom atom) {
    mOut << qoIndent() << "\n";
    guarded(atom);
    mOut << qoUnindent();
  }

  // The aggregate or array dump of atom, unless it is already on the way down.
  void guarded(DlAtom atom) {
    // The map holds 1 while a container is being printed and 0 once it is done. A container shared
    // by two siblings is therefore printed twice, and only one met inside itself counts as a
    // cycle.
    if (mOnPath.find(atom.id()) == 1) {
      mOut << "(cycle)";
      return;
    }
    // Bounds the recursion, and with it the machine stack, for deep trees without a cycle.
    if (mDepth >= kDlWriteMaxDepth) {
      mOut << "(too deep)";
      return;
    }
    mOnPath.set(atom.id(), 1);
    ++mDepth;
    if (const DlAggregate* members = atom.aggregate()) {
      aggregate(*members);
    } else if (const DlArray* elements = atom.array()) {
      array(*elements);
    }
    --mDepth;
    mOnPath.set(atom.id(), 0);
  }

  // As the writer's budget: each atom costs one plus its depth.
  bool spend() {
    u64 cost = 1 + mDepth;
    if (mBudget >= cost) {
      mBudget -= cost;
      return true;
    }
    if (!mCut) {
      mCut = true;
      mOut << "(cut)";
    }
    return false;
  }

  QoStream& mOut;
  DlIdMap mOnPath;
  u32 mDepth = 0;
  u64 mBudget;
  bool mCut = false;
};

// For every id, how often a live container other than itself holds it.
void countHolds(const QoVector<u8>& isFree, QoVector<u32>& holds) {
  u32 ids = isFree.count();
  holds.resize(ids);
  for (u32 id = 0; id < ids; ++id) {
    holds[id] = 0;
  }
  auto hold = [&](u32 holder, DlAtom held) {
    // The range test also drops NULL, whose id is all ones. Self-references are left out so that
    // an atom kept alive only by itself still shows up as held from outside.
    if (held.id() < ids && held.id() != holder) {
      ++holds[held.id()];
    }
  };
  for (u32 id = 0; id < ids; ++id) {
    if (isFree[id] != 0) {
      continue;
    }
    DlAtom atom = DlAtom::fromId(id);
    if (const DlAggregate* members = atom.aggregate()) {
      for (u32 slot = 0; slot < members->slotCount(); ++slot) {
        if (members->isSlotUsed(slot)) {
          hold(id, members->valueAt(slot));
        }
      }
      for (u32 i = 0; i < members->mimicCount(); ++i) {
        hold(id, members->mimic(i));
      }
    } else if (const DlArray* elements = atom.array()) {
      for (u32 i = 0; i < elements->length(); ++i) {
        hold(id, elements->get(i));
      }
    }
  }
}

// The value column of the database dump: scalars as their values (a string as its
// symbol id), containers as the ids they hold.
void writeValueIds(QoStream& stream, DlAtom atom) {
  switch (atom.type()) {
    case DL_FLOAT:
      stream << atom.floatValue();
      return;
    case DL_INTEGER:
      stream << atom.intValue();
      return;
    case DL_STRING:
      stream << atom.symbolValue().id();
      return;
    case DL_BOOLEAN:
      stream << (atom.boolValue() ? "true" : "false");
      return;
    case DL_AGGREGATE:
      if (const DlAggregate* members = atom.aggregate()) {
        for (u32 slot = 0; slot < members->slotCount(); ++slot) {
          if (members->isSlotUsed(slot) && !members->valueAt(slot).isNull()) {
            stream << members->valueAt(slot).id() << ", ";
          }
        }
      }
      return;
    case DL_ARRAY:
      if (const DlArray* elements = atom.array()) {
        for (u32 i = 0; i < elements->length(); ++i) {
          if (!elements->get(i).isNull()) {
            stream << elements->get(i).id() << ", ";
          }
        }
      }
      return;
    case DL_INVALID:
      return;
  }
}

}  // namespace

QoStream& operator<<(QoStream& stream, const DlAtom& atom) {
  DlDumper(stream).atom(atom);
  return stream;
}

// The aggregate is entered without its atom id, so it is not on the path yet: if it contains
// itself, it is printed once more before "(cycle)" appears.
QoStream& operator<<(QoStream& stream, const DlAggregate& aggregate) {
  DlDumper(stream).aggregate(aggregate);
  return stream;
}

QoStream& operator<<(QoStream& stream, const DlArray& array) {
  DlDumper(stream).array(array);
  return stream;
}

QoStream& operator<<(QoStream& stream, DlDb& db) {
  QoVector<u8> isFree;
  db.markFreeIds(isFree);
  QoVector<u32> holds;
  countHolds(isFree, holds);
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << qoDec() << "DlDb: " << qoIndent();
  for (u32 id = 0; id < isFree.count(); ++id) {
    if (isFree[id] != 0) {
      continue;
    }
    DlAtom atom = DlAtom::fromId(id);
    // The references held by handles rather than by containers.
    i32 outside = static_cast<i32>(db.refCount(id)) - static_cast<i32>(holds[id]);
    stream << "\n" << id << ": " << qoPadTo(5) << "type: " << db.type(id) << qoPadTo(25)
           << "refCount: " << db.refCount(id);
    if (outside != 0) {
      stream << " (" << outside << ")";
    }
    stream << qoPadTo(46) << "value: ";
    writeValueIds(stream, atom);
    // Id 0 is the global root, whose handle is an outside reference. Its full dump would repeat
    // much of the tree that the other lines already list.
    if (outside != 0 && id != 0) {
      stream << atom << "\n";
    }
  }
  return stream << "\n" << qoRestoreFormat(saved);
}
