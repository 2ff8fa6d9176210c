// File-name functions on paths held as symbols: the directory part, the base name, the
// stem and the extension. Both '/' and '\' separate components, whichever comes last;
// a '.' counts for the stem and the extension only after the last separator. Each result
// is interned (qouHasExtension compares in place); the argument is never changed.
//
//   qouDirName(QoSymbol("a/b\\c"))             // "a/b"
//   qouStemName(QoSymbol("dir/name.tar.gz"))   // "name.tar"
//   qouExtension(QoSymbol("dir/name.tar.gz"))  // ".gz"
//
// A symbol and a text join into a new symbol with operator+ of qo_symbol.h
// (QoSymbol(name) + ".tmp").
#pragma once

#include "libs/runtime/qo_symbol.h"

// The text before the last separator; "" when there is none (also for "/a").
QoSymbol qouDirName(QoSymbol path);
// The text after the last separator; the whole text when there is none ("" for "a/").
QoSymbol qouBaseName(QoSymbol path);
// The base name cut before its last '.'; the base name when it has none ("" for ".bashrc").
QoSymbol qouStemName(QoSymbol path);
// From the last '.' of the base name to the end, dot included; "" when it has no '.'.
QoSymbol qouExtension(QoSymbol path);
// Whether qouExtension(path) is exactly the text extension, without interning either:
// for the tests that a listing makes of every name.
bool qouHasExtension(QoSymbol path, const char* extension);
