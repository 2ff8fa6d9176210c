// The one-instance rule: another running process with the program's executable name
// stands in the way of start-up, unless the option -k ends it first.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

// Appends the image name and id of every running process that this process may inspect.
// A process that cannot be opened is skipped silently; one whose priority query fails
// after "GetPriorityClass failed". False, after a line on qoErr, when the processes
// cannot be listed at all.
bool listProcesses(QoVector<QoSymbol>& names, QoVector<u32>& ids);

// True when another process bears the base name of programPath and start-up must end.
// With kill, every such process is ended (SIGKILL, "Killed duplicate process: <name>,
// id: <id>") and the answer is true only when one could not be opened or ended. A
// failed listing finds no duplicate.
bool killDuplicateProcesses(const char* programPath, bool kill);
