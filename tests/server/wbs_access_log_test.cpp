#include "server/wbs_access_log.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_transaction.h"
#include "server/wbs_written_text.h"

namespace {

// 2027-01-15 08:00:00 UTC.
constexpr QoTime kStamp{1800000000};

struct RequestFields {
  const char* host;
  u32 port;
  const char* path;
  const char* agent;
  const char* referrer;
  u32 method;
  u32 status;
  const char* handler;
};

void fill(WbsHttpTransaction& transaction, const RequestFields& fields) {
  WbsHttpRequest* request = transaction.request();
  request->remoteAddr = 0x0A000002;
  request->setHost(fields.host);
  request->port = fields.port;
  request->path = fields.path == nullptr ? nullptr : request->pool.intern(fields.path);
  request->setUserAgent(fields.agent);
  request->setReferrer(fields.referrer);
  request->method = fields.method;
  transaction.response()->status = fields.status;
  transaction.response()->handler = fields.handler == nullptr ? QoSymbol(0u) : QoSymbol(fields.handler);
}

std::string recordOf(const WbsHttpTransaction& transaction) {
  return writtenText([&](QoCbuf& out) { wbsWriteAccessRecord(out, transaction, kStamp); });
}

struct Case {
  const char* name;
  RequestFields fields;
  const char* line;
};

// Normal, odd and hostile requests: the exact line, which reads back field by field into
// what went in, on one line.
const Case kCases[] = {
    {"plain",
     {"myhost", 8080, "/index.html", "curl/8", nullptr, WBS_METHOD_GET, 200, "Std-File"},
     "2027-01-15 08:00:00,10.0.0.2,myhost:8080,GET,200,Std-File,\"/index.html\",\"curl/8\",\n"},
    {"port 80 and a referrer",
     {"myhost", 80, "/", "a b", "http://x/", WBS_METHOD_HEAD, 304, "Std-File"},
     "2027-01-15 08:00:00,10.0.0.2,myhost,HEAD,304,Std-File,\"/\",\"a b\",\"http://x/\"\n"},
    {"nothing known",
     {nullptr, 8080, nullptr, nullptr, nullptr, WBS_METHOD_INVALID, 501, nullptr},
     "2027-01-15 08:00:00,10.0.0.2,:8080,*INVALID*,501,*** INVALID SYMBOL ***,,,\n"},
    {"path with a line feed",
     {"h", 80, "/a\n2027-01-01 00:00:00,6.6.6.6", "", nullptr, WBS_METHOD_GET, 404, "Std-File"},
     "2027-01-15 08:00:00,10.0.0.2,h,GET,404,Std-File,\"/a\\n2027-01-01 00:00:00,6.6.6.6\","
     "\"\",\n"},
    {"agent with quotes and a comma",
     {"h", 80, "/", "x\",\"forged", nullptr, WBS_METHOD_GET, 200, "Std-File"},
     "2027-01-15 08:00:00,10.0.0.2,h,GET,200,Std-File,\"/\",\"x\\\",\\\"forged\",\n"},
    {"host with a comma and a quote",
     {"a,b\"c%", 81, "/", nullptr, nullptr, WBS_METHOD_GET, 200, "Std-File"},
     "2027-01-15 08:00:00,10.0.0.2,a%2Cb%22c%25:81,GET,200,Std-File,\"/\",,\n"},
    {"path ending in a backslash",
     {"h", 80, "/a\\", "\r\x7F", nullptr, WBS_METHOD_GET, 200, "Std-File"},
     "2027-01-15 08:00:00,10.0.0.2,h,GET,200,Std-File,\"/a\\\\\",\"\\r\\127\",\n"},
};

TEST(WbsAccessLog, RecordsAndReadBack) {
  for (const Case& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    WbsHttpTransaction transaction;
    fill(transaction, testCase.fields);
    std::string line = recordOf(transaction);
    EXPECT_EQ(line, testCase.line);
    EXPECT_EQ(line.find('\n'), line.size() - 1);

    WbsAccessRecord record;
    ASSERT_TRUE(wbsReadAccessRecord(line.data(), static_cast<u32>(line.size()), record));
    const RequestFields& in = testCase.fields;
    std::string host = in.host == nullptr ? "" : in.host;
    if (in.port != 80) {
      host += ":" + std::to_string(in.port);
    }
    EXPECT_STREQ(record.fields[kAccessTime].buffer(), "2027-01-15 08:00:00");
    EXPECT_STREQ(record.fields[kAccessClient].buffer(), "10.0.0.2");
    EXPECT_EQ(record.fields[kAccessHost].buffer(), host);
    EXPECT_STREQ(record.fields[kAccessMethod].buffer(), wbsMethodName(in.method));
    EXPECT_EQ(record.fields[kAccessStatus].buffer(), std::to_string(in.status));
    const char* texts[] = {in.path, in.agent, in.referrer};
    for (u32 at = 0; at < 3; ++at) {
      EXPECT_EQ(record.quoted[kAccessPath + at], texts[at] != nullptr);
      EXPECT_STREQ(record.fields[kAccessPath + at].buffer(), texts[at] == nullptr ? "" : texts[at]);
    }
  }
}

// The effective values count: a handler's rewritten host, port and path.
TEST(WbsAccessLog, RewrittenRequest) {
  WbsHttpTransaction transaction;
  fill(transaction, {"myhost", 8080, "/old", nullptr, nullptr, WBS_METHOD_GET, 200, "Std-Rewrite"});
  WbsHttpRequest* request = transaction.request();
  request->rewriteHost.assign("other");
  request->rewritePort = 80;
  request->rewritePath.assign("/new");
  EXPECT_EQ(recordOf(transaction), "2027-01-15 08:00:00,10.0.0.2,other,GET,200,Std-Rewrite,\"/new\",,\n");
}

TEST(WbsAccessLog, MalformedLinesAreRefused) {
  const char* lines[] = {
      "",
      "2027-01-15 08:00:00,10.0.0.2,h,GET,200,Std-File,\"/\",",
      "2027-01-15 08:00:00,10.0.0.2,h,GET,200,Std-File,\"/\",,,",
      "2027-01-15 08:00:00,10.0.0.2,h,GET,200,Std-File,\"/,,",
      "2027-01-15 08:00:00,10.0.0.2,h,GET,200,Std-File,\"/\\\",,",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    WbsAccessRecord record;
    EXPECT_FALSE(wbsReadAccessRecord(line, static_cast<u32>(std::string(line).size()), record));
  }
}

}  // namespace
