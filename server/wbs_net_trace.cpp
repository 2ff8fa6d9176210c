#include "server/wbs_net_trace.h"

#include <cstdio>

#include "libs/runtime/qo_stream.h"

namespace {

bool keptAsItStands(unsigned char byte) {
  return byte == '\t' || byte == '\r' || byte == '\n' || (byte >= 0x20 && byte != 0x7F);
}

// Runs of plain bytes go out as they are; every other byte as "\" and its decimal value.
void writeTraced(QoStream& out, const char* data, u32 length, bool indent) {
  u32 run = 0;
  bool lineStart = true;
  for (u32 i = 0; i < length; ++i) {
    if (lineStart && indent) {
      out.write(data + run, i - run);
      run = i;
      out.write("\t", 1);
    }
    unsigned char byte = static_cast<unsigned char>(data[i]);
    lineStart = byte == '\n';
    if (keptAsItStands(byte)) {
      continue;
    }
    out.write(data + run, i - run);
    run = i + 1;
    char escape[8];
    int written = std::snprintf(escape, sizeof(escape), "\\%u", byte);
    out.write(escape, static_cast<u32>(written));
  }
  out.write(data + run, length - run);
}

}  // namespace

void wbsTraceReceived(QoStream& out, const char* data, u32 length) {
  QoStreamLockScope scope(out);
  if (length == 0) {
    out << "Read: *** nothing *** \n";
    return;
  }
  writeTraced(out, data, length, false);
}

void wbsTraceSent(QoStream& out, const char* data, u32 length, bool indent) {
  QoStreamLockScope scope(out);
  writeTraced(out, data, length, indent);
}
