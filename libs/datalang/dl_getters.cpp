#include "libs/datalang/dl_getters.h"

#include <memory>

#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_stream.h"

namespace {

// The NULL atom of a failed lookup fails this type test too, so neither this helper nor those
// below check for a missing key separately.
bool symbolOf(DlAtom found, QoSymbol& out) {
  if (found.type() != DL_STRING) {
    return false;
  }
  out = found.symbolValue();
  return true;
}

bool stringOf(DlAtom found, QoStream& out) {
  out.clear();
  QoSymbol text;
  if (!symbolOf(found, text)) {
    return false;
  }
  out.write(text.text(), text.length());
  return true;
}

bool intOf(DlAtom found, i32& out) {
  if (found.type() != DL_INTEGER) {
    return false;
  }
  out = found.intValue();
  return true;
}

bool uintOf(DlAtom found, u32& out) {
  if (found.type() != DL_INTEGER) {
    return false;
  }
  // The cast keeps the bit pattern: a stored -1 comes out as 4294967295, with no range check.
  out = static_cast<u32>(found.intValue());
  return true;
}

bool floatOf(DlAtom found, float& out) {
  if (found.type() == DL_FLOAT) {
    out = found.floatValue();
    return true;
  }
  if (found.type() == DL_INTEGER) {
    // Integers beyond 2^24 may be rounded here: 16777217 becomes 16777216.
    out = static_cast<float>(found.intValue());
    return true;
  }
  return false;
}

bool boolOf(DlAtom found, bool& out) {
  if (found.type() != DL_BOOLEAN) {
    return false;
  }
  out = found.boolValue();
  return true;
}

// Calls append with each string the list rules take from atom; false when atom is
// neither a string nor an array.
template <typename Append>
bool eachString(DlAtom atom, Append append) {
  if (atom.type() == DL_STRING) {
    append(atom.symbolValue());
    return true;
  }
  const DlArray* array = atom.array();
  if (array == nullptr) {
    return false;
  }
  // The walk is one level deep: for ["a", 3, ["b"], "c"] it appends "a" and "c" and does not enter
  // the inner array.
  for (u32 i = 0; i < array->length(); ++i) {
    DlAtom element = array->get(i);
    if (element.type() == DL_STRING) {
      append(element.symbolValue());
    }
  }
  return true;
}

// The container keeps the only reference to value.
bool setOwned(DlAtom root, const char* key, DlOwnedAtom value) { return dlSet(root, key, value.atom()); }

}  // namespace

DlAtom dlFind(DlAtom root, const char* key) {
  DlIdentifierScanner scanner(key);
  DlAtom current = scanner.isGlobal() ? *dlCurrentRoot : root;
  QoSymbol name;
  u32 index = QO_NONE;
  while (scanner.next(name, index)) {
    // Once the walk has found nothing, the rest of the key is still read, so that a
    // key the scanner cannot read goes to the full reader as every other one does.
    if (!current.isNull()) {
      // The path borrows the two locals for one component, so "a.b[3]" takes three finds, each
      // starting from the atom the previous one gave.
      current = current.find(DlPath{&name, &index, 1}, true);
    }
  }
  // The whole key was read, so current is the answer, NULL included. An empty key never enters the
  // loop and gives root itself.
  if (scanner.atEnd()) {
    return current;
  }
  // This starts over from root, not from current, because the identifier holds the key from its
  // first component; DlAtom::find switches to the current root if it is global.
  return root.find(DlIdentifier(key), true);
}

bool dlGetSymbol(DlAtom root, const char* key, QoSymbol& out) { return symbolOf(dlFind(root, key), out); }
bool dlGetSymbol(DlAtom root, const DlIdentifier& key, QoSymbol& out) {
  return symbolOf(root.find(key, true), out);
}

bool dlGetString(DlAtom root, const char* key, QoStream& out) { return stringOf(dlFind(root, key), out); }
bool dlGetString(DlAtom root, const DlIdentifier& key, QoStream& out) {
  return stringOf(root.find(key, true), out);
}

bool dlGetInt(DlAtom root, const char* key, i32& out) { return intOf(dlFind(root, key), out); }
bool dlGetInt(DlAtom root, const DlIdentifier& key, i32& out) { return intOf(root.find(key, true), out); }

bool dlGetUInt(DlAtom root, const char* key, u32& out) { return uintOf(dlFind(root, key), out); }
bool dlGetUInt(DlAtom root, const DlIdentifier& key, u32& out) { return uintOf(root.find(key, true), out); }

bool dlGetFloat(DlAtom root, const char* key, float& out) { return floatOf(dlFind(root, key), out); }
bool dlGetFloat(DlAtom root, const DlIdentifier& key, float& out) { return floatOf(root.find(key, true), out); }

bool dlGetBool(DlAtom root, const char* key, bool& out) { return boolOf(dlFind(root, key), out); }
bool dlGetBool(DlAtom root, const DlIdentifier& key, bool& out) { return boolOf(root.find(key, true), out); }

bool dlGetStringList(DlAtom root, const char* key, QoVector<const char*>& out) {
  return dlAtomStringList(dlFind(root, key), out);
}
bool dlGetStringList(DlAtom root, const DlIdentifier& key, QoVector<const char*>& out) {
  return dlAtomStringList(root.find(key, true), out);
}

bool dlGetSymbolList(DlAtom root, const char* key, QoVector<QoSymbol>& out) {
  return dlAtomSymbolList(dlFind(root, key), out);
}
bool dlGetSymbolList(DlAtom root, const DlIdentifier& key, QoVector<QoSymbol>& out) {
  return dlAtomSymbolList(root.find(key, true), out);
}

bool dlGetRegexList(DlAtom root, const char* key, QoOwnedVector<QoRegex>& out) {
  return dlAtomRegexList(dlFind(root, key), out);
}
bool dlGetRegexList(DlAtom root, const DlIdentifier& key, QoOwnedVector<QoRegex>& out) {
  return dlAtomRegexList(root.find(key, true), out);
}

bool dlAtomStringList(DlAtom atom, QoVector<const char*>& out) {
  return eachString(atom, [&out](QoSymbol text) { out.push_back(text.text()); });
}

bool dlAtomSymbolList(DlAtom atom, QoVector<QoSymbol>& out) {
  return eachString(atom, [&out](QoSymbol text) { out.push_back(text); });
}

bool dlAtomRegexList(DlAtom atom, QoOwnedVector<QoRegex>& out) {
  return eachString(atom, [&out](QoSymbol text) { out.push_back(std::make_unique<QoRegex>(text.text())); });
}

bool dlSet(DlAtom root, const char* key, DlAtom value) { return root.set(DlIdentifier(key), value, true); }
bool dlSetInt(DlAtom root, const char* key, i32 value) { return setOwned(root, key, DlOwnedAtom(value)); }
bool dlSetFloat(DlAtom root, const char* key, float value) { return setOwned(root, key, DlOwnedAtom(value)); }
bool dlSetBool(DlAtom root, const char* key, bool value) { return setOwned(root, key, DlOwnedAtom(value)); }
bool dlSetSymbol(DlAtom root, const char* key, QoSymbol value) { return setOwned(root, key, DlOwnedAtom(value)); }
bool dlSetString(DlAtom root, const char* key, const char* value) { return setOwned(root, key, DlOwnedAtom(value)); }
