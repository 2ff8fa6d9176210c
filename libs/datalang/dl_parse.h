// Parsing DL text: the entry points that run the grammar (dl_parser.y) over a text and
// execute its statements into the root that is current on the DL root stack. A caller
// that wants a tree of its own pushes its root first, parses, reads and pops:
//
//   u32 errors = dlParse(text, QoSymbol("Std-Error"));
//   // errors == 0: accepted; otherwise the reports are on qoErr and whatever was
//   // assigned before and after the faulty statements is there all the same
//
// Every error is written to qoErr as one report with file and line (dl_error.h) and
// counted; the entry points return the count.
//
// An include statement parses another file into the scope where it stands, sharing the
// locals and the error count. Its name is joined to the directory of the including file,
// and the result must stay below the directory of the top-level text (qof_confined.h):
// no absolute name, no drive, no '~', no ".." that climbs out of it. So a file inside a
// pack includes only files of its own pack, and a text from outside cannot read local
// files. Texts that must include nothing at all (a downloaded manifest, a server list)
// are parsed with DL_INCLUDE_REFUSED. An included text reports its errors under the
// include name as written; includes nest at most kDlMaxIncludeDepth deep, and a name
// that a text being included right now already has is refused as recursive.
//
// A parse makes at most so many array slots and so many bytes of concatenated text, in
// proportion to the texts it reads (dl_parse_budget.h): an assignment or concatenation
// beyond that is reported and ends its statement as an error ("invalid statement"), and
// the parse goes on with the next one.
//
// While the debug token DL_YACC is on, every reduction writes its rule to qoErr; while
// DL_LEX is on, every include writes "Start parsing file <name> -------------" and
// "Done parsing file <name> --------------" to qoOut around the included text.
//
// Parsing is not reentrant: the state is process-wide, one parse at a time, on the main
// thread. An entry point called while a parse runs refuses with one report. The parser,
// like the DL database and the root stack it works on, is main-thread only: in a debug
// build every entry point checks that it runs on the thread that first parsed
// (qo_thread_check.h), and aborts with a report on qoErr when not.
#pragma once

#include "libs/qof/src/qo_source_pos.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class DlIdentifier;
class QofPath;

enum DlIncludePolicy : u8 {
  DL_INCLUDE_CONFINED,  // includes below the including file's directory only
  DL_INCLUDE_REFUSED,   // every include is reported and skipped
};

inline constexpr u32 kDlMaxIncludeDepth = 16;

// Parses text (NUL-terminated) as the file's text from line 1; the error count.
// capture: see dlParseText.
u32 dlParse(const char* text, QoSymbol file, DlIdentifier* capture = nullptr,
            DlIncludePolicy includes = DL_INCLUDE_CONFINED);

// Reads the file through path (archive-aware when path is) and parses it under the
// path's text from line 1; the error count. A file that cannot be read is one report,
// and path keeps the error.
u32 dlParse(QofPath& path, DlIncludePolicy includes = DL_INCLUDE_CONFINED);

// Parses text (NUL-terminated; null is the empty text) from position, which receives the
// file and line where the text ended (null: from no file, line 1). The error count.
// With capture, every identifier the grammar builds is copied into it, and a mimic
// statement ends the parse at once with success: this is how an identifier text is read
// ("mimic " and the text, DlIdentifier).
u32 dlParseText(const char* text, QoSourcePos* position, DlIdentifier* capture = nullptr,
                DlIncludePolicy includes = DL_INCLUDE_CONFINED);

// Parses the size bytes at base, whose last two must be NULs (the text ends at the
// first NUL), from position as dlParseText does. A buffer without them is one report
// and nothing is parsed.
u32 dlParseBuffer(const char* base, u32 size, QoSourcePos* position, DlIdentifier* capture = nullptr,
                  DlIncludePolicy includes = DL_INCLUDE_CONFINED);
