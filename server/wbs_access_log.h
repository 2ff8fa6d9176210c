// The access log: one comma-separated record per answered request, and its reader for
// the pages that select records by their columns.
//
//   wbsLogAccess(server.accessLog(), transaction);   // one whole line, then a flush
//
//   WbsAccessRecord record;
//   if (wbsReadAccessRecord(line, length, record)) { ... record.fields[kAccessPath] ... }
//
// A record reads: the UTC time, the client's dotted address, the effective host with
// ":" and the effective port unless it is 80, the method name, the status, the text of
// the handler type, then the effective path, the user agent and the referrer in double
// quotes. An absent text leaves its field empty, without quotes.
//
// Everything in a record but the time, the numbers and the names of the server's own
// tables comes from the client, so no field can break its line or shift the columns:
// a quoted text holding a double quote, a backslash or a control byte is written with
// backslash escapes (qouEscape, blanks kept), and the host field has its commas, quotes,
// backslashes, percent signs and control bytes percent-encoded. The reader undoes both.
//
// Safe for worker threads: the stream's user lock keeps each record one line.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qo_types.h"

class QoStream;
class WbsHttpTransaction;

// Writes the record of transaction at time now and its line feed, without locking.
void wbsWriteAccessRecord(QoStream& log, const WbsHttpTransaction& transaction, QoTime now);
// Under log's user lock: the record at the current time; then log is flushed.
void wbsLogAccess(QoStream& log, const WbsHttpTransaction& transaction);

enum WbsAccessField : u32 {
  kAccessTime,
  kAccessClient,
  kAccessHost,
  kAccessMethod,
  kAccessStatus,
  kAccessHandler,
  kAccessPath,
  kAccessAgent,
  kAccessReferrer,
  kAccessFieldCount
};

// One record read back: the field texts decoded; quoted tells for the last three
// whether the text was present (an absent one reads as empty and unquoted).
struct WbsAccessRecord {
  QoCbuf fields[kAccessFieldCount];
  bool quoted[kAccessFieldCount] = {};
};

// Reads one line of length bytes (with or without its line feed) into record; false
// when it does not hold exactly the nine fields of a record.
bool wbsReadAccessRecord(const char* line, u32 length, WbsAccessRecord& record);
