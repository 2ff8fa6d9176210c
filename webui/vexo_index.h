// VexoIndex: the web UI's index page, the handler type "VexoIndex" of the application's
// handler library "VexoHandler" (vexo_handler_lib.h). "/" and "/index.html" list the
// Zindles inserted now whose key names a host of the running server, each linked to
// "/bot/<key>" on the host and port the request came to:
//
//   handler = [ { type = "VexoIndex"; config = { templateFile = "index.tpl"; }; } ];
//
// The template (no built-in text) holds the sections PAGE (the whole page), INDEX_PAGE
// (which becomes BODY), INDEX_ZINDLE_ITEM (one per listed drive, with the variables
// INDEX_ZINDLE_ITEM_LINK and INDEX_ZINDLE_ITEM_SERIAL) and INDEX_ZINDLE_NONE (the text
// when no drive is listed); INDEX_ZINDLE_SECTION holds the items or the none text.
//
// The query arguments "site" and "page" of the root page send the request on instead:
// "site" rewrites its host (and with "page" its path to "/<page>" as well), "page" alone
// its path; the server then dispatches it again. A "site" that is not a plain host name
// (letters, digits, '-', '.', '_', an optional port) changes nothing.
//
// Drive keys are volume labels and serials come from the drive: the link's label and the
// serial are HTML-escaped and its address percent-encoded (WbsLink), and both enter the
// page as literal values, so no markup or template reference of a drive reaches it.
//
// Threads: configure on the main thread; handle on any number of workers. The drives
// are read from the bot manager's published copy (VexoInsertedDrives), never from its
// records.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "server/wbs_request_handler.h"
#include "server/wbs_template.h"

class QouMacroGen;
class WbsTransaction;

// The template's names, interned at static initialisation.
extern const QoSymbol vexoPageSection;
extern const QoSymbol vexoIndexPageSection;
extern const QoSymbol vexoIndexItemSection;
extern const QoSymbol vexoIndexNoneSection;
extern const QoSymbol vexoIndexItemLinkVariable;
extern const QoSymbol vexoIndexItemSerialVariable;
extern const QoSymbol vexoIndexSectionVariable;
extern const QoSymbol vexoBodyVariable;

class VexoIndex : public WbsRequestHandler {
 public:
  static constexpr const char* kType = "VexoIndex";

  VexoIndex();
  ~VexoIndex() override;
  VexoIndex(const VexoIndex&) = delete;
  VexoIndex& operator=(const VexoIndex&) = delete;

  // Loads the template of the config block's "templateFile" from fileRoot. False after
  // "Failed to configure template for VexoIndex" on qoErr.
  bool configure(const char* configText, const char* fileRoot) override;
  // True when the page was sent; false for another path and after a rewrite.
  bool handle(WbsTransaction* tx) override;

  // Fills page with the listed drives and sends it.
  bool render(QouMacroGen& page, WbsTransaction* tx);
  // Answers 200 "text/html" with the expansion of entry and its terminating NUL.
  bool sendPage(QouMacroGen& page, WbsTransaction* tx, QoSymbol entry);

 private:
  WbsTemplate mTemplate;
};
