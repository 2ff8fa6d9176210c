// The opener: sends the desktop's browser to the web UI's local page, or to the maker's
// registration page, for a drive.
//
//   openWebUi(bot);                                   // a drive's page, or its registration
//   openWebUiFromTray(vexoBotManager.insertedBots()); // the tray's click
//
// The address is the local root "http://127.0.0.1:9293/" or the registration page (a
// build setting, VEXO_REGISTRATION_URL), then the arguments "site" (the drive's key, its
// volume label), "page" and "sn" (its serial) in that order, each only when given, the
// first after "?" and the others after "&". Every value is percent-encoded, so a label
// holding "&", "#", "?" or a blank stays one value and adds or hides no argument.
//
// The registration page is offered when the drive's record says the offer is due (never
// refused, last offered more than three days ago) and the machine is connected; the
// offer's date is then set in memory, for the next save of the user data.
//
// Main thread only: the records belong to the user data, and addresses are interned.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_vector.h"

class BotInfo;

// The web UI's local root.
inline constexpr const char* kVexoWebUiRoot = "http://127.0.0.1:9293/";
// The page of the registration site that offers the registration.
inline constexpr const char* kVexoRegisterPage = "register.html";

// The registration page's address, as the build set it.
const char* vexoRegistrationPage();

// The address for the given texts (null: not given), interned.
QoSymbol buildWebUiUrl(const char* page, const char* serial, const char* site, bool registration);

// Hands address to the desktop's opener. A start that fails is silent; an address that
// is not http or https (or holds blanks or control bytes) is not opened, with one line
// on qoErr.
void openUrl(const char* address);

// Opens the web UI, or the registration page, for bot (null: no drive), after
// "WebUI opening: <address>\n" on qoErr.
void openWebUi(BotInfo* bot);

// Opens the page of the one inserted drive, or the bare page when none or several are
// inserted, after "WebUI from tray opening: <address>\n" on qoErr.
void openWebUiFromTray(const QoVector<BotInfo*>& inserted);
