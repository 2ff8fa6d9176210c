// The operating-system half of the path layer on POSIX: the user's profile folder and
// name behind "~" components, and the message texts of the error record. The path's
// own operating-system operations (makeAbsolute and the file-system operations) are
// defined in qof_pathos.cpp as members of QofPath.
#pragma once

class QoCbuf;

// The user's profile folder: $HOME when it is set and not empty, else the home
// directory of the effective user's account. A folder that is missing is created
// (mode 0700, one level). False, out untouched, when neither source names a folder.
bool qofProfileFolder(QoCbuf& out);

// The effective user's account name. False, out untouched, when the account is unknown.
bool qofUserName(QoCbuf& out);

// The runtime's message for an errno value; null when the runtime has none.
const char* qofRuntimeErrorText(int error);

// The system's message for the platform layer's last error; null when it has none.
const char* qofSystemErrorText();
