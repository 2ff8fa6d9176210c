// QoStackWalker: symbolic stack traces of the calling thread, one text line per frame.
//
// Frames come from the unwinder (backtrace); each program counter is named through the
// dynamic symbol table (dladdr: the module and the exported function) and demangled.
// The executable is linked with its symbols exported, so its own functions have names;
// functions with internal linkage show as "(function-name not available)". No file and
// line are known, so every line takes the module form:
//
//   "  0x55d0c3a4b2f1\t(quillet):\t(filename not available):\tvexoMain(int, char**)\n"
//
// A walk starts at a chosen frame, so the reporting code's own frames (the walker, the
// trace writer, a signal handler and the kernel's signal trampoline) are left out.
//
// Nothing here allocates except the demangler (through malloc); nothing is loaded at
// walk time, since the unwinder is loaded once beforehand (qoInstallSignalHandlers).
//
// The symbol search path of a symbol-server debugger is kept as a pure text builder
// (qoBuildSymbolSearchPath); this platform names frames without it.
#pragma once

#include "libs/runtime/qo_types.h"

// One frame line is at most this many characters.
inline constexpr u32 kQoFrameLineMax = 1024;
inline constexpr u32 kQoFrameNameSize = 1024;

struct QoStackFrame {
  u64 address;                                // the frame's program counter
  char functionName[kQoFrameNameSize];        // the raw (mangled) name
  char undecoratedName[kQoFrameNameSize];     // the name alone, when known
  char undecoratedFullName[kQoFrameNameSize]; // the demangled name with its parameters
  u32 lineNumber;
  char fileName[kQoFrameNameSize];
  char moduleName[kQoFrameNameSize];          // the module's file name without directories
  const char* symbolType;                     // qoSymbolTypeText; null when unknown
  u64 moduleBase;                             // the module's load address
  char loadedImageName[kQoFrameNameSize];     // the module's path
};

// The text of a symbol type code 0..8 ("-nosymbols-", "COFF", "CV", "PDB", "-exported-",
// "-deferred-", "SYM", "DIA", "Virtual"); null for any other code.
const char* qoSymbolTypeText(u32 code);

// Fills frame for the program counter pc: every text empty and line 0, then whatever
// the dynamic symbol table knows. exact tells whether pc is the address of an
// instruction (a faulting one) or a return address, which is looked up one byte earlier
// so that a call at the very end of a function is named after that function.
void qoDescribeStackFrame(const void* pc, bool exact, QoStackFrame& frame);

// Writes frame's line into line (room for kQoFrameLineMax characters and a NUL) and
// returns its length, cut to kQoFrameLineMax. The function is the demangled full name,
// else the name alone, else the raw name, else "(function-name not available)". With a
// file name: "  %-60s\t(%d):\t%s\n" (file, line, function); without:
// "  %p\t(%s):\t%s:\t%s\n" (address, module or "(module-name not available)",
// "(filename not available)", function).
u32 qoFormatStackFrame(const QoStackFrame& frame, char* line);

// Receives one NUL-terminated frame line of length characters.
using QoFrameLineFn = void (*)(const char* line, u32 length, void* context);

class QoStackWalker {
 public:
  // Frames beyond this depth are not shown (an overflowed stack holds many thousands).
  static constexpr u32 kMaxFrames = 128;

  // Walks the calling thread's stack and hands each frame's line to output, starting at
  // the frame whose program counter is start: a faulting instruction's address
  // (startIsFault) or a return address into the first caller to show. When start is
  // null or not on the stack, every frame is shown.
  void showCallstack(const void* start, bool startIsFault, QoFrameLineFn output, void* context);
};

// The inputs of the symbol search path; a null text is unset.
struct QoSymbolPathSources {
  const char* currentDirectory;
  const char* executablePath;
  const char* symbolPath;           // "_NT_SYMBOL_PATH"
  const char* alternateSymbolPath;  // "_NT_ALTERNATE_SYMBOL_PATH"
  const char* systemRoot;           // "SYSTEMROOT"
  const char* systemDrive;          // "SYSTEMDRIVE"; "c:" when unset
  const char* symbolServer;         // the public symbol store's address
};

inline constexpr u32 kQoSymbolSearchPathSize = 4096;

// The public symbol store named in the search path (a setting; no request is ever made).
extern const char* qoSymbolServerAddress;

// Builds the search path into path (kQoSymbolSearchPathSize bytes, cut to fit):
// ".;", then each of these followed by ";": the current directory, the executable's
// directory (its path cut at the last "\\", "/" or ":", left out when empty), the two
// symbol-path variables, the system root and the system root followed by "\\system32";
// last "SRV*" drive "\\websymbols*" server ";". Returns the length.
u32 qoBuildSymbolSearchPath(const QoSymbolPathSources& sources, char* path);

// The sources of this process: its working directory and executable (read into the
// caller's buffers of kQoSymbolSearchPathSize bytes each), the environment variables
// and qoSymbolServerAddress.
QoSymbolPathSources qoProcessSymbolPathSources(char* currentDirectory, char* executablePath);
