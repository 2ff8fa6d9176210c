#include "server/wbs_process_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "libs/platform/qop_clock.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_descriptor.h"
#include "libs/platform/qop_full_io.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qou_escape.h"

namespace {

// The most of the child's outputs that a failure line shows: the rest would only fill
// the log.
constexpr u32 kMaxShownOutput = 4096;
// How long one poll waits at most, so that a close request is seen while a child runs.
constexpr int kPollStepMs = 100;
// Reads of one pipe before the poll loop looks at the other descriptors and the clock.
constexpr u32 kReadsPerDrain = 16;
// Bytes written to the child's input per call.
constexpr u32 kWriteChunk = 64u << 10;
// Nice steps below the server's own priority.
constexpr int kPriorityDrop = 5;

// The header fields that classifyExecutable reads, at their offsets in the file.
constexpr u64 kMinDosSize = 64;
constexpr u16 kMzSignature = 0x5A4D;
constexpr u32 kLastPageBytesOffset = 2;
constexpr u32 kPagesOffset = 4;
constexpr u32 kPageSize = 512;
constexpr u32 kNewHeaderOffset = 60;
constexpr u16 kLeSignature = 0x454C;
constexpr u16 kNeSignature = 0x454E;
constexpr u32 kPeSignature = 0x4550;
// NE: the module flags word; bit 15 marks a library module.
constexpr u32 kNeFlagsOffset = 12;
constexpr u16 kNeLibraryFlag = 0x8000;
// PE: the characteristics word after the signature, machine, section count, time
// stamp, symbol table and symbol count; bit 13 marks a DLL.
constexpr u32 kPeCharacteristicsOffset = 22;
constexpr u16 kPeDllFlag = 0x2000;

u16 readU16(const u8* data, u64 at) { return static_cast<u16>(data[at] | data[at + 1] << 8); }

u32 readU32(const u8* data, u64 at) {
  return static_cast<u32>(readU16(data, at)) | static_cast<u32>(readU16(data, at + 2)) << 16;
}

// The two ends of one pipe, both close-on-exec: the child gets its end through the
// spawn's dup2, which clears the flag on the copy only.
struct Pipe {
  QopDescriptor read;
  QopDescriptor write;
};

void writeQuotedEscaped(QoStream& out, const char* text) {
  QoCbuf escaped;
  out << "\"" << qouEscape(escaped, text != nullptr ? text : "", false) << "\"";
}

void writeQuotedCommandLine(QoStream& out, const WbsChildCommand& command) {
  QoCbuf line;
  writeCommandLine(line, command);
  writeQuotedEscaped(out, line.buffer());
}

// At most kMaxShownOutput bytes of output, escaped, and a note of how much was left out.
void writeShownOutput(QoStream& out, const QoCbuf& output) {
  u32 shown = output.cursor() < kMaxShownOutput ? output.cursor() : kMaxShownOutput;
  QoCbuf head(output.buffer(), shown);
  QoCbuf escaped;
  out << qouEscape(escaped, head.buffer(), false);
  if (shown < output.cursor()) {
    out << "... (" << output.cursor() - shown << " more bytes)";
  }
}

bool makePipe(Pipe& pipe, const char* role, const WbsChildCommand& command) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    char text[256];
    spawnErrorText(errno, text, sizeof text);
    QoStreamLockScope lock(qoErr);
    qoErr << "Error creating pipe: " << text << "\n";
    qoErr << "Error making " << role << " pipe for CGI child process ";
    writeQuotedCommandLine(qoErr, command);
    qoErr << ": " << text << "\n";
    return false;
  }
  *pipe.read.out() = ends[0];
  *pipe.write.out() = ends[1];
  return true;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Sets the nice value of who (a process, or on Linux a thread) kPriorityDrop steps below
// the calling thread's own.
void lowerPriority(id_t who) {
  errno = 0;
  int own = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) {
    int lowered = own + kPriorityDrop > 19 ? 19 : own + kPriorityDrop;
    setpriority(PRIO_PROCESS, who, lowered);
  }
}

const char* classifyText(u32 kind) {
  switch (kind) {
    case WBS_EXECUTABLE_NOT_EXECUTABLE:
      return "This file does not appear to be an executable.";
    case WBS_EXECUTABLE_PE_LIBRARY:
    case WBS_EXECUTABLE_NE_LIBRARY:
      return "This file appears to be a .dll";
    case WBS_EXECUTABLE_LE_DRIVER:
      return "This file appears to be a device driver. (.vxd)";
    default:
      return "";
  }
}

