// qoPrintf: printf-style output to a stream.
//
// The format must be a literal of the caller's: the compiler checks the arguments
// against it. Outside text (names, messages, received data) is written with << or
// passed as an argument of "%s", never as the format.
//
//   qoPrintf(qoErr, "Error %d reading \"%s\"\n", code, name);
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// Formats into a 4096-byte buffer (longer output is cut to 4095 characters) and writes
// the text to the stream with its text writer, provided the stream is open and nobody
// holds its user lock. Otherwise the text goes straight to the process's standard
// error when the stream is qoErr, to its standard output for any other stream.
void qoPrintf(QoStream& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
