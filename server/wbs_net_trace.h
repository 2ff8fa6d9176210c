// The traces of raw network buffers: what the request reader holds after a receive
// ("recv_buf") and the header block the response writer sends ("send_buf"). The bytes
// come from clients and reach the system log, so control bytes other than tab, carriage
// return and line feed are written as backslash escapes (qou_escape.h): a client cannot
// move the cursor of a terminal or forge a line of its own.
//
//   if (wbsRecvBufToken.isEnabled()) wbsTraceReceived(qoErr, unread, unreadLength);
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// Under the stream's user lock: "Read: *** nothing *** \n" when length is 0, else the
// bytes.
void wbsTraceReceived(QoStream& out, const char* data, u32 length);
// Under the stream's user lock: the bytes, each line indented by one tab level when
// indent is set.
void wbsTraceSent(QoStream& out, const char* data, u32 length, bool indent);
