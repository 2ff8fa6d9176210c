#include "webui/vexo_index.h"

#include <cstring>
#include <vector>

#include "app/vexo_bot_manager.h"
#include "app/vexo_inserted_drives.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_macro_gen.h"
#include "server/handlers/wbs_rewrite_rule.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_link.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"
#include "webui/vexo_web_server.h"

const QoSymbol vexoPageSection("PAGE");
const QoSymbol vexoIndexPageSection("INDEX_PAGE");
const QoSymbol vexoIndexItemSection("INDEX_ZINDLE_ITEM");
const QoSymbol vexoIndexNoneSection("INDEX_ZINDLE_NONE");
const QoSymbol vexoIndexItemLinkVariable("INDEX_ZINDLE_ITEM_LINK");
const QoSymbol vexoIndexItemSerialVariable("INDEX_ZINDLE_ITEM_SERIAL");
const QoSymbol vexoIndexSectionVariable("INDEX_ZINDLE_SECTION");
const QoSymbol vexoBodyVariable("BODY");

namespace {

constexpr const char* kBotPathPrefix = "/bot/";

bool isIndexPath(const char* path) {
  return path != nullptr && (std::strcmp(path, "/") == 0 || std::strcmp(path, "/index.html") == 0);
}

void rewritePathToPage(WbsHttpRequest& request, const char* page) {
  QoCbuf path;
  path << "/" << page;
  request.rewritePath.assign(path.buffer(), static_cast<i32>(path.cursor()));
}

// The drives of the published list whose key names a host of the running server.
std::vector<VexoInsertedDrive> listedDrives() {
  std::vector<VexoInsertedDrive> listed;
  const WbsWebServer* server = vexoWebServer();
  if (server == nullptr) {
    return listed;
  }
  for (VexoInsertedDrive& drive : vexoBotManager.insertedDrives().snapshot()) {
    if (server->hasHost(drive.keyText.c_str(), 0)) {
      listed.push_back(std::move(drive));
    }
  }
  return listed;
}

void setItem(QouMacroGen& page, const WbsHttpRequest& request, const VexoInsertedDrive& drive) {
  QoCbuf path;
  path << kBotPathPrefix << drive.keyText.c_str();
  QoCbuf link;
  const char* host = request.effectiveHost();
  link << WbsLink(host == nullptr ? "" : host, request.effectivePort(), path.buffer(), drive.keyText.c_str());
  page.setLiteral(vexoIndexItemLinkVariable, link);
  QoCbuf serial;
  wbsHtmlEscape(serial, drive.serial.c_str());
  page.setLiteral(vexoIndexItemSerialVariable, serial);
}

}  // namespace

VexoIndex::VexoIndex() : mTemplate(kType) { qoMutexAddRef(); }

VexoIndex::~VexoIndex() { qoMutexRelease(); }

bool VexoIndex::configure(const char* configText, const char* fileRoot) {
  DlOwnedAtom root(DL_AGGREGATE);
  DlRootScope scope(root);
  dlParse(configText, QoSymbol(kType));
  if (!mTemplate.configure(root.atom(), fileRoot, nullptr)) {
    qoErr << "Failed to configure template for " << kType << "\n";
    return false;
  }
  return true;
}

bool VexoIndex::handle(WbsTransaction* tx) {
  WbsHttpRequest& request = *tx->request();
  if (!isIndexPath(request.effectivePath())) {
    return false;
  }
  const char* site = request.argValue("site");
  const char* page = request.argValue("page");
  // The site becomes the name the request is served under again, as a rewrite rule's
  // host would: only a plain host name is taken, and the request goes on unchanged.
  if (site != nullptr && !wbsIsPlainHost(site, static_cast<u32>(std::strlen(site)))) {
    return false;
  }
  if (site != nullptr) {
    request.rewriteHost.assign(site);
  }
  if (page != nullptr) {
    rewritePathToPage(request, page);
  }
  if (site != nullptr || page != nullptr) {
    return false;
  }
  WbsTemplatePage instance(mTemplate, wbsPageRequestOf(request));
  return render(*instance, tx);
}

bool VexoIndex::render(QouMacroGen& page, WbsTransaction* tx) {
  const WbsHttpRequest& request = *tx->request();
  std::vector<VexoInsertedDrive> drives = listedDrives();
  for (const VexoInsertedDrive& drive : drives) {
    setItem(page, request, drive);
    page.expand(vexoIndexSectionVariable, vexoIndexItemSection);
  }
  if (drives.empty()) {
    // The none text goes in as the template author wrote it, unexpanded.
    const QoCbuf* none = page.macros().find(vexoIndexNoneSection);
    QoCbuf* section = page.variable(vexoIndexSectionVariable);
    if (none != nullptr) {
      section->write(none->buffer(), none->cursor());
    }
  }
  page.expand(vexoBodyVariable, vexoIndexPageSection);
  return sendPage(page, tx, vexoPageSection);
}

bool VexoIndex::sendPage(QouMacroGen& page, WbsTransaction* tx, QoSymbol entry) {
  WbsHttpResponse& response = *tx->response();
  response.status = 200;
  response.setContentType("text/html");
  QoCbuf text;
  page.expandEntry(text, entry);
  // The page text and its terminating NUL: page answers carry it.
  const char* body = text.cursor() == 0 ? "" : text.buffer();
  response.content.assign(body, static_cast<i32>(text.cursor() + 1));
  return true;
}
