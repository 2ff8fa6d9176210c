// The debug console: the terminal that the program's diagnostics can be moved to.
// On Linux it is the controlling terminal (/dev/tty); the environment variable
// QUILLET_TEST_CONSOLE names a file or terminal device to use in its place (a testing
// aid). A process without a controlling terminal (started from a desktop launcher, a
// service manager or setsid) has no console, and the calls fail silently.
//
//   if (qopAllocConsole()) {
//     qopReopenStandardStreamsOnConsole();
//     qopSetConsoleTitle("Debug Console");
//   }
#pragma once

// Opens the console; false when there is none (it cannot be opened).
bool qopAllocConsole();
// Points the process's standard output and standard error at the open console, after
// flushing what they hold; false without a console.
bool qopReopenStandardStreamsOnConsole();
// Sets the terminal's window title with the xterm title escape; a console that is no
// terminal (a file) gets nothing.
bool qopSetConsoleTitle(const char* title);
