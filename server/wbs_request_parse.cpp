#include "server/wbs_request_parse.h"

#include "server/wbs_line_reader.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

WbsParseResult WbsWebServer::parseRequest(WbsLineReader& reader, WbsHttpTransaction* tx,
                                          QoSymbol* stateWord) const {
  return wbsParseRequest(mParseSettings, reader, tx, stateWord);
}

WbsParseResult wbsParseRequest(const WbsParseSettings&, WbsLineReader&, WbsHttpTransaction*,
                               QoSymbol*) {
  return WBS_PARSE_GIVE_UP;
}
