// Confined joins: names that come from outside the program (archive member names,
// include names, pack and sample names from packs or a manifest, URL paths) must name
// something below the directory they are joined to. QofPath::combine cannot promise
// that: it takes a part that starts at a root or a drive whole, lets ".." climb, and a
// first component "~" stands for a home folder. These tests refuse such parts.
//
//   QofPath member(nameFromArchive);
//   if (!qofIsConfinedRelative(member)) return false;      // "../x", "/x", "~/x"
//   if (!qofAppendConfined(dir, nameFromManifest)) ...      // dir's error: code 1
//   if (!qofIsPlainName(packName)) ...                      // one component only
//
// Trusted callers keep using combine and append.
#pragma once

class QofPath;

// True when path stays at or below its start once joined to any directory: no drive,
// no root marker, no empty component, no first component beginning with '~', no
// component holding '/' or '\', and no ".." that climbs above the start ("a/../b" is
// fine, "a/../../b" is not). The empty path is confined (it names the start).
bool qofIsConfinedRelative(const QofPath& path);

// True when text is one plain component: not null, "", "." or "..", no '/', '\' or
// ':', no byte below 0x20, and no leading '~'.
bool qofIsPlainName(const char* text);

// Parses text and appends it to base when it is confined. Otherwise base is unchanged
// and records code 1 ("Bad path") naming text; false.
bool qofAppendConfined(QofPath& base, const char* text);