// The failure lines by the error that stopped the start: a missing directory (the
// caller passes ENOTDIR for it), a missing program, arguments the system refused, and
// everything else with what the file's headers say it is.
void writeStartFailure(int code, const WbsChildCommand& command) {
  bool known = code == ENOTDIR || code == ENOENT || code == E2BIG || code == EINVAL;
  u32 kind = code == ENOENT || code == ENOTDIR ? WBS_EXECUTABLE_UNREADABLE
                                               : classifyExecutable(command.program, command.directory);
  char text[256];
  QoStreamLockScope lock(qoErr);
  if (!known) {
    qoErr << "Error " << spawnErrorText(code, text, sizeof text) << " creating new process: ";
    writeQuotedCommandLine(qoErr, command);
    qoErr << " " << classifyText(kind) << "\n";
    return;
  }
  qoErr << "Error executing command ";
  writeQuotedCommandLine(qoErr, command);
  if (code == ENOTDIR) {
    qoErr << ". Directory ";
    writeQuotedEscaped(qoErr, command.directory);
    qoErr << " not found.\n";
  } else if (code == ENOENT) {
    qoErr << " not found.\n";
  } else if (kind == WBS_EXECUTABLE_DOS) {
    qoErr << ". 16-bit DOS applications may not use command lines longer than 128 bytes. "
             "Other restrictions apply.\n";
  } else {
    qoErr << ".\nInvalid parameter.\n";
  }
}

bool isDirectory(const char* path) {
  struct stat status {};
  return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The spawn's settings: default actions for every signal, none blocked, a group of its
// own. Destroyed with the object.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&mAttributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&mAttributes, &all);
    posix_spawnattr_setsigmask(&mAttributes, &none);
    posix_spawnattr_setpgroup(&mAttributes, 0);
    posix_spawnattr_setflags(&mAttributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&mAttributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &mAttributes; }

 private:
  posix_spawnattr_t mAttributes;
};

// The child's descriptors: the three standard streams, its directory, and nothing else
// open. A descriptor without close-on-exec (a library's socket pair) must not leak into
// the script, so every descriptor from 3 up is closed.
class SpawnFileActions {
 public:
  SpawnFileActions(int stdinFd, int stdoutFd, int stderrFd, const char* directory) {
    posix_spawn_file_actions_init(&mActions);
    posix_spawn_file_actions_adddup2(&mActions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&mActions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&mActions, stderrFd, 2);
    posix_spawn_file_actions_addchdir_np(&mActions, directory);
    posix_spawn_file_actions_addclosefrom_np(&mActions, 3);
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&mActions); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &mActions; }

 private:
  posix_spawn_file_actions_t mActions;
};

// The exit code of a finished child: its own, or 128 + the signal that ended it.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

// The child's whole process group is ended and the child reaped.
int endChild(pid_t child) {
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return exitCodeOf(status);
}

// Reaps the child once its outputs are closed, before the deadline; false when it is
// still running then (or a close request came).
bool reapBefore(pid_t child, u64 deadline, int& exitCode, bool& failed) {
  int sleepMs = 1;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      exitCode = exitCodeOf(status);
      return true;
    }
    if (done < 0 && errno != EINTR) {
      QoStreamLockScope lock(qoErr);
      qoErr << "Waiting for process to exit. Got a bad handle " << static_cast<i32>(child) << "\n";
      failed = true;
      return true;
    }
    if (qopMonotonicMilliseconds() >= deadline || qopCloseRequested()) {
      return false;
    }
    poll(nullptr, 0, sleepMs);
    sleepMs = sleepMs < kPollStepMs ? sleepMs * 2 : kPollStepMs;
  }
}

// Reads what fd has now into into (bounded by keep bytes; more is dropped when
// dropExcess, else counted as over). False once the pipe has ended.
bool drain(int fd, QoCbuf& into, u32 keep, bool dropExcess, bool& over) {
  char chunk[16384];
  // A child that writes as fast as it is read would keep one drain going for ever: after
  // so many chunks the loop goes back to poll, which also looks at the clock.
  for (u32 reads = 0; reads < kReadsPerDrain; ++reads) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) {
      return false;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN) {
        return true;
      }
      char text[256];
      QoStreamLockScope lock(qoErr);
      qoErr << "Pipe read failed unexpectedly: " << spawnErrorText(errno, text, sizeof text) << "\n";
      return false;
    }
    u64 room = into.cursor() < keep ? keep - into.cursor() : 0;
    u32 take = static_cast<u64>(got) < room ? static_cast<u32>(got) : static_cast<u32>(room);
    into.write(chunk, take);
    if (take < static_cast<u32>(got) && !dropExcess) {
      over = true;
      return true;
    }
  }
  return true;
}

