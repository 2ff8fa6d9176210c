// Typed getters and setters: how every subsystem reads its configuration out of a DL
// tree and builds values in one. The caller presets the default; a getter that finds
// nothing of its type leaves it as it was:
//
//   i32 port = 80;                                  // the default
//   dlGetInt(config, "server[0].port", port);       // replaced only by an integer
//   QoCbuf url;
//   dlGetString(dlGlobalRoot, ".server[0].data_url", url);   // always emptied first
//
// The key is an identifier text (dl_identifier.h) read from root, or from the current
// root when it begins with "." (dl_root_stack.h); members are matched exactly. Every
// getter returns true when it stored a value. A missing key, a NULL value and a value
// of another type all give false, silently, and leave the output untouched, except
// dlGetString, which empties its stream on every call. Each getter also takes a
// prebuilt DlIdentifier for callers that look the same key up often or address names
// from outside.
//
// The list getters append and never empty their output. A string appends its value;
// an array appends the value of each element that is a string, in index order, and
// skips holes and elements of other types (true even when nothing was appended). The
// text pointers point into the symbol table and live as long as the process.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoRegex;
class QoStream;

// The atom key names from root, or NULL. Plain keys are resolved as they are read,
// without building an identifier.
DlAtom dlFind(DlAtom root, const char* key);

// DL_STRING: its symbol.
bool dlGetSymbol(DlAtom root, const char* key, QoSymbol& out);
bool dlGetSymbol(DlAtom root, const DlIdentifier& key, QoSymbol& out);
// DL_STRING: empties out, then writes the text into it. out is emptied on false too.
bool dlGetString(DlAtom root, const char* key, QoStream& out);
bool dlGetString(DlAtom root, const DlIdentifier& key, QoStream& out);
// DL_INTEGER.
bool dlGetInt(DlAtom root, const char* key, i32& out);
bool dlGetInt(DlAtom root, const DlIdentifier& key, i32& out);
// DL_INTEGER: its 32 bits.
bool dlGetUInt(DlAtom root, const char* key, u32& out);
bool dlGetUInt(DlAtom root, const DlIdentifier& key, u32& out);
// DL_FLOAT, or DL_INTEGER converted to float.
bool dlGetFloat(DlAtom root, const char* key, float& out);
bool dlGetFloat(DlAtom root, const DlIdentifier& key, float& out);
// DL_BOOLEAN.
bool dlGetBool(DlAtom root, const char* key, bool& out);
bool dlGetBool(DlAtom root, const DlIdentifier& key, bool& out);

// DL_STRING or DL_ARRAY: the list rules above.
bool dlGetStringList(DlAtom root, const char* key, QoVector<const char*>& out);
bool dlGetStringList(DlAtom root, const DlIdentifier& key, QoVector<const char*>& out);
bool dlGetSymbolList(DlAtom root, const char* key, QoVector<QoSymbol>& out);
bool dlGetSymbolList(DlAtom root, const DlIdentifier& key, QoVector<QoSymbol>& out);
// Each string compiled into a new QoRegex, appended whether it compiled or not (check
// isValid).
bool dlGetRegexList(DlAtom root, const char* key, QoOwnedVector<QoRegex>& out);
bool dlGetRegexList(DlAtom root, const DlIdentifier& key, QoOwnedVector<QoRegex>& out);

// The list rules applied to an atom itself.
bool dlAtomStringList(DlAtom atom, QoVector<const char*>& out);
bool dlAtomSymbolList(DlAtom atom, QoVector<QoSymbol>& out);
bool dlAtomRegexList(DlAtom atom, QoOwnedVector<QoRegex>& out);

// Setters: each makes a new atom of the value and stores it at key from root (members
// matched exactly), making the missing containers on the way (DlAtom::set); the
// container holds the only reference. False, storing nothing, when a container on the
// way has another type or the key is empty.
bool dlSet(DlAtom root, const char* key, DlAtom value);  // the caller keeps its own reference
bool dlSetInt(DlAtom root, const char* key, i32 value);
bool dlSetFloat(DlAtom root, const char* key, float value);
bool dlSetBool(DlAtom root, const char* key, bool value);
bool dlSetSymbol(DlAtom root, const char* key, QoSymbol value);
bool dlSetString(DlAtom root, const char* key, const char* value);
