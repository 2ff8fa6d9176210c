#include "server/text/wbs_mime_types.h"

#include <cstring>

const WbsMimeType wbsMimeTypes[] = {
#define WBS_MIME_ROW(extension, type, encoding, kind) {extension, type, encoding, kind},
    WBS_MIME_TYPES(WBS_MIME_ROW)
#undef WBS_MIME_ROW
    {nullptr, nullptr, nullptr, nullptr},
};

const u32 wbsMimeTypeCount = sizeof wbsMimeTypes / sizeof wbsMimeTypes[0] - 1;
static_assert(sizeof wbsMimeTypes / sizeof wbsMimeTypes[0] - 1 == 102, "the extension table has 102 rows");

const char* wbsContentTypeOf(const char* extension) {
  if (extension == nullptr) {
    return nullptr;
  }
  for (const WbsMimeType* row = wbsMimeTypes; row->extension != nullptr; ++row) {
    if (std::strcmp(row->extension, extension) == 0) {
      return row->contentType;
    }
  }
  return nullptr;
}
