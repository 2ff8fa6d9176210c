// The desktop's default command for web addresses, cut down to its program: the text up
// to the first double quote, with leading double quotes skipped, so that a quoted
// program path ("\"/opt/My Browser/browser\" %u") gives the path alone and an unquoted
// line ("firefox %u") stays whole.
//
//   QoCbuf command;
//   if (readBrowserCommand(command)) ... command.buffer() ...
//
// The command comes from the desktop's default handler of http (libs/platform/
// qop_http_handler.h). Safe on any thread.
#pragma once

class QoCbuf;

// Empties command and writes the program into it; false, with command empty, when there
// is no default handler or its command is empty or only double quotes.
bool readBrowserCommand(QoCbuf& command);
