#include "libs/datalang/dl_writer.h"

#include <cmath>

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_id_map.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qou_escape.h"

namespace {

// One call's walk. The place being written is kept as one identifier relative to the
// written atom (mPath); the containers on the way down are on mOnPath, which stops
// cycles. Of those, the ones whose statement the parser has not finished at this point
// of the text (braces and literals still open) are listed in mOpen by the length of
// their place: a reference cannot reach into them, except relatively from inside the
// innermost brace itself.
class DlWriter {
 public:
  explicit DlWriter(QoStream& out) : mOut(out), mBudget(kDlWriteMinBudget + u64{kDlWriteBudgetPerAtom} * dlDb.liveCount()) {}

  // False once anything had to be cut or left out, after one error line for each: also
  // for a mimic of a place that was written, but where no mimic line could reach it.
  bool complete() {
    u32 lost = 0;
    for (u32 mimic : mLostMimics) {
      lost += mPlaces.find(mimic) != QO_NONE ? 1 : 0;
    }
    mLostMimics.clear();
    if (lost != 0) {
      qoErr << "DL writer: " << lost << " mimics of written places could not be named where they stand; left out\n";
      mWhole = false;
    }
    if (mCopies != 0) {
      qoErr << "DL writer: " << mCopies << " containers held in several places were written in full again; "
            << "the copies will not be shared\n";
      mCopies = 0;
      mWhole = false;
    }
    return mWhole;
  }

  void topMembers(DlAtom aggregate) {
    enter(aggregate);
    mOpen.push_back(Open{0, true});
    members(aggregate, false);
    leave(aggregate);
  }

  void topArrayStatements(DlAtom array, const char* name) {
    mOpen.push_back(Open{0, true});
    mPath.appendMember(QoSymbol(name));
    arrayStatements(array);
  }

  void topArrayLiteral(DlAtom array) {
    // A literal standing alone has no scope of its own: nothing in it can be referred to.
    mOpen.push_back(Open{0, false});
    literal(array);
  }

  void value(DlAtom atom) {
    switch (atom.type()) {
      case DL_FLOAT:
        floatValue(atom.floatValue());
        return;
      case DL_INTEGER:
        integer(atom.intValue());
        return;
      case DL_STRING:
        mOut << "\"" << qouEscaped(atom.symbolValue().text(), false) << "\"";
        return;
      case DL_BOOLEAN:
        mOut << (atom.boolValue() ? "true" : "false");
        return;
      case DL_AGGREGATE:
        topMembers(atom);
        return;
      case DL_ARRAY:
        return;
      case DL_INVALID:
        qoErr << "Error printing atom with unknown type: " << atom.id() << "\n";
        return;
    }
  }

 private:
  struct Open {
    u32 mLength;
    bool mScope;  // a brace: its members are visible to relative identifiers inside it
  };
  struct Place {
    u32 mStart;
    u32 mCount;
  };

  // DL has no words for infinities and NaN: they are written as float arithmetic that
  // makes them again (a product past the largest float is an infinity).
  void floatValue(float number) {
    if (std::isnan(number)) {
      mOut << "((1e38 * 10.0) - (1e38 * 10.0))";
    } else if (std::isinf(number)) {
      mOut << (number < 0 ? "-(1e38 * 10.0)" : "(1e38 * 10.0)");
    } else {
      mOut << number;
    }
  }

  // DL numbers are read without a sign and saturate, so the one integer whose negation
  // does not fit is written as an expression.
  void integer(i32 number) {
    if (number == static_cast<i32>(0x80000000u) && mOut.formatState().mBase != 16) {
      mOut << "(-2147483647 - 1)";
      return;
    }
    mOut << number;
  }

  // Takes the cost of one value at the current depth from the budget; false, after one
  // error line, once it is spent.
  bool spend() {
    if (mCut) {
      return false;
    }
    u64 cost = 1 + mDepth;
    if (mBudget < cost) {
      mCut = true;
      mWhole = false;
      qoErr << "DL writer: text cut after " << mWritten << " values\n";
      return false;
    }
    mBudget -= cost;
    ++mWritten;
    return true;
  }

