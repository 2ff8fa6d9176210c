// The file-extension table: each extension (without its dot, compared exactly, so case
// counts) with its content type, its transfer encoding and its class. The file handler
// fills its content-type map from it; the last two columns are kept for completeness
// and read by nothing.
//
//   const char* type = wbsContentTypeOf("html");   // "text/html"
#pragma once

#include "libs/runtime/qo_types.h"

// Rows in table order, grouped by content type.
#define WBS_MIME_TYPES(X) \
  X("js", "application/javascript", "7bit", "text")             \
  X("hqx", "application/mac-binhex40", "mac-binhex40", "text")  \
  X("bin", "application/macbinary", "macbinary", "binary")      \
  X("mwrt", "application/macwriteii", "binary", "binary")       \
  X("doc", "application/msword", "binary", "binary")            \
  X("msw", "application/msword", "binary", "binary")            \
  X("exe", "application/octet-stream", "binary", "binary")      \
  X("oda", "application/oda", "binary", "binary")               \
  X("pdf", "application/pdf", "binary", "binary")               \
  X("pic", "application/pict", "binary", "binary")              \
  X("pict", "application/pict", "binary", "binary")             \
  X("ai", "application/postscript", "8bit", "text")             \
  X("eps", "application/postscript", "8bit", "text")            \
  X("ps", "application/postscript", "8bit", "text")             \
  X("sit", "application/stuffit", "binary", "binary")           \
  X("arj", "application/x-arj-compressed", "binary", "binary")  \
  X("bcpio", "application/x-bcpio", "binary", "binary")         \
  X("Z", "application/x-compressed", "x-compress", "binary")    \
  X("cpio", "application/x-cpio", "binary", "binary")           \
  X("csh", "application/x-csh", "7bit", "text")                 \
  X("dvi", "application/x-dvi", "binary", "binary")             \
  X("gtar", "application/x-gtar", "binary", "binary")           \
  X("gz", "application/x-gzip", "x-gzip", "binary")             \
  X("hdf", "application/x-hdf", "binary", "binary")             \
  X("latex", "application/x-latex", "7bit", "text")             \
  X("lha", "application/x-lha-compressed", "binary", "binary")  \
  X("lzh", "application/x-lha-compressed", "binary", "binary")  \
  X("mif", "application/x-mif", "binary", "binary")             \
  X("cdf", "application/x-netcdf", "binary", "binary")          \
  X("nc", "application/x-netcdf", "binary", "binary")           \
  X("rpm", "application/x-rpm", "binary", "binary")             \
  X("rtf", "application/x-rtf", "7bit", "text")                 \
  X("sh", "application/x-sh", "7bit", "text")                   \
  X("shar", "application/x-shar", "7bit", "text")               \
  X("sv4cpio", "application/x-sv4cpio", "binary", "binary")     \
  X("sv4crc", "application/x-sv4crc", "binary", "binary")       \
  X("swf", "application/x-shockwave-flash", "binary", "binary") \
  X("tar", "application/x-tar", "binary", "binary")             \
  X("tgz", "application/x-tar", "x-gzip", "binary")             \
  X("tcl", "application/x-tcl", "7bit", "text")                 \
  X("tex", "application/x-tex", "7bit", "text")                 \
  X("texi", "application/x-texinfo", "7bit", "text")            \
  X("texinfo", "application/x-texinfo", "7bit", "text")         \
  X("roff", "application/x-troff", "7bit", "text")              \
  X("t", "application/x-troff", "7bit", "text")                 \
  X("tr", "application/x-troff", "7bit", "text")                \
  X("man", "application/x-troff-man", "7bit", "text")           \
  X("me", "application/x-troff-me", "7bit", "text")             \
  X("ms", "application/x-troff-ms", "7bit", "text")             \
  X("ustar", "application/x-ustar", "binary", "binary")         \
  X("src", "application/x-wais-source", "7bit", "text")         \
  X("zip", "application/x-zip-compressed", "zip", "binary")     \
  X("au", "audio/basic", "binary", "sound")                     \
  X("snd", "audio/basic", "binary", "sound")                    \
  X("mp2", "audio/mpeg", "binary", "sound")                     \
  X("mp3", "audio/mpeg", "binary", "sound")                     \
  X("aif", "audio/x-aiff", "binary", "sound")                   \
  X("aifc", "audio/x-aiff", "binary", "sound")                  \
  X("aiff", "audio/x-aiff", "binary", "sound")                  \
  X("wav", "audio/x-wav", "binary", "sound")                    \
  X("ras", "image/cmu-raster", "binary", "image")               \
  X("gif", "image/gif", "binary", "image")                      \
  X("ief", "image/ief", "binary", "image")                      \
  X("jpe", "image/jpeg", "binary", "image")                     \
  X("jpeg", "image/jpeg", "binary", "image")                    \
  X("jpg", "image/jpeg", "binary", "image")                     \
  X("png", "image/png", "binary", "image")                      \
  X("tif", "image/tiff", "binary", "image")                     \
  X("tiff", "image/tiff", "binary", "image")                    \
  X("ico", "image/x-icon", "binary", "image")                   \
  X("pnm", "image/x-portable-anymap", "binary", "image")        \
  X("pbm", "image/x-portable-bitmap", "binary", "image")        \
  X("pgm", "image/x-portable-graymap", "binary", "image")       \
  X("ppm", "image/x-portable-pixmap", "binary", "image")        \
  X("rgb", "image/x-rgb", "binary", "image")                    \
  X("xbm", "image/x-xbitmap", "binary", "image")                \
  X("xpm", "image/x-xpixmap", "binary", "image")                \
  X("xwd", "image/x-xwindowdump", "binary", "image")            \
  X("css", "text/css", "7bit", "text")                          \
  X("csv", "text/csv", "7bit", "text")                          \
  X("htm", "text/html", "7bit", "text")                         \
  X("html", "text/html", "7bit", "text")                        \
  X("c", "text/plain", "7bit", "text")                          \
  X("cc", "text/plain", "7bit", "text")                         \
  X("f90", "text/plain", "7bit", "text")                        \
  X("h", "text/plain", "7bit", "text")                          \
  X("hh", "text/plain", "7bit", "text")                         \
  X("lsm", "text/plain", "7bit", "text")                        \
  X("m", "text/plain", "7bit", "text")                          \
  X("txt", "text/plain", "7bit", "text")                        \
  X("rtx", "text/richtext", "7bit", "text")                     \
  X("tsv", "text/tab-separated-values", "7bit", "text")         \
  X("etx", "text/x-setext", "7bit", "text")                     \
  X("xml", "text/xml", "7bit", "text")                          \
  X("mpe", "video/mpeg", "binary", "movie")                     \
  X("mpeg", "video/mpeg", "binary", "movie")                    \
  X("mpg", "video/mpeg", "binary", "movie")                     \
  X("mov", "video/quicktime", "binary", "movie")                \
  X("qt", "video/quicktime", "binary", "movie")                 \
  X("avi", "video/x-msvideo", "binary", "movie")                \
  X("movie", "video/x-sgi-movie", "binary", "movie")            \
  X("mime", "www/mime", "7bit", "text")

struct WbsMimeType {
  const char* extension;
  const char* contentType;
  const char* transferEncoding;  // "binary", "7bit", "8bit", "x-gzip", "mac-binhex40", ...
  const char* kind;              // "text", "binary", "image", "sound" or "movie"
};

// The rows, ended by a row of nulls.
extern const WbsMimeType wbsMimeTypes[];
// The number of rows before the row of nulls.
extern const u32 wbsMimeTypeCount;

// The content type of extension (exact match), or null when the table has none.
const char* wbsContentTypeOf(const char* extension);
