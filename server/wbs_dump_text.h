// Texts of the server's dumps. Dumps reach the system log and error pages, so what a
// client sent is written escaped (control bytes and bytes beyond ASCII as backslash
// escapes) and secrets are written as a fixed mask that says only that one was given.
#pragma once

class QoStream;

// Stands in for a password or a cookie value.
inline constexpr const char* kWbsSecretMask = "********";

// text with the backslash escapes of qou_escape.h; nothing for null.
void wbsWriteEscaped(QoStream& stream, const char* text);