  // False, after one error line, for a container that cannot be written here: met again
  // inside itself, or nested too deep. The caller writes null in its place.
  bool writable(DlAtom atom) {
    if (!dlIsContainer(atom.type())) {
      return true;
    }
    if (mOnPath.find(atom.id()) == 1) {
      qoErr << "DL writer: atom " << atom.id() << " contains itself; written as null\n";
      mWhole = false;
      return false;
    }
    if (mDepth >= kDlWriteMaxDepth) {
      qoErr << "DL writer: nesting deeper than " << kDlWriteMaxDepth << "; written as null\n";
      mWhole = false;
      return false;
    }
    return true;
  }

  // Called for every container written in full. One held in several places that is
  // written in full a second time comes back as two containers: the text holds copies.
  void enter(DlAtom container) {
    if (container.refCount() > 1) {
      mCopies += mInFull.find(container.id()) == 1 ? 1 : 0;
      mInFull.set(container.id(), 1);
    }
    mOnPath.set(container.id(), 1);
    ++mDepth;
  }

  void leave(DlAtom container) {
    mOnPath.set(container.id(), 0);
    --mDepth;
  }

  // The statement target: the place relative to the innermost brace.
  void target() { writeComponents(mPath.path(), mOpen[innermostScope()].mLength, mPath.count(), false); }

  // The index in mOpen of the innermost brace (0 when there is none).
  u32 innermostScope() const {
    for (u32 i = mOpen.count(); i > 0; --i) {
      if (mOpen[i - 1].mScope) {
        return i - 1;
      }
    }
    return 0;
  }

  void writeComponents(const DlPath& path, u32 from, u32 to, bool global) {
    dlWriteComponents(mOut, path, from, to, global);
  }

  // Records the current place as where atom was first written, when it is shared.
  void remember(DlAtom atom) {
    if (atom.refCount() <= 1 || mPlaces.contains(atom.id())) {
      return;
    }
    mPlaces.insert(atom.id(), mPlaceList.count());
    mPlaceList.push_back(Place{mPlaceNames.count(), mPath.count()});
    for (u32 i = 0; i < mPath.count(); ++i) {
      mPlaceNames.push_back(mPath.name(i));
      mPlaceIndices.push_back(mPath.index(i));
    }
  }

  // The components of a place; valid until the next place is remembered.
  DlPath placePath(u32 place) const {
    const Place& at = mPlaceList[place];
    return DlPath{mPlaceNames.data() + at.mStart, mPlaceIndices.data() + at.mStart, at.mCount};
  }

  // How to refer to the first place of a shared atom: its components from mFrom on,
  // from the root when mGlobal.
  struct Reference {
    DlPath mPath;
    u32 mFrom;
    bool mGlobal;
  };

  // True when atom is shared, was written before and the parser can reach that place
  // from here: relative to the innermost brace when the place lies in it, or from the
  // root when it lies in no open brace or literal. Anywhere else the place does not
  // exist yet while this part of the text is read.
  bool findReference(DlAtom atom, Reference& out) const {
    if (atom.refCount() <= 1) {
      return false;
    }
    u32 place = mPlaces.find(atom.id());
    if (place == QO_NONE) {
      return false;
    }
    out.mPath = placePath(place);
    u32 deepest = deepestOpenIn(out.mPath);
    u32 scope = innermostScope();
    if (deepest == scope && mOpen[scope].mScope) {
      out.mFrom = mOpen[scope].mLength;
      out.mGlobal = false;
      return true;
    }
    if (deepest == 0 && mOpen[0].mScope) {
      out.mFrom = 0;
      out.mGlobal = true;
      return true;
    }
    return false;
  }

  // The index in mOpen of the deepest open place that contains path.
  u32 deepestOpenIn(const DlPath& path) const {
    u32 common = commonLength(path);
    u32 deepest = 0;
    while (deepest + 1 < mOpen.count() && mOpen[deepest + 1].mLength <= common) {
      ++deepest;
    }
    return deepest;
  }

