// A stand-in until the web UI arrives: webui/ will hold the application's handler
// library ("VexoHandler") with its index page of the inserted drives ("VexoIndex"), the
// operation that configures, starts and monitors the web server, the tray icon and the
// browser opener. Its placeholder static proves that the built-in library's
// registration will survive the link (server/wbs_placeholder.h).
#pragma once

inline constexpr const char* VEXO_WEBUI_FOLDER = "webui";
