// The DL text writer: DlAtom::write turns a tree back into DL text that the parser reads
// again into the same tree, when the text is parsed into a root at the level of the
// written atom. The user data file, the server list of the network sync and the
// handlers' "config" blocks are written this way.
//
//   QoCbuf text;
//   root.write(text);   // "\na = 1;\n\nb =\n{\n   c = \"x\";\n};\nd = [ 1, 2 ];"
//
// An aggregate is written as one statement per member in slot order, nested aggregates
// in braces one indentation level in, arrays as literals ("[ 1, 2 ]", over several lines
// when an element is a container) or, when they have holes, as one statement per
// element ("d[0] = 1;", "d[2] = 3;"); an array that ends in a hole (or holds nothing
// but holes) is a literal with null in its holes ("d = [ 1, null ];"), since element
// statements would leave its last holes out. A NULL member is written "k = null;".
// Floats use the stream's float format (two decimals by default), infinities and NaN
// float arithmetic that makes them again ("(1e38 * 10.0)"), integers the stream's base,
// strings are quoted with backslash escapes (qou_escape.h).
//
// An atom held in several places is written in full at the first and as a reference to
// that place afterwards ("b = a;", or ".a.b" inside braces, where the parser looks only
// at the scope being defined and the root); in a literal, only containers are written
// as references. A place the parser could not reach yet at the point of the reference
// (inside a brace or literal still open) gets a full copy instead. A mimic becomes a
// "mimic .place;" line when it was written earlier in the same call and the root holds
// that place already; one that lives outside the written tree is left out.
//
// write returns false, after one error line on qoErr, when the text would not read back
// to the same tree: a shared container had to be copied, or a mimic of a place in the
// tree could not be named where it stands (the text is still written, without it).
//
// The writer ends on any tree: a container met again inside itself (a cycle) and a
// container nested more than kDlWriteMaxDepth deep are written as null, and the whole
// text stops after a budget, so that shared sub-trees written in full cannot make it
// grow without bound (the brackets still open are closed). Each value costs one plus
// its nesting depth, which is what its indentation costs; the budget is
// kDlWriteMinBudget plus kDlWriteBudgetPerAtom for every live atom, about 12 MiB of
// text for a small database. Each cut writes one error line to qoErr and makes the
// write return false, too.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_types.h"

class QoStream;

inline constexpr u32 kDlWriteMaxDepth = 512;
inline constexpr u32 kDlWriteMinBudget = 1u << 22;
inline constexpr u32 kDlWriteBudgetPerAtom = 16;

// The statements of array under name (as a member of that name would be written).
bool dlWriteArrayStatements(QoStream& stream, DlAtom array, const char* name);
// array as a literal; its holes are written as null.
bool dlWriteArrayLiteral(QoStream& stream, DlAtom array);
// The members of aggregate as statements: DlAtom::write of an aggregate.
bool dlWriteMembers(QoStream& stream, DlAtom aggregate);
