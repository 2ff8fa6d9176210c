// CgiHandler: the standard handler "Std-Cgi", which runs CGI/1.1 scripts.
//
//   config = {
//     scriptRoot = "cgi-bin";              // below the host's file root; required
//     resourceRoot = "htdocs";             // PATH_TRANSLATED's base; required
//     scriptDef = ["/cgi-bin/([^/]+)(/.*)?", 1, 2];   // or an array of definitions
//     timeout = 60;                        // seconds a run may take; then 504
//     maxOutputSize = 67108864;            // bytes of output; more gives 500
//   };
//
// A script definition is [expression, script capture, path-info capture, interpreter
// (optional)]. The first expression that matches the whole effective path names the
// script and the path info. The script runs as a child process (wbs_process_spawn.h) in
// the script directory, with the interpreter of its definition or of its "#!" line, the
// CGI environment (wbs_cgi_request.h) and the request body on its standard input; its
// standard output is the answer: "Status", "Content-Type", "Location" and
// "Cache-Control" lines, further well-formed header lines passed through, an empty line
// and the body.
//
// Because a script runs code on the server, the script name must name a regular file
// below the script directory's real path: no "..", no absolute name, no link that leads
// out; a name that does not is refused on every request, never run. The command is an
// argument vector, the interpreter and the script name, never a text split again. The
// script's error output goes to qoErr, never to the client. Framing header lines
// (Content-Length, Transfer-Encoding, Connection, Content-Encoding) and malformed lines
// are not passed through; a Status outside 200 to 599 gives 500, and 204 and 304 carry
// no body.
//
// configure runs once on the thread that starts the server; handle on worker threads,
// concurrently: the definitions and roots are only read, the interpreter cache is
// locked.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_process_spawn.h"
#include "server/wbs_request_handler.h"

class DlAtom;
class QoCbuf;
class WbsHttpResponse;

class CgiScriptDef : public QoRegex {
 public:
  // Captures at most 19, and 0 the whole match.
  static constexpr u32 kMaxGroup = 20;

  u32 scriptGroup = 0;
  u32 pathInfoGroup = 0;
  // Null: none given.
  QoSymbol interpreter;
};

class CgiHandler : public WbsRequestHandler {
 public:
  // Script names whose interpreter is remembered; past it the cache starts again.
  static constexpr u32 kMaxCachedInterpreters = 1024;
  // The bytes of a script searched for its "#!" line.
  static constexpr u32 kInterpreterSearchBytes = 1000;
  // The longest output header line examined.
  static constexpr u32 kMaxHeaderLine = 1023;

  CgiHandler();
  ~CgiHandler() override;
  CgiHandler(const CgiHandler&) = delete;
  CgiHandler& operator=(const CgiHandler&) = delete;

  bool configure(const char* configText, const char* fileRoot) override;
  bool handle(WbsTransaction* tx) override;

  // A definition from its DL array, or null after a line on qoErr.
  static std::unique_ptr<CgiScriptDef> parseScriptDef(DlAtom definition);
  // Reads the script's output into response: the header lines, then the body. status
  // starts at 0 and becomes defaultStatus when no Status line set it.
  void parseOutput(const QoCbuf& output, u32 defaultStatus, WbsHttpResponse& response) const;

  const char* documentRoot() const { return mDocumentRoot.c_str(); }
  const char* scriptRoot() const { return mScriptRoot.c_str(); }
  const char* resourceRoot() const { return mResourceRoot.c_str(); }
  u32 scriptDefCount() const { return mScriptDefs.count(); }
  const CgiScriptDef* scriptDef(u32 index) const { return mScriptDefs[index]; }
  const WbsChildLimits& limits() const { return mLimits; }

 private:
  struct CachedInterpreter {
    i64 modified;
    // Empty: the script runs directly.
    std::string interpreter;
  };

  bool configureRoots(DlAtom config, const char* fileRoot);
  // The real path of scriptName when it is a regular file below the script root; false
  // (after a line on qoErr) otherwise.
  bool resolveScript(const char* scriptName, std::string& realPath, i64& modified) const;
  // The interpreter named by the script's "#!" line, empty for none; false when the
  // script cannot be read or is too short.
  bool findInterpreter(const char* scriptName, const std::string& realPath, i64 modified,
                       std::string& interpreter);
  // One output header line (trimmed, without its line feed) into response, or appended
  // to passed when it is to be passed through; statusGiven once a Status line came.
  void takeHeaderLine(const char* line, u32 length, WbsHttpResponse& response, QoCbuf& passed,
                      bool& statusGiven) const;

  std::string mDocumentRoot;
  std::string mScriptRoot;
  std::string mResourceRoot;
  bool mDebugShowEnvironment = false;
  bool mDebugShowCustomHeaders = false;
  WbsChildLimits mLimits;
  QoOwnedVector<CgiScriptDef> mScriptDefs;
  QoMutex mMutex{"CgiHandler"};
  // Guarded by mMutex. Request-made names are kept as owned texts, never as symbols,
  // which would live for ever.
  std::map<std::string, CachedInterpreter> mInterpreterCache;
};