// The body's transfer to the child's input.
struct BodyWriter {
  const char* body;
  u32 length;
  u32 written = 0;

  // Writes what the pipe takes now; false once the input is done (all written, or the
  // child stopped reading).
  bool step(int fd) {
    while (written < length) {
      u32 chunk = length - written < kWriteChunk ? length - written : kWriteChunk;
      ssize_t put = write(fd, body + written, chunk);
      if (put > 0) {
        written += static_cast<u32>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put < 0 && errno == EAGAIN) {
        return true;
      }
      reportStop();
      return false;
    }
    return false;
  }

  // A child that ends or closes its input before taking the whole body: its answer still
  // counts, so the run goes on.
  void reportStop() const {
    QoStreamLockScope lock(qoErr);
    if (written == 0) {
      qoErr << "Error writing to input file stream\n";
      return;
    }
    qoErr << "Warning: Only passed " << written << " of " << length << " bytes to CGI child process input.\n";
  }
};

// The parent's three ends while the child runs.
struct ChildStreams {
  QopDescriptor input;
  QopDescriptor output;
  QopDescriptor error;
};

enum class Transfer { DONE, TIMED_OUT, OUTPUT_TOO_LARGE, STOPPED };

// One poll loop over the child's input and both its outputs, until both outputs end.
Transfer transfer(ChildStreams& streams, BodyWriter& writer, const WbsChildLimits& limits, u64 deadline,
                  QoCbuf& output, QoCbuf& errorOutput) {
  if (streams.input.isOpen() && !writer.step(streams.input.fd())) {
    streams.input.reset();
  }
  while (streams.output.isOpen() || streams.error.isOpen()) {
    u64 now = qopMonotonicMilliseconds();
    if (now >= deadline) {
      return Transfer::TIMED_OUT;
    }
    if (qopCloseRequested()) {
      return Transfer::STOPPED;
    }
    pollfd fds[3] = {{streams.output.fd(), POLLIN, 0},
                     {streams.error.fd(), POLLIN, 0},
                     {streams.input.fd(), POLLOUT, 0}};
    u64 left = deadline - now;
    int waitMs = left < static_cast<u64>(kPollStepMs) ? static_cast<int>(left) : kPollStepMs;
    if (poll(fds, 3, waitMs) < 0 && errno != EINTR) {
      char text[256];
      QoStreamLockScope lock(qoErr);
      qoErr << "Waiting for the CGI child's pipes failed: " << spawnErrorText(errno, text, sizeof text)
            << "\n";
      return Transfer::STOPPED;
    }
    bool over = false;
    if (fds[0].revents != 0 && !drain(streams.output.fd(), output, limits.maxOutput, false, over)) {
      streams.output.reset();
    }
    if (over) {
      return Transfer::OUTPUT_TOO_LARGE;
    }
    if (fds[1].revents != 0 &&
        !drain(streams.error.fd(), errorOutput, WbsChildLimits::kMaxErrorOutput, true, over)) {
      streams.error.reset();
    }
    if (fds[2].revents != 0 && !writer.step(streams.input.fd())) {
      streams.input.reset();
    }
  }
  return Transfer::DONE;
}

void reportExitError(const WbsChildCommand& command, int exitCode, const QoCbuf& errorOutput,
                     const QoCbuf& output) {
  QoStreamLockScope lock(qoErr);
  qoErr << "CGI command ";
  writeQuotedCommandLine(qoErr, command);
  qoErr << " returned error " << exitCode << "\n";
  qoErr << "And error: ";
  writeShownOutput(qoErr, errorOutput);
  qoErr << "\nAnd output: ";
  writeShownOutput(qoErr, output);
  qoErr << "\n";
}

void reportEnded(const WbsChildCommand& command, const char* why) {
  QoStreamLockScope lock(qoErr);
  qoErr << "CGI command ";
  writeQuotedCommandLine(qoErr, command);
  qoErr << " ended: " << why << "\n";
}

