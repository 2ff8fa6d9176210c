#include "libs/datalang/dl_type.h"

#include "libs/runtime/qo_stream.h"

namespace {

const char* const kTypeNames[DL_TYPE_COUNT] = {
#define DL_TYPE_NAME(name) "DL_" #name,
    DL_TYPES(DL_TYPE_NAME)
#undef DL_TYPE_NAME
};

}  // namespace

const char* dlTypeName(u32 code) { return code < DL_TYPE_COUNT ? kTypeNames[code] : kTypeNames[DL_INVALID]; }

QoStream& operator<<(QoStream& stream, DlType type) { return stream << dlTypeName(type); }
