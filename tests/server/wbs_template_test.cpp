#include "server/wbs_template.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/datalang/dl_getters.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_default_template.h"
#include "server/wbs_http_request.h"
#include "server/wbs_python_peer.h"

namespace {

// A directory of template files and a configuration aggregate that names some of them.
class TemplateFiles {
 public:
  TemplateFiles() : mConfig(DL_AGGREGATE) {
    char pattern[] = "/tmp/wbs_template_XXXXXX";
    mDirectory = mkdtemp(pattern);
  }
  ~TemplateFiles() {
    mConfig.release();
    std::filesystem::remove_all(mDirectory);
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(mDirectory + "/" + name, std::ios::binary) << text;
  }
  // "templateFile" as one string, or as an array when there are several names.
  DlAtom naming(const std::vector<const char*>& names) {
    if (names.size() == 1) {
      dlSetString(mConfig, "templateFile", names[0]);
    }
    for (size_t i = 0; names.size() > 1 && i < names.size(); ++i) {
      dlSetString(mConfig, ("templateFile[" + std::to_string(i) + "]").c_str(), names[i]);
    }
    return mConfig;
  }
  const char* directory() const { return mDirectory.c_str(); }

 private:
  std::string mDirectory;
  DlAtom mConfig;
};

std::string expanded(QouMacroGen& page, const char* name) { return page.expandToText(QoSymbol(name)); }

WbsPageRequest requestFor(const char* host, const char* path, u32 port) {
  return WbsPageRequest{host, path, port};
}

// Whether python's XML parser reads text as one well-formed document.
bool wellFormed(const std::string& text, std::string& verdict) {
  std::string file =
      std::filesystem::temp_directory_path() / ("wbs_page_" + std::to_string(getpid()) + ".xhtml");
  std::ofstream(file, std::ios::binary) << text;
  verdict = runPython("import xml.dom.minidom\nxml.dom.minidom.parse(\"" + file + "\")\nprint(\"ok\")");
  std::filesystem::remove(file);
  return verdict == "ok\n";
}

TEST(WbsTemplate, DefaultTextRendersTheErrorAndRedirectPages) {
  WbsTemplate pages("Std-Error");
  ASSERT_TRUE(pages.configure(DlAtom(), nullptr, wbsDefaultTemplateText));
  WbsTemplatePage page(pages, requestFor("example.org", "/missing", 80));
  page->setLiteral(wbsErrStatusVariable, "404 Not Found");
  page->setLiteral(wbsErrMsgVariable, "The requested URL was not found.");
  page->setLiteral(wbsErrUrlVariable, "/missing");
  std::string error = expanded(*page, "ERR_PAGE");
  EXPECT_NE(error.find("<title>404 Not Found</title>"), std::string::npos) << error;
  EXPECT_NE(error.find("<p>The requested URL was not found.</p>"), std::string::npos);
  EXPECT_NE(error.find("<pre>/missing</pre>"), std::string::npos);
  EXPECT_NE(error.find("font-family"), std::string::npos);
  EXPECT_EQ(error.find("$$("), std::string::npos);

  page->setLiteral(wbsRedirectStatusVariable, "301 Moved Permanently");
  page->setVariable(wbsRedirectLinkVariable, "<a href=\"http://example.org/new\">http://example.org/new</a>");
  std::string redirect = expanded(*page, "REDIRECT_PAGE");
  EXPECT_NE(redirect.find("<h1 class=\"header\">301 Moved Permanently</h1>"), std::string::npos) << redirect;
  EXPECT_NE(redirect.find("This page has moved to:"), std::string::npos);

  std::string verdict;
  for (const std::string& text : {error, redirect}) {
    if (!wellFormed(text, verdict) && verdict.empty()) {
      GTEST_SKIP() << "python3 cannot run";
    }
    EXPECT_EQ(verdict, "ok\n") << text;
  }
}

TEST(WbsTemplate, NothingToLoadFailsWithoutALine) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsTemplate pages("Empty");
  EXPECT_FALSE(pages.configure(DlAtom(), nullptr, nullptr));
  TemplateFiles files;
  DlAtom config = files.naming({});
  DlAtom noStrings(DL_ARRAY);
  dlSet(config, "templateFile", noStrings);
  noStrings.release();
  EXPECT_FALSE(pages.configure(config, files.directory(), nullptr));
  EXPECT_EQ(capture.text(), "");
}