  u32 commonLength(const DlPath& path) const {
    u32 length = 0;
    while (length < path.mCount && length < mPath.count() && path.mNames[length] == mPath.name(length) &&
           path.mIndices[length] == mPath.index(length)) {
      ++length;
    }
    return length;
  }

  void members(DlAtom aggregate, bool withMimics) {
    const DlAggregate* members = aggregate.aggregate();
    if (members == nullptr) {
      return;
    }
    u32 length = mPath.count();
    for (u32 slot = 0; slot < members->slotCount(); ++slot) {
      if (!members->isSlotUsed(slot)) {
        continue;
      }
      if (!spend()) {
        break;
      }
      mPath.appendMember(members->nameAt(slot));
      member(slot, members->valueAt(slot));
      mPath.truncate(length);
    }
    if (withMimics) {
      mimics(*members);
    }
  }

  void member(u32 slot, DlAtom atom) {
    if (atom.isNull() || !writable(atom)) {
      nullStatement();
      return;
    }
    if (atReference(atom)) {
      return;
    }
    remember(atom);
    if (atom.type() == DL_ARRAY) {
      arrayStatements(atom);
    } else if (atom.type() == DL_AGGREGATE) {
      mOut << (slot == 0 ? "\n" : "\n\n");
      braces(atom);
      mOut << ";";
    } else {
      scalarStatement(atom);
    }
  }

  // A NULL member is written with the keyword the parser reads as NULL.
  void nullStatement() {
    mOut << "\n";
    target();
    mOut << " = null;";
  }

  void scalarStatement(DlAtom atom) {
    mOut << "\n";
    target();
    mOut << " = ";
    value(atom);
    mOut << ";";
  }

  // Writes "target = reference;" and returns true when atom can be referred to here.
  bool atReference(DlAtom atom) {
    Reference reference;
    if (!findReference(atom, reference)) {
      return false;
    }
    mOut << "\n";
    target();
    mOut << " = ";
    writeComponents(reference.mPath, reference.mFrom, reference.mPath.mCount, reference.mGlobal);
    mOut << ";";
    return true;
  }

  // "target =\n{", the members one level in, "\n}".
  void braces(DlAtom aggregate) {
    target();
    mOut << " =\n{" << qoIndent();
    enter(aggregate);
    mOpen.push_back(Open{mPath.count(), true});
    members(aggregate, true);
    mOpen.resize(mOpen.count() - 1);
    leave(aggregate);
    mOut << qoUnindent() << "\n}";
  }

  void mimics(const DlAggregate& members) {
    if (members.mimicCount() == 0) {
      return;
    }
    mOut << "\n";
    for (u32 i = 0; i < members.mimicCount(); ++i) {
      DlAtom mimic = members.mimic(i);
      u32 place = mPlaces.find(mimic.id());
      // A mimic is always looked up from the root, so only a place the root already
      // holds at this point of the text will do. One that lives outside the written
      // tree is left out; one that is written elsewhere in it is lost (complete()).
      if (place == QO_NONE || mOnPath.find(mimic.id()) == 1 || !mOpen[0].mScope ||
          deepestOpenIn(placePath(place)) != 0) {
        mLostMimics.push_back(mimic.id());
        continue;
      }
      DlPath path = placePath(place);
      mOut << "\nmimic ";
      writeComponents(path, 0, path.mCount, true);
      mOut << ";";
    }
  }

  // An array that ends in a hole (or holds nothing but holes) is a literal with null in
  // its holes: element statements would leave its last holes out.
  void arrayStatements(DlAtom array) {
    const DlArray* elements = array.array();
    if (!elements->hasHoles() || elements->get(elements->length() - 1).isNull()) {
      mOut << "\n";
      target();
      mOut << " = ";
      literal(array);
      mOut << ";";
      return;
    }
    enter(array);
    u32 length = mPath.count();
    for (u32 i = 0; i < elements->length(); ++i) {
      DlAtom element = elements->get(i);
      if (element.isNull()) {
        continue;
      }
      if (!spend()) {
        break;
      }
      mPath.appendIndex(i);
      elementStatement(element);
      mPath.truncate(length);
    }
    leave(array);
  }

