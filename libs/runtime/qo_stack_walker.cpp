/*
 * Two independent jobs share these helpers: printing the calling thread's stack and joining a
 * debugger's symbol search path. For a trace, showCallstack gathers program counters into a fixed
 * array, and each one is described into a reused QoStackFrame, formatted into a reused line buffer
 * and handed to the caller's function. For the path, qoProcessSymbolPathSources collects the
 * inputs and qoBuildSymbolSearchPath concatenates them. Both jobs work in fixed-size buffers and
 * cut text that does not fit.
 */
#include "libs/runtime/qo_stack_walker.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The position in this table is the type code, so the order must stay as it is.
constexpr const char* kSymbolTypes[] = {"-nosymbols-", "COFF", "CV",  "PDB",    "-exported-",
                                        "-deferred-",  "SYM",  "DIA", "Virtual"};
// These two codes index kSymbolTypes: 0 gives "-nosymbols-" and 4 gives "-exported-".
constexpr u32 kNoSymbols = 0;
constexpr u32 kExported = 4;

// The demangler keeps tables on the stack in proportion to the name's length; longer
// names stay raw, so a report on the signal stack cannot overflow it.
constexpr size_t kMaxDemangledInput = 2048;

// Copies text into a field of kQoFrameNameSize bytes, cut to fit.
void copyField(char* field, const char* text) {
  std::snprintf(field, kQoFrameNameSize, "%s", text);
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void demangleInto(char* field, const char* mangled) {
  // Leaving the field empty makes functionOf fall through to the raw name.
  if (std::strlen(mangled) > kMaxDemangledInput) {
    return;
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    copyField(field, demangled);
  }
  // The demangler returns a malloc'ed text, or null on failure, which free accepts.
  std::free(demangled);
}

const char* functionOf(const QoStackFrame& frame) {
  // Ordered from the most readable name to the least; an empty text means that form is unknown.
  for (const char* name : {frame.undecoratedFullName, frame.undecoratedName, frame.functionName}) {
    if (name[0] != '\0') {
      return name;
    }
  }
  return "(function-name not available)";
}

// Appends text at path[at] (the path holds kQoSymbolSearchPathSize bytes), cut to fit,
// and advances at.
void append(char* path, u32& at, const char* text) {
  // One byte is kept back for the NUL, so at stops at kQoSymbolSearchPathSize - 1 and later
  // appends add nothing.
  for (; *text != '\0' && at + 1 < kQoSymbolSearchPathSize; ++text) {
    path[at++] = *text;
  }
  path[at] = '\0';
}

void appendEntry(char* path, u32& at, const char* text) {
  append(path, at, text);
  append(path, at, ";");
}

// The executable's directory: its path cut at the last "\\", "/" or ":".
void appendExecutableDirectory(char* path, u32& at, const char* executablePath) {
  // The cut writes a NUL into the text, so it is done on a copy.
  char directory[kQoSymbolSearchPathSize];
  std::snprintf(directory, sizeof(directory), "%s", executablePath);
  char* cut = nullptr;
  for (char* p = directory; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') {
      cut = p;
    }
  }
  // "/opt/bin/app" becomes "/opt/bin"; "/app" becomes empty and adds no entry; a path with no
  // separator is kept whole.
  if (cut != nullptr) {
    *cut = '\0';
  }
  if (directory[0] != '\0') {
    appendEntry(path, at, directory);
  }
}

}  // namespace

const char* qoSymbolServerAddress = "https://msdl.microsoft.com/download/symbols";

const char* qoSymbolTypeText(u32 code) {
  return code < sizeof(kSymbolTypes) / sizeof(kSymbolTypes[0]) ? kSymbolTypes[code] : nullptr;
}

void qoDescribeStackFrame(const void* pc, bool exact, QoStackFrame& frame) {
  // showCallstack passes the same frame again for the next address, so stale names must be wiped
  // before the early returns below.
  std::memset(&frame, 0, sizeof(frame));
  frame.address = reinterpret_cast<uintptr_t>(pc);
  frame.symbolType = qoSymbolTypeText(kNoSymbols);
  if (pc == nullptr) {
    return;
  }
  // A return address points after the call, which may already be the first byte of the next
  // function; one byte back still lies inside the call.
  const char* lookup = static_cast<const char*>(pc) - (exact ? 0 : 1);
  Dl_info info;
  if (dladdr(lookup, &info) == 0) {
    return;
  }
  if (info.dli_fname != nullptr) {
    copyField(frame.loadedImageName, info.dli_fname);
    copyField(frame.moduleName, baseName(info.dli_fname));
  }
  frame.moduleBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
  // dladdr can find the module without finding a symbol; the frame then keeps its module name and
  // the "-nosymbols-" type.
  if (info.dli_sname != nullptr) {
    frame.symbolType = qoSymbolTypeText(kExported);
    copyField(frame.functionName, info.dli_sname);
    demangleInto(frame.undecoratedFullName, info.dli_sname);
  }
}

