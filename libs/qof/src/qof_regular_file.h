// QofRegularFile: files from outside (the packs on a drive, "userdata.dl") read, written
// and copied only when they are regular files. A symbolic link to /dev/zero would copy
// without end, and a FIFO blocks an open or a read for ever, so a name that is a link, a
// FIFO, a device or a socket is refused before a byte moves: the open follows no link in
// the last component (O_NOFOLLOW), never waits for a FIFO's other end (O_NONBLOCK), and
// fstat must then show a regular file. Reads and copies stop at a bound, so a file that
// keeps growing cannot fill the memory or the disk either.
//
//   QofPath source("/media/stick/a.frk");
//   QofPath target("a.frk.tmp");
//   if (!qofCopyRegularFile(source, target, QofArchive::kMaxMemberSize)) {
//     qoErr << target.errorSubject() << ": " << target.errorText() << "\n";
//   }
//
// Failures are recorded on a path (QofPath::setError) with the failing file's text as
// subject: code 8 ("Not a file") for a link, FIFO, device or socket, code 15 for a
// directory that is read, code 16 with errno for the rest, EFBIG ("File too large") for
// a file past the bound. The file-layer faults of qof_os_fault.h apply as in the path
// operations: QOF_OS_OPEN_READ, QOF_OS_OPEN_WRITE, QOF_OS_WRITE, and QOF_OS_COPY on the
// destination of a copy.
//
// Safe for any thread; a QofRegularFile is used by one thread at a time.
#pragma once

#include "libs/runtime/qo_types.h"

class QoCbuf;
class QofPath;

// One open descriptor of a regular file, closed by the destructor.
class QofRegularFile {
 public:
  QofRegularFile() = default;
  QofRegularFile(const QofRegularFile&) = delete;
  QofRegularFile& operator=(const QofRegularFile&) = delete;
  ~QofRegularFile();

  // Opens the file text for reading when it is a regular file of at most bound bytes.
  // False, the error recorded on report, otherwise.
  bool openForReading(const char* text, u64 bound, QofPath& report);
  // Makes text a new, empty regular file for writing. Whatever stands under the name
  // that is no directory (an old file, a link, a FIFO) is removed first and the file is
  // created exclusively, so nothing is ever written through a link or into a FIFO. Meant
  // for side files that are renamed into place afterwards. False, the error recorded on
  // report, when the name cannot be made such a file.
  bool createForWriting(const char* text, QofPath& report);

  bool isOpen() const { return mFd >= 0; }
  int descriptor() const { return mFd; }
  // The size that fstat gave at the open (0 for a file created for writing).
  u64 size() const { return mSize; }
  // Closes now; false when the close reports a failed write. True when nothing is open.
  bool close();

 private:
  int mFd = -1;
  u64 mSize = 0;
};

// Replaces buffer's bytes by the whole regular file path, at most bound bytes, followed
// by two NULs. False, the error recorded on path, when the file is missing (code 16,
// errno ENOENT), no regular file, larger than bound or cannot be read whole.
bool qofReadRegularFile(QofPath& path, QoCbuf& buffer, u64 bound);

// Writes text as the new regular file path (see QofRegularFile::createForWriting). False,
// the error recorded on path, when it cannot be made or written whole.
bool qofWriteRegularFile(QofPath& path, const QoCbuf& text);

// Copies the regular file source, at most bound bytes, into the new regular file
// destination (see QofRegularFile::createForWriting). False, the error recorded on
// destination with the failing file as subject, when source is no regular file or
// larger than bound, or a read or write fails; destination may then hold part of the
// bytes, and the caller removes it.
bool qofCopyRegularFile(const QofPath& source, QofPath& destination, u64 bound);

// True, with code 8 recorded on path, when path names a symbolic link, a FIFO, a device
// or a socket; false when nothing stands there or a regular file or a directory does.
bool qofIsSpecialEntry(QofPath& path);