  void elementStatement(DlAtom element) {
    if (!writable(element)) {
      nullStatement();
      return;
    }
    if (atReference(element)) {
      return;
    }
    remember(element);
    if (element.type() == DL_ARRAY) {
      arrayStatements(element);
    } else if (element.type() == DL_AGGREGATE) {
      mOut << "\n\n";
      braces(element);
      mOut << ";";
    } else {
      scalarStatement(element);
    }
  }

  void literal(DlAtom array) {
    const DlArray* elements = array.array();
    bool multiLine = false;
    for (u32 i = 0; i < elements->length(); ++i) {
      multiLine = multiLine || dlIsContainer(elements->get(i).type());
    }
    mOut << (multiLine ? "\n[ " : "[ ");
    if (multiLine) {
      mOut << qoIndent();
    }
    enter(array);
    mOpen.push_back(Open{mPath.count(), false});
    u32 length = mPath.count();
    for (u32 i = 0; i < elements->length(); ++i) {
      if (!spend()) {
        break;
      }
      mOut << (i == 0 ? "" : ", ") << (multiLine ? "\n" : "");
      mPath.appendIndex(i);
      literalElement(elements->get(i));
      mPath.truncate(length);
    }
    mOpen.resize(mOpen.count() - 1);
    leave(array);
    if (multiLine) {
      mOut << qoUnindent() << "\n]";
    } else {
      mOut << " ]";
    }
  }

  // A container held in several places is a reference where its first place can be
  // reached from here, else written in full; other elements are written in full.
  void literalElement(DlAtom element) {
    if (element.isNull() || !writable(element)) {
      mOut << "null";
      return;
    }
    if (dlIsContainer(element.type())) {
      Reference reference;
      if (findReference(element, reference)) {
        writeComponents(reference.mPath, reference.mFrom, reference.mPath.mCount, reference.mGlobal);
        return;
      }
      remember(element);
    }
    if (element.type() == DL_ARRAY) {
      literal(element);
    } else if (element.type() == DL_AGGREGATE) {
      mOut << "{ " << qoIndent();
      enter(element);
      mOpen.push_back(Open{mPath.count(), true});
      members(element, true);
      mOpen.resize(mOpen.count() - 1);
      leave(element);
      mOut << qoUnindent() << "\n}";
    } else {
      value(element);
    }
  }

  QoStream& mOut;
  DlIdentifier mPath;
  QoVector<Open> mOpen;
  DlIdMap mOnPath;
  // Shared containers written in full so far.
  DlIdMap mInFull;
  // Mimics that got no mimic line.
  QoVector<u32> mLostMimics;
  u64 mCopies = 0;
  u32 mDepth = 0;
  DlIdMap mPlaces;
  QoVector<Place> mPlaceList;
  QoVector<QoSymbol> mPlaceNames;
  QoVector<u32> mPlaceIndices;
  u64 mBudget;
  u64 mWritten = 0;
  bool mCut = false;  // the budget is spent: every loop stops
  bool mWhole = true;
};

}  // namespace

bool DlAtom::write(QoStream& stream) const {
  DlWriter writer(stream);
  writer.value(*this);
  return writer.complete();
}

bool dlWriteArrayStatements(QoStream& stream, DlAtom array, const char* name) {
  if (array.array() == nullptr) {
    return true;
  }
  DlWriter writer(stream);
  writer.topArrayStatements(array, name);
  return writer.complete();
}

bool dlWriteArrayLiteral(QoStream& stream, DlAtom array) {
  if (array.array() == nullptr) {
    return true;
  }
  DlWriter writer(stream);
  writer.topArrayLiteral(array);
  return writer.complete();
}

bool dlWriteMembers(QoStream& stream, DlAtom aggregate) {
  DlWriter writer(stream);
  writer.topMembers(aggregate);
  return writer.complete();
}