u32 qoFormatStackFrame(const QoStackFrame& frame, char* line) {
  const u32 size = kQoFrameLineMax + 1;
  int length;
  if (frame.fileName[0] != '\0') {
    length = std::snprintf(line, size, "  %-60s\t(%d):\t%s\n", frame.fileName,
                           static_cast<int>(frame.lineNumber), functionOf(frame));
  } else {
    const char* module = frame.moduleName[0] != '\0' ? frame.moduleName : "(module-name not available)";
    length = std::snprintf(line, size, "  %p\t(%s):\t%s:\t%s\n", reinterpret_cast<void*>(frame.address),
                           module, "(filename not available)", functionOf(frame));
  }
  if (length < 0) {
    line[0] = '\0';
    return 0;
  }
  // snprintf returns the length the uncut text would have had, so a 1500-character result is
  // reported as the 1024 characters actually stored.
  return static_cast<u32>(length) < kQoFrameLineMax ? static_cast<u32>(length) : kQoFrameLineMax;
}

void QoStackWalker::showCallstack(const void* start, bool startIsFault, QoFrameLineFn output,
                                  void* context) {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  int first = 0;
  bool found = false;
  // The search stops at the first match, so with recursion the innermost frame holding start is
  // chosen. Without a match first stays 0 and the whole stack is shown.
  for (int i = 0; start != nullptr && i < count && !found; ++i) {
    found = frames[i] == start;
    first = found ? i : 0;
  }
  QoStackFrame frame;
  // The buffer is overwritten for the next frame, so output must use or copy the line before it
  // returns.
  char line[kQoFrameLineMax + 1];
  for (int i = first; i < count; ++i) {
    // Only the starting frame can hold a faulting instruction; the callers after it hold return
    // addresses and need the one-byte step back.
    qoDescribeStackFrame(frames[i], found && startIsFault && i == first, frame);
    u32 length = qoFormatStackFrame(frame, line);
    output(line, length, context);
  }
}

u32 qoBuildSymbolSearchPath(const QoSymbolPathSources& sources, char* path) {
  u32 at = 0;
  path[0] = '\0';
  append(path, at, ".;");
  if (sources.currentDirectory != nullptr) {
    appendEntry(path, at, sources.currentDirectory);
  }
  if (sources.executablePath != nullptr) {
    appendExecutableDirectory(path, at, sources.executablePath);
  }
  for (const char* variable : {sources.symbolPath, sources.alternateSymbolPath}) {
    if (variable != nullptr) {
      appendEntry(path, at, variable);
    }
  }
  if (sources.systemRoot != nullptr) {
    appendEntry(path, at, sources.systemRoot);
    // The root is appended without a separator so that the suffix joins it: "C:\Windows" yields
    // "C:\Windows;C:\Windows\system32;".
    append(path, at, sources.systemRoot);
    appendEntry(path, at, "\\system32");
  }
  append(path, at, "SRV*");
  append(path, at, sources.systemDrive != nullptr ? sources.systemDrive : "c:");
  append(path, at, "\\websymbols*");
  append(path, at, sources.symbolServer != nullptr ? sources.symbolServer : "");
  append(path, at, ";");
  return at;
}

QoSymbolPathSources qoProcessSymbolPathSources(char* currentDirectory, char* executablePath) {
  // Starts with null texts, so a source that cannot be read is skipped by the builder.
  QoSymbolPathSources sources{};
  if (getcwd(currentDirectory, kQoSymbolSearchPathSize) != nullptr) {
    sources.currentDirectory = currentDirectory;
  }
  // readlink does not terminate its result, so one byte is reserved for the NUL written below.
  ssize_t length = readlink("/proc/self/exe", executablePath, kQoSymbolSearchPathSize - 1);
  if (length > 0) {
    executablePath[length] = '\0';
    sources.executablePath = executablePath;
  }
  // These texts belong to the environment and are not copied; build the path before the
  // environment is changed.
  sources.symbolPath = std::getenv("_NT_SYMBOL_PATH");
  sources.alternateSymbolPath = std::getenv("_NT_ALTERNATE_SYMBOL_PATH");
  sources.systemRoot = std::getenv("SYSTEMROOT");
  sources.systemDrive = std::getenv("SYSTEMDRIVE");
  sources.symbolServer = qoSymbolServerAddress;
  return sources;
}
