/*
 * Turns type codes into text through one bounds-checked table lookup, which streaming shares.
 */
#include "libs/datalang/dl_type.h"

#include "libs/runtime/qo_stream.h"

namespace {

// Indexed by code, so the entries must keep DlType's numeric order.
const char* const kTypeNames[DL_TYPE_COUNT] = {
    "DL_INVALID", "DL_FLOAT", "DL_INTEGER", "DL_STRING", "DL_BOOLEAN", "DL_AGGREGATE", "DL_ARRAY",
};

}  // namespace

const char* dlTypeName(u32 code) { return code < DL_TYPE_COUNT ? kTypeNames[code] : kTypeNames[DL_INVALID]; }

QoStream& operator<<(QoStream& stream, DlType type) { return stream << dlTypeName(type); }
