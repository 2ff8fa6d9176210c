// The report of the calling thread's last system error.
#pragma once

// One line on qoErr: "Error: [context, ]0x<code>. <system text>" or, when the system has
// no text for the code, "Unkown Error: [context, ]0x<code>". context may be null.
void printLastError(const char* context);