// The kind from the header fields, each read through readAt(offset, into, count), which
// fails for bytes beyond the file's size.
template <typename ReadAt>
u32 classifyHeaders(u64 size, ReadAt readAt) {
  u8 dos[kMinDosSize];
  if (size < kMinDosSize || !readAt(0, dos, kMinDosSize) || readU16(dos, 0) != kMzSignature) {
    return WBS_EXECUTABLE_NOT_EXECUTABLE;
  }
  u64 imageSize = static_cast<u64>(readU16(dos, kPagesOffset)) * kPageSize;
  u16 lastPageBytes = readU16(dos, kLastPageBytesOffset);
  if (lastPageBytes != 0 && imageSize >= kPageSize) {
    imageSize = imageSize - kPageSize + lastPageBytes;
  }
  if (size < imageSize) {
    return WBS_EXECUTABLE_NOT_EXECUTABLE;
  }
  u64 header = readU32(dos, kNewHeaderOffset);
  u8 fields[kPeCharacteristicsOffset + 2];
  if (!readAt(header, fields, 4)) {
    return WBS_EXECUTABLE_DOS;
  }
  u16 signature = readU16(fields, 0);
  if (signature == kLeSignature) {
    return WBS_EXECUTABLE_LE_DRIVER;
  }
  if (signature == kNeSignature && readAt(header, fields, kNeFlagsOffset + 2)) {
    bool library = (readU16(fields, kNeFlagsOffset) & kNeLibraryFlag) != 0;
    return library ? WBS_EXECUTABLE_NE_LIBRARY : WBS_EXECUTABLE_NE_PROGRAM;
  }
  if (readU32(fields, 0) == kPeSignature && readAt(header, fields, sizeof fields)) {
    bool library = (readU16(fields, kPeCharacteristicsOffset) & kPeDllFlag) != 0;
    return library ? WBS_EXECUTABLE_PE_LIBRARY : WBS_EXECUTABLE_PE_PROGRAM;
  }
  return WBS_EXECUTABLE_DOS;
}

}  // namespace

u32 classifyExecutableBytes(const u8* data, u64 size) {
  if (data == nullptr) {
    return WBS_EXECUTABLE_NOT_EXECUTABLE;
  }
  return classifyHeaders(size, [data, size](u64 at, u8* into, u32 count) {
    if (at + count > size) {
      return false;
    }
    std::memcpy(into, data + at, count);
    return true;
  });
}

