// The state that the grammar's actions (dl_parser.y) and the evaluator (dl_evaluator.h)
// share with the parse entry points (dl_parse.h). A top-level parse resets all of it; an
// include runs a nested parse on the same state. Only the parser, the evaluator, the
// entry points and their tests use this header.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlIdentifier;

// The aggregates being defined, innermost last; the bottom entry is the root of the
// parse and the top the scope that statements assign into. The entries above the root
// are owned by the grammar's open braces.
extern QoVector<u32> dlScopeStack;
// The aggregate of the local variables of the top-level parse and its includes.
extern DlAtom dlLocals;
// Set while an identifier text is parsed (dl_parse.h, dlParseText).
extern DlIdentifier* dlParseCapture;

// Runs the include statement for name: checks, reads and parses the file in the middle
// of the current text, which then goes on after the statement.
void dlInclude(QoSymbol name);

// The grammar's values held in its value pool right now (dl_value_pool.h): 0 whenever no
// parse runs, or a slot was lost.
u32 dlParseValuesInUse();

// The parser generated from dl_parser.y: 0 when the text was read to its end (errors
// or not), 1 when it stopped at an error it could not recover from, 2 when its stack
// was full.
int dlparse();
