#include "server/wbs_transaction.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_written_text.h"

namespace {

std::string dumpOf(const WbsHttpTransaction& transaction) {
  return writtenText([&](QoCbuf& out) { out << transaction; });
}

// One transaction serves every request of a connection: after a reset nothing of the
// request before is visible, whatever it set.
TEST(WbsHttpTransaction, ResetBetweenRequests) {
  WbsHttpTransaction transaction;
  std::string fresh = dumpOf(transaction);
  for (int round = 0; round < 3; ++round) {
    WbsHttpRequest* request = transaction.request();
    WbsHttpResponse* response = transaction.response();
    request->method = WBS_METHOD_GET;
    request->setHost("example.org");
    request->path = request->pool.intern("/first");
    request->setCookies("sid=1; theme=dark");
    request->setAcceptEncoding("gzip");
    request->setCacheControl("no-cache");
    request->setCredentials("ada", "secret");
    request->rewritePath.assign("/elsewhere");
    request->rewritePort = 81;
    response->status = 200;
    response->content.assign("first body");
    response->location.assign("/next");
    response->handler = QoSymbol("Test-Hello");
    transaction.reset();

    EXPECT_EQ(dumpOf(transaction), fresh);
    EXPECT_EQ(request->method, WBS_METHOD_INVALID);
    EXPECT_EQ(request->host, nullptr);
    EXPECT_EQ(request->numCookies, 0u);
    EXPECT_EQ(request->cookieNames[0], nullptr);
    EXPECT_EQ(request->effectivePath(), nullptr);
    EXPECT_EQ(request->effectivePort(), 0u);
    EXPECT_TRUE(request->doCache);
    EXPECT_FALSE(request->auth);
    EXPECT_EQ(response->status, 0u);
    EXPECT_FALSE(response->content.isSet());
    EXPECT_EQ(response->handlerType(), QoSymbol());
  }
}

}  // namespace