TEST(WbsTemplate, LaterFilesReplaceSectionsAndTheDefaultIsNotUsed) {
  TemplateFiles files;
  files.write("first.tpl", "[X]\nfrom first\n[Y]\nonly first\n");
  files.write("second.tpl", "[X]\nfrom second\n");
  WbsTemplate pages("Files");
  ASSERT_TRUE(
      pages.configure(files.naming({"first.tpl", "second.tpl"}), files.directory(), wbsDefaultTemplateText));
  WbsTemplatePage page(pages, requestFor("h", "/", 1));
  EXPECT_EQ(expanded(*page, "X"), "from second\n");
  EXPECT_EQ(expanded(*page, "Y"), "only first\n");
  EXPECT_EQ(pages.macros().find(QoSymbol("ERR_PAGE")), nullptr);
}

TEST(WbsTemplate, FailuresNameTheFileOrTheDefault) {
  struct Case {
    const char* what;
    std::vector<const char*> names;
    const char* defaultText;
    std::string lastLine;
    std::string before;  // what comes first, when the loader had its own line
  };
  std::vector<Case> cases = {
      {"a missing file", {"missing.tpl"}, nullptr, "Failed to read template file: missing.tpl\n", ""},
      {"a missing second file",
       {"good.tpl", "missing.tpl"},
       nullptr,
       "Failed to read template file: missing.tpl\n",
       ""},
      {"an unterminated reference",
       {"unterminated.tpl"},
       nullptr,
       "Failed to configure the template object from file: unterminated.tpl\n",
       "unterminated.tpl"},
      {"an unfinished tag",
       {"tag.tpl"},
       nullptr,
       "Failed to configure the template object from file: tag.tpl\n",
       ": Unexpected newline in tag\n"},
      {"a bad default text",
       {},
       "[X]\n$$(NAME\n",
       "Failed to configure the template object from default\n",
       "default"},
  };
  for (const Case& c : cases) {
    TemplateFiles files;
    files.write("good.tpl", "[GOOD]\nyes\n");
    files.write("unterminated.tpl", "[X]\n$$(NAME\n");
    files.write("tag.tpl", "[X]\nok\n[Y\n]\n");
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    WbsTemplate pages("Failing");
    DlAtom config = c.names.empty() ? DlAtom() : files.naming(c.names);
    EXPECT_FALSE(pages.configure(config, files.directory(), c.defaultText)) << c.what;
    std::string text = capture.text();
    ASSERT_GE(text.size(), c.lastLine.size()) << c.what << ": " << text;
    EXPECT_EQ(text.substr(text.size() - c.lastLine.size()), c.lastLine) << c.what;
    std::string before = text.substr(0, text.size() - c.lastLine.size());
    if (c.before.empty()) {
      EXPECT_EQ(before, "") << c.what;
    } else {
      EXPECT_NE(before.find(c.before), std::string::npos) << c.what << ": " << before;
    }
    // Files loaded before the failure stay loaded.
    EXPECT_EQ(pages.macros().find(QoSymbol("GOOD")) != nullptr, c.names.size() == 2) << c.what;
  }
}

TEST(WbsTemplate, RequestVariablesAreEscapedLiterals) {
  WbsTemplate pages("Request");
  ASSERT_TRUE(
      pages.configure(DlAtom(), nullptr, "[P]\n$$(REQ_HOST)|$$(REQ_PATH)|$$(REQ_PORT)\n[SECRET]\nsecret\n"));
  struct Case {
    WbsPageRequest request;
    std::string page;
  };
  for (const Case& c :
       {Case{requestFor("example.org", "/a b", 8080), "example.org|/a b|8080"},
        Case{requestFor("<b>$$(SECRET)", "/\"'&", 1), "&lt;b&gt;&#36;&#36;(SECRET)|/&quot;&#39;&amp;|1"},
        Case{requestFor("caf\xc3\xa9.org", "/$$(REQ_PORT)", 65535),
             "caf\xc3\xa9.org|/&#36;&#36;(REQ_PORT)|65535"},
        Case{WbsPageRequest{}, "||0"}}) {
    WbsTemplatePage page(pages, c.request);
    EXPECT_EQ(expanded(*page, "P"), c.page);
  }
}

