// A stand-in until the standard handlers arrive: server/handlers/ will hold the file,
// CGI, error, rewrite and status handlers ("Std-File", "Std-Cgi", "Std-Error",
// "Std-Rewrite", "Std-Status"), each registered with the server's built-in handler
// library. Its placeholder static proves that such registrations survive the link
// (server/wbs_placeholder.h).
#pragma once

inline constexpr const char* WBS_HANDLERS_FOLDER = "server/handlers";
