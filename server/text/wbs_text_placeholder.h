// A stand-in until the HTTP text utilities arrive: server/text/ will hold the method,
// header-name and status tables, URLs and links, base64, percent and HTML-entity coding
// and the name indexes over fixed tables. Its placeholder static proves that statics of
// this folder survive the link (server/wbs_placeholder.h).
#pragma once

inline constexpr const char* WBS_TEXT_FOLDER = "server/text";