TEST(WbsTemplate, AnHttpRequestGivesItsRewrittenValues) {
  WbsTemplate pages("Rewritten");
  ASSERT_TRUE(pages.configure(DlAtom(), nullptr, "[P]\n$$(REQ_HOST)|$$(REQ_PATH)|$$(REQ_PORT)"));
  WbsHttpRequest request;
  request.setHost("example.org");
  request.port = 8080;
  request.path = request.pool.intern("/a");
  {
    WbsTemplatePage page(pages, wbsPageRequestOf(request));
    EXPECT_EQ(expanded(*page, "P"), "example.org|/a|8080");
  }
  request.rewriteHost.assign("other.org");
  request.rewritePath.assign("/b");
  request.rewritePort = 81;
  WbsTemplatePage page(pages, wbsPageRequestOf(request));
  EXPECT_EQ(expanded(*page, "P"), "other.org|/b|81");
}

TEST(WbsTemplate, ReleaseClearsTheVariablesAndTheInstanceIsReused) {
  WbsTemplate pages("Reuse");
  ASSERT_TRUE(pages.configure(DlAtom(), nullptr, "[P]\n$$(REQ_HOST) $$(ERR_MSG)\n"));
  std::unique_ptr<QouMacroGen> instance = pages.acquire(requestFor("first.org", "/", 80));
  QouMacroGen* address = instance.get();
  instance->setLiteral(wbsErrMsgVariable, "left over");
  EXPECT_EQ(expanded(*instance, "P"), "first.org left over\n");
  pages.release(std::move(instance));
  EXPECT_EQ(pages.pooledCount(), 1u);

  instance = pages.acquire(requestFor("second.org", "/", 80));
  EXPECT_EQ(instance.get(), address);
  EXPECT_EQ(expanded(*instance, "P"), "second.org \n");
  pages.release(std::move(instance));
}

TEST(WbsTemplate, ConcurrentRequestsGetTheirOwnInstances) {
  WbsTemplate pages("Concurrent");
  ASSERT_TRUE(pages.configure(DlAtom(), nullptr, wbsDefaultTemplateText));
  std::unique_ptr<QouMacroGen> a = pages.acquire(requestFor("a", "/", 1));
  std::unique_ptr<QouMacroGen> b = pages.acquire(requestFor("b", "/", 1));
  EXPECT_NE(a.get(), b.get());
  pages.release(std::move(a));
  pages.release(std::move(b));
  EXPECT_EQ(pages.pooledCount(), 2u);

  constexpr int kThreads = 8;
  constexpr int kPages = 300;
  qoMutexAddRef();
  std::vector<std::thread> workers;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      std::string host = "host" + std::to_string(t) + ".org";
      for (int i = 0; i < kPages; ++i) {
        std::string url = "/page/" + std::to_string(i);
        WbsTemplatePage page(pages, requestFor(host.c_str(), url.c_str(), 80));
        page->setLiteral(wbsErrStatusVariable, host.c_str());
        page->setLiteral(wbsErrUrlVariable, url.c_str());
        std::string text = expanded(*page, "ERR_PAGE");
        bool own = text.find("<title>" + host + "</title>") != std::string::npos &&
                   text.find("<pre>" + url + "</pre>") != std::string::npos;
        wrong[t] += own ? 0 : 1;
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  qoMutexRelease();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0) << t;
  }
  EXPECT_GE(pages.pooledCount(), 2u);
  EXPECT_LE(pages.pooledCount(), static_cast<u32>(kThreads));
}

}  // namespace
