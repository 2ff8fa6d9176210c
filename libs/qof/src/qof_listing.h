// Directory listings and glob: the three listing operations of QofPath (declared in
// qof_path.h) and the wildcard rule that glob matches names with.
//
//   QoVector<QoSymbol> packs;
//   data.listFiles(packs);                          // "a.frk", "b.frk", "userdata.dl"
//   QoVector<QofDirEntry> found;
//   data.glob(found, "*/data.dl", false, true);     // every sub/data.dl
//
// listDirectories (out, relative, recursive) and listFiles (out, relative, recursive)
// append the names of the combined directory's subdirectories, or files, to out (never
// emptying it) in listing order: the names sorted ASCII case-insensitively, equal ones
// by their bytes. With recursive each subdirectory follows its own entry, and names
// are given as the relative part extended by the subdirectory names (sub/a.wav),
// relative to this path; links to directories are listed but never descended into.
// While the skip flag is set (every parse sets it), listFiles skips hidden entries
// and names beginning with '.', directories included (so ".git" and all in it), and
// listDirectories skips hidden directories only (".git" is listed). An archive-aware
// path adds what its archives hold for the directory (qofListViaArchives). A listing
// that cannot start records code 2 (the directory is missing), 1 (a name the system
// calls invalid) or 17, naming the pattern text "<directory>/*", unless archives gave
// names; otherwise code 0.
//
// glob (out, relative, directories, files, fullNames) expands the wildcard components
// (any component holding '*') of the combined path into QofDirEntry records appended
// to out, directories and files as the two flags ask, named by their last component
// or, with fullNames, by their whole path text. A wildcard before the last component
// never enters names beginning with '.'. Without wildcards it gives the one entry
// when it exists; an empty path gives "." and a root its own entry (directories only).
// out is then sorted whole by qofDirEntryCompare (the order in which the names were
// first interned). It fails only when the combination does (code 1); otherwise code 0.
//
// Every name found is interned as a symbol, also those that a glob pattern rejects;
// symbols last for the life of the process.
#pragma once

#include "libs/qof/src/qof_dir_entry.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_symbol.h"

// True when symbol is qofWildcardSymbol or its text holds a '*'.
bool qofHasWildcard(QoSymbol symbol);

// Matches name against pattern, whose '*' stands for a run of bytes and whose other
// bytes stand for themselves ('?' too); letter case is ignored unless caseSensitive.
// The qofWildcardSymbol pattern matches every name. A '*' that is not last takes the
// shortest run: it stops at the first occurrence of the pattern byte after it and
// never tries a later one. So "*.wav" accepts "a.wav" and rejects "a.b.wav", and
// "ab*c" accepts "abc" and "abxc" and rejects "abxcxc".
bool qofWildcardMatch(QoSymbol pattern, QoSymbol name, bool caseSensitive);
