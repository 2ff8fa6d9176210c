#include "server/wbs_transaction.h"

#include "libs/runtime/qo_stream.h"

void WbsHttpTransaction::reset() {
  mRequest.reset();
  mResponse.reset();
}

QoStream& operator<<(QoStream& stream, const WbsHttpTransaction& transaction) {
  return stream << transaction.request() << transaction.response();
}
