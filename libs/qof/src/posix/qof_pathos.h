// The operating-system half of the path layer on POSIX: the services that the path
// operations are written against (stat with the attribute word, directories, whole-file
// copy and move with the semantics of the system the program was made for, attribute
// and owner changes, file reads and writes), the user's profile folder and name behind
// "~" components, and the message texts of the error record.
//
// Every call that fails returns false (or -1) and leaves the layer's last error, errno,
// set; the caller records code 16 or 17 from it. The calls take texts as the path
// operations build them (qofJoinComponents). Tests make chosen calls fail through
// posix/qof_os_fault.h; each call below names its switch.
#pragma once

#include <sys/types.h>

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoCbuf;

// The user's profile folder: $HOME when it is set and not empty, else the home
// directory of the effective user's account. A folder that is missing is created
// (mode 0700, one level). False, out untouched, when neither source names a folder.
bool qofProfileFolder(QoCbuf& out);

// The effective user's account name. False, out untouched, when the account is unknown.
bool qofUserName(QoCbuf& out);

// The runtime's message for an errno value; null when the runtime has none.
const char* qofRuntimeErrorText(int error);

// The system's message for the platform layer's last error; null when it has none.
const char* qofSystemErrorText();

// The high half of the attribute word (qof_attributes.h) for a st_mode: directory;
// read-only when the owner's write bit is clear; hidden when asked; normal when none
// of these applies.
u32 qofFileAttributes(mode_t mode, bool hidden);

// Stat with a 64-bit time, following links (QOF_OS_STAT): the modification time in
// seconds since 1970 and the attribute word (file attributes << 16 | st_mode).
bool qofStat(QoSymbol path, u64& time, u32& attributes);
// The same for a text, without following a final symbolic link; isLink tells whether
// the text names one.
bool qofStatEntry(const char* path, u32& attributes, bool& isLink);
// True when a stat of path succeeds.
bool qofExistsOnDisk(QoSymbol path);

// mkdir with mode 0777 less the umask (QOF_OS_MAKE_DIRECTORY).
bool qofMakeDirectory(const char* path);
// rmdir (QOF_OS_REMOVE_DIRECTORY); a directory that is not empty gives ENOTEMPTY.
bool qofRemoveDirectory(const char* path);
// Removes a file or a symbolic link, never a directory (QOF_OS_REMOVE_FILE).
bool qofRemoveFile(const char* path);
// chmod with the permission bits of mode (QOF_OS_CHANGE_MODE).
bool qofChangeMode(const char* path, u32 mode);
// Sets file attributes the way the system the program was made for does, on the bits
// that mean something here (QOF_OS_SET_ATTRIBUTES): read-only takes every write
// permission away; normal gives the owner write permission, and for a directory read
// and search permission too, so that its removal can go on. Other bits change nothing.
bool qofSetFileAttributes(const char* path, u32 fileAttributes);
// Makes account (a local account name) the owner of file, following links
// (QOF_OS_SET_OWNER). No privileges are raised: only a process that may change owners
// succeeds. An unknown or null account fails with EINVAL.
bool qofSetOwnerOf(const char* account, const char* file);
// chdir (QOF_OS_CHANGE_DIRECTORY).
bool qofChangeDirectory(const char* path);
// The absolute text of the directory path names, links resolved; false when path
// names no directory that could be entered (ENOTDIR for a file, EACCES without search
// permission).
bool qofRealDirectory(const char* path, QoCbuf& out);

// Copies a file over an existing destination or into a new one (QOF_OS_COPY, matched
// on the destination). The destination takes the source's bytes, permission bits and
// modification time. A destination that is the source itself under any name (a link,
// another text) fails with EINVAL, the kernel's own answer to a copy of a file onto
// itself, before anything is truncated. A source that is a directory fails with EISDIR.
bool qofCopyFile(const char* source, const char* destination);
// Moves a file or directory to a name that must not exist (QOF_OS_MOVE, matched on the
// destination): EEXIST when it does. A file may move to another file system (copied,
// then the source removed); a directory may not (EXDEV).
bool qofMoveFile(const char* source, const char* destination);
// How two texts relate on disk: different files (or one is missing), the same file
// under two entries (a symbolic link and its target, two hard links, two links to one
// file), or the very same entry under two texts ("f", "./f", "/home/u/f").
enum QofSameness { QOF_DIFFERENT_FILES, QOF_SAME_FILE, QOF_SAME_ENTRY };
QofSameness qofCompareEntries(const char* a, const char* b);
// True when directory, links resolved, is the directory path names or one of the
// directories above it: compared by device and inode, so that no text of either
// (relative, absolute, through a link) hides it. False when either cannot be reached.
bool qofLiesWithin(const char* path, const char* directory);

// Opens a file for reading (QOF_OS_OPEN_READ); the descriptor, or -1. A FIFO opens
// without waiting for a writer (its size then cannot be found, so a read of it fails).
int qofOpenRead(const char* path);
// Opens a file for writing, created when missing, emptied or appended to
// (QOF_OS_OPEN_WRITE, with mode 0666 less the umask); the descriptor, or -1. A FIFO
// without a reader fails at once (ENXIO) instead of waiting for one.
int qofOpenWrite(const char* path, bool append);
// Opens path, links followed, for reading (or reading and writing) only when it is a
// regular file; the descriptor, or -1 with EISDIR for a directory and ENODEV for a
// FIFO, device or socket. Nothing waits for the other end of a FIFO.
int qofOpenRegular(const char* path, bool writable);
// Reads an open file into buffer from its start: limit > 0 the first limit bytes,
// limit < 0 the last -limit bytes, 0 the whole file (a larger limit: the whole file).
// The bytes are followed by two NULs (a parser of the text needs them). False when the
// size cannot be found or fewer bytes could be read; the buffer's length is then
// unchanged, though its bytes may not be. A directory (which opens for reading here)
// gives false with EISDIR, the buffer untouched.
bool qofReadStream(QoCbuf& buffer, int fd, i32 limit);
// Writes all length bytes (QOF_OS_WRITE); false, errno set, when not all went out.
bool qofWriteAll(int fd, const void* data, u32 length);
// Closes a descriptor; false when the close reports a failed write.
bool qofClose(int fd);
