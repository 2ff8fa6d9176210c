#include "webui/vexo_browser_opener.h"

#include "app/net_downloader.h"
#include "app/vexo_user_data.h"
#include "libs/platform/qop_url_open.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_escape.h"
#include "server/text/wbs_percent.h"

#ifndef VEXO_REGISTRATION_URL
#define VEXO_REGISTRATION_URL "https://register.quillet.invalid/"
#endif

namespace {

void appendArgument(QoCbuf& address, bool& first, const char* name, const char* value) {
  if (value == nullptr) {
    return;
  }
  address << (first ? "?" : "&") << name << "=";
  wbsUrlEncodeComponent(address, value);
  first = false;
}

// An unset symbol is a value not given, never the text of the invalid symbol.
const char* givenText(QoSymbol symbol) { return symbol.id() == 0 ? nullptr : symbol.text(); }

QoSymbol addressFor(BotInfo* bot) {
  if (bot == nullptr) {
    return buildWebUiUrl(nullptr, nullptr, nullptr, isInternetConnected());
  }
  const char* serial = givenText(bot->serial());
  const char* site = givenText(bot->name());
  if (!bot->registrationOfferDue()) {
    return buildWebUiUrl(nullptr, serial, site, isInternetConnected());
  }
  if (!isInternetConnected()) {
    return buildWebUiUrl(nullptr, serial, site, false);
  }
  QoTime now;
  now.setNow();
  bot->setRegOfferedOn(now);
  return buildWebUiUrl(kVexoRegisterPage, serial, site, true);
}

}  // namespace

const char* vexoRegistrationPage() { return VEXO_REGISTRATION_URL; }

QoSymbol buildWebUiUrl(const char* page, const char* serial, const char* site, bool registration) {
  QoCbuf address;
  address << (registration ? vexoRegistrationPage() : kVexoWebUiRoot);
  bool first = true;
  appendArgument(address, first, "site", site);
  appendArgument(address, first, "page", page);
  appendArgument(address, first, "sn", serial);
  return QoSymbol(address.buffer(), static_cast<int>(address.cursor()));
}

void openUrl(const char* address) {
  if (!qopIsOpenableUrl(address)) {
    QoCbuf escaped;
    qouEscape(escaped, address == nullptr ? "" : address, false);
    qoErr << "Not opening \"" << escaped.buffer() << "\": only http and https addresses are opened\n";
    return;
  }
  qopOpenUrl(address);
}

void openWebUi(BotInfo* bot) {
  QoSymbol address = addressFor(bot);
  qoErr << "WebUI opening: " << address << "\n";
  openUrl(address.text());
}

void openWebUiFromTray(const QoVector<BotInfo*>& inserted) {
  BotInfo* only = inserted.count() == 1 ? inserted[0] : nullptr;
  QoSymbol address = only == nullptr ? buildWebUiUrl(nullptr, nullptr, nullptr, isInternetConnected())
                                     : buildWebUiUrl(nullptr, givenText(only->serial()),
                                                     givenText(only->name()), isInternetConnected());
  qoErr << "WebUI from tray opening: " << address << "\n";
  openUrl(address.text());
}
