// Full reads and writes on a descriptor. The system may move fewer bytes than asked (a
// pipe, a terminal, a socket, a signal arriving mid-transfer) or fail a call with EINTR
// when a signal interrupts it; these calls go on until the whole count is moved, the
// file ends, or a real error stops them. Every loop over read, write, pread and pwrite
// is one of these, so that none forgets a case.
//
//   size_t got = 0;
//   if (!qopReadAll(fd, buffer, sizeof buffer, got)) {
//     ...                               // errno tells why; the first got bytes arrived
//   } else if (got < sizeof buffer) {
//     ...                               // the file ended after got bytes
//   }
//   if (!qopWriteAll(fd, text, length)) ...
//
// A non-blocking descriptor that has nothing more to give stops a call with EAGAIN, after
// the bytes it did give. The calls touch nothing but the descriptor and errno, so they
// are safe inside a signal handler and on any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "libs/platform/qop_types.h"

// Reads until count bytes are in into or the file ends; got is the number read (fewer
// than count only at the end of the file). False with errno set on an error, got then
// counting the bytes that arrived before it.
bool qopReadAll(int fd, void* into, size_t count, size_t& got);
// As qopReadAll, at offset in the file, leaving the file position where it is.
bool qopPreadAll(int fd, void* into, size_t count, u64 offset, size_t& got);
// Writes all count bytes. False with errno set on an error; a write that takes nothing
// without an error (a full device that says so) fails with EIO. written, when given,
// counts the bytes the file took, on success and failure.
bool qopWriteAll(int fd, const void* from, size_t count, size_t* written = nullptr);
// As qopWriteAll, at offset in the file, leaving the file position where it is.
bool qopPwriteAll(int fd, const void* from, size_t count, u64 offset, size_t* written = nullptr);
// One read of up to count bytes, as read(2) gives it, but never failing with EINTR: for
// descriptors whose reads come in records (inotify events) or that a caller drains chunk
// by chunk. The bytes read, 0 at the end of the file, or -1 with errno set.
ssize_t qopReadSome(int fd, void* into, size_t count);
