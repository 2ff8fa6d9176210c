// The platform layer's "last error": the calling thread's errno, with its text.
#pragma once

// The last error number of the calling thread.
int qopLastError();
// A short description of an error number ("No such file or directory").
const char* qopErrorText(int error);