u32 classifyExecutable(const char* fileName, const char* directory) {
  if (fileName == nullptr) {
    return WBS_EXECUTABLE_UNREADABLE;
  }
  QopDescriptor dir;
  if (directory != nullptr && directory[0] != 0) {
    *dir.out() = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  QopDescriptor file;
  *file.out() = openat(dir.isOpen() ? dir.fd() : AT_FDCWD, fileName, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (!file.isOpen() || fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return WBS_EXECUTABLE_UNREADABLE;
  }
  u8 probe = 0;
  size_t probed = 0;
  if (!qopPreadAll(file.fd(), &probe, 1, 0, probed)) {
    return WBS_EXECUTABLE_UNREADABLE;
  }
  // Only a few header fields decide the kind, so they are read where they lie instead of
  // reading the whole file.
  int fd = file.fd();
  u64 size = static_cast<u64>(status.st_size);
  return classifyHeaders(size, [fd, size](u64 at, u8* into, u32 count) {
    size_t got = 0;
    return at + count <= size && qopPreadAll(fd, into, count, at, got) && got == count;
  });
}

const char* spawnErrorText(int code, char* buffer, u32 size) {
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, size);
  if (text != buffer) {
    std::snprintf(buffer, size, "%s", text);
  }
  return buffer;
}

void writeCommandLine(QoStream& out, const WbsChildCommand& command) {
  for (u32 index = 0; command.argv != nullptr && command.argv[index] != nullptr; ++index) {
    out << (index == 0 ? "" : " ") << command.argv[index];
  }
}

// One spawn and its outcome: the child, or the error code of posix_spawn.
struct LoweredSpawn {
  const WbsChildCommand* command;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attributes;
  pid_t child = -1;
  int code = 0;
};

void spawnChild(LoweredSpawn& spawn) {
  spawn.code = posix_spawn(&spawn.child, spawn.command->program, spawn.actions, spawn.attributes,
                           const_cast<char* const*>(spawn.command->argv),
                           const_cast<char* const*>(spawn.command->environment));
}

// On Linux the nice value belongs to each thread, and a child starts with the one of the
// thread that spawns it. Spawned from a thread of its own that is lowered first, the
// child runs lowered from its first instruction; lowering it after the spawn would leave
// it at the server's priority while it starts, or for the whole of a short run.
void* spawnLowered(void* argument) {
  LoweredSpawn& spawn = *static_cast<LoweredSpawn*>(argument);
  lowerPriority(static_cast<id_t>(gettid()));
  spawnChild(spawn);
  return nullptr;
}

pid_t spawnProcess(int stdinFd, const WbsChildCommand& command, int stdoutFd, int stderrFd) {
  {
    QoStreamLockScope lock(qoErr);
    qoErr << "spawning ";
    writeQuotedEscaped(qoErr, command.program);
    qoErr << " with command line: ";
    writeQuotedCommandLine(qoErr, command);
    qoErr << " and dir: ";
    writeQuotedEscaped(qoErr, command.directory);
    qoErr << "\n";
  }
  // The child changes to its directory before the exec, and both failures come back as
  // the same error: the directory is looked at first, so that the line names the right one.
  if (!isDirectory(command.directory)) {
    writeStartFailure(ENOTDIR, command);
    return -1;
  }
  SpawnAttributes attributes;
  SpawnFileActions actions(stdinFd, stdoutFd, stderrFd, command.directory);
  LoweredSpawn spawn{&command, actions.get(), attributes.get()};
  pthread_t spawner;
  if (pthread_create(&spawner, nullptr, spawnLowered, &spawn) == 0) {
    pthread_join(spawner, nullptr);
  } else {
    // Without a thread of its own the child is lowered once it runs.
    spawnChild(spawn);
    if (spawn.code == 0) {
      lowerPriority(static_cast<id_t>(spawn.child));
    }
  }
  if (spawn.code != 0) {
    writeStartFailure(spawn.code, command);
    return -1;
  }
  return spawn.child;
}

WbsChildOutcome runCgiProcess(const WbsChildCommand& command, const char* body, u32 bodyLength,
                              const WbsChildLimits& limits, QoCbuf& output) {
  // A child that closes its input early must cost a failed write, not the server: as
  // with the sockets, the process ignores SIGPIPE from the first run on.
  static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  output.clear();
  Pipe errorPipe;
  Pipe outputPipe;
  Pipe inputPipe;
  if (!makePipe(errorPipe, "stderr", command) || !makePipe(outputPipe, "stdout", command) ||
      !makePipe(inputPipe, "stdin", command)) {
    return WbsChildOutcome::START_FAILED;
  }
  u64 deadline = qopMonotonicMilliseconds() + limits.timeoutMs;
  pid_t child = spawnProcess(inputPipe.read.fd(), command, outputPipe.write.fd(), errorPipe.write.fd());
  inputPipe.read.reset();
  outputPipe.write.reset();
  errorPipe.write.reset();
  if (child < 0) {
    return WbsChildOutcome::START_FAILED;
  }
  ChildStreams streams;
  std::swap(*streams.input.out(), *inputPipe.write.out());
  std::swap(*streams.output.out(), *outputPipe.read.out());
  std::swap(*streams.error.out(), *errorPipe.read.out());
  setNonBlocking(streams.input.fd());
  setNonBlocking(streams.output.fd());
  setNonBlocking(streams.error.fd());
  if (body == nullptr || bodyLength == 0) {
    streams.input.reset();
  }

  BodyWriter writer{body, bodyLength};
  QoCbuf errorOutput;
  Transfer done = transfer(streams, writer, limits, deadline, output, errorOutput);
  // A child that closed both outputs but still waits for input would otherwise wait
  // until the time limit; one that ended first may not have shown it on its input yet.
  if (streams.input.isOpen() && done == Transfer::DONE && writer.written < writer.length) {
    writer.reportStop();
  }
  streams.input.reset();
  int exitCode = 0;
  bool waitFailed = false;
  if (done == Transfer::DONE && !reapBefore(child, deadline, exitCode, waitFailed)) {
    done = qopCloseRequested() ? Transfer::STOPPED : Transfer::TIMED_OUT;
  }
  if (done != Transfer::DONE) {
    endChild(child);
  }
  switch (done) {
    case Transfer::TIMED_OUT:
      reportEnded(command, "time limit reached");
      return WbsChildOutcome::TIMED_OUT;
    case Transfer::OUTPUT_TOO_LARGE:
      reportEnded(command, "output bound reached");
      return WbsChildOutcome::OUTPUT_TOO_LARGE;
    case Transfer::STOPPED:
      reportEnded(command, "the program is closing");
      return WbsChildOutcome::STOPPED;
    case Transfer::DONE:
      break;
  }
  if (waitFailed) {
    return WbsChildOutcome::EXIT_ERROR;
  }
  if (exitCode != 0) {
    reportExitError(command, exitCode, errorOutput, output);
    return WbsChildOutcome::EXIT_ERROR;
  }
  return WbsChildOutcome::SUCCEEDED;
}
