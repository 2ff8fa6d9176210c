#include "server/wbs_parse_settings.h"

#include <memory>

#include "libs/runtime/qo_sink_stream.h"

bool WbsParseSettings::addBannedUserAgent(const char* pattern) {
  auto regex = std::make_unique<QoRegex>(pattern);
  if (!regex->isValid()) {
    qoErr << "Invalid banned user agent pattern \"" << (pattern ? pattern : "") << "\": "
          << regex->errorText() << "\n";
    return false;
  }
  bannedUserAgents.push_back(std::move(regex));
  return true;
}
