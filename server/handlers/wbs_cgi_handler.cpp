#include "server/handlers/wbs_cgi_handler.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/platform/qop_full_io.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qou_escape.h"
#include "server/handlers/wbs_cgi_request.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"
#include "server/wbs_transaction.h"

namespace {

constexpr const char* kTypeName = "Std-Cgi";
// The longest time limit a configuration may give, in seconds: a day.
constexpr i32 kMaxTimeoutSeconds = 24 * 60 * 60;

// Header lines that frame the answer on the wire: only the server writes them.
constexpr const char* kFramingHeaders[] = {"content-length", "transfer-encoding", "connection",
                                           "content-encoding"};

void failConfiguration(const char* reason) {
  QoStreamLockScope lock(qoErr);
  qoErr << "failed to initialize " << kTypeName << ". " << reason << "\n";
}

void writeQuoted(QoStream& out, const char* text) {
  QoCbuf escaped;
  out << "\"" << qouEscape(escaped, text, false) << "\"";
}

std::string absolutePath(const char* path) {
  if (path != nullptr && path[0] == '/') {
    return path;
  }
  char directory[PATH_MAX];
  std::string absolute = getcwd(directory, sizeof directory) != nullptr ? directory : "";
  if (path != nullptr && path[0] != 0) {
    absolute += "/";
    absolute += path;
  }
  return absolute;
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The root key's directory below base, by its real path; false after the failure line.
bool configureRoot(DlAtom config, const char* key, const char* missing, const char* warning,
                   const std::string& base, std::string& root) {
  QoSymbol name;
  if (!dlGetSymbol(config, key, name)) {
    failConfiguration(missing);
    return false;
  }
  std::string joined = base + "/" + name.text();
  if (!isDirectory(joined)) {
    QoStreamLockScope lock(qoErr);
    qoErr << "failed to initialize " << kTypeName << ". No such directory: ";
    writeQuoted(qoErr, joined.c_str());
    qoErr << "\n";
    return false;
  }
  char real[PATH_MAX];
  if (realpath(joined.c_str(), real) == nullptr) {
    QoStreamLockScope lock(qoErr);
    qoErr << warning << joined.c_str() << "\n";
    root = joined;
    return true;
  }
  root = real;
  return true;
}

// A path info names at least one component and never climbs above its start: "/a" and
// "/a/b" pass, "/" and "/../x" do not. Its first character (the '/') is dropped and ".."
// appended, and that must still not climb out.
bool pathInfoStaysInside(const char* pathInfo) {
  i32 depth = 0;
  const char* at = pathInfo + 1;
  while (*at != 0) {
    const char* end = std::strchr(at, '/');
    u32 length = end != nullptr ? static_cast<u32>(end - at) : static_cast<u32>(std::strlen(at));
    if (length == 2 && at[0] == '.' && at[1] == '.') {
      if (--depth < 0) {
        return false;
      }
    } else if (length > 0 && !(length == 1 && at[0] == '.')) {
      ++depth;
    }
    at += length;
    if (*at == '/') {
      ++at;
    }
  }
  return depth - 1 >= 0;
}

// A script name stays below the directory it is joined to: relative, no "." or ".."
// component, no empty one, no leading '~', no control byte.
bool isConfinedScriptName(const char* name) {
  if (name[0] == 0 || name[0] == '/' || name[0] == '~') {
    return false;
  }
  for (const char* at = name; *at != 0; ++at) {
    if (static_cast<u8>(*at) < 0x20 || *at == 0x7F) {
      return false;
    }
  }
  for (const char* at = name; *at != 0;) {
    const char* end = std::strchr(at, '/');
    size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    bool dots = (length == 1 && at[0] == '.') || (length == 2 && at[0] == '.' && at[1] == '.');
    if (length == 0 || dots) {
      return false;
    }
    at += length;
    if (*at == '/') {
      ++at;
      if (*at == 0) {
        return false;
      }
    }
  }
  return true;
}

void warnScriptUnusable(const char* scriptName) {
  QoStreamLockScope lock(qoErr);
  qoErr << "CgiHandler: Warning executable ";
  writeQuoted(qoErr, scriptName);
  qoErr << " not found - or too short to be an executable\n";
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool hasControlByte(const char* text, u32 length) {
  for (u32 index = 0; index < length; ++index) {
    u8 byte = static_cast<u8>(text[index]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string captureText(const QoRegexMatch& match, u32 group) {
  QoStrRef text = match.capture(group);
  return std::string(text.view());
}

}  // namespace

CgiHandler::CgiHandler() { qoMutexAddRef(); }

CgiHandler::~CgiHandler() { qoMutexRelease(); }

std::unique_ptr<CgiScriptDef> CgiHandler::parseScriptDef(DlAtom definition) {
  const DlArray* array = definition.array();
  DlAtom expression = array != nullptr && array->length() > 0 ? array->get(0) : DlAtom();
  if (expression.type() != DL_STRING) {
    QoStreamLockScope lock(qoErr);
    qoErr << "First element of cgi script def must be a string.\n";
    return nullptr;
  }
  const char* ordinals[] = {"Second", "Third"};
  u32 groups[2] = {0, 0};
  for (u32 index = 0; index < 2; ++index) {
    DlAtom group = array->length() > index + 1 ? array->get(index + 1) : DlAtom();
    if (group.type() != DL_INTEGER || group.intValue() < 0 ||
        static_cast<u32>(group.intValue()) >= CgiScriptDef::kMaxGroup) {
      QoStreamLockScope lock(qoErr);
      qoErr << ordinals[index] << " element of cgi script def must be an integer smaller than "
            << CgiScriptDef::kMaxGroup << ".\n";
      return nullptr;
    }
    groups[index] = static_cast<u32>(group.intValue());
  }
  auto scriptDef = std::make_unique<CgiScriptDef>();
  scriptDef->scriptGroup = groups[0];
  scriptDef->pathInfoGroup = groups[1];
  DlAtom interpreter = array->length() > 3 ? array->get(3) : DlAtom();
  if (interpreter.type() == DL_STRING) {
    scriptDef->interpreter = interpreter.symbolValue();
  }
  if (!scriptDef->compile(expression.symbolValue().text())) {
    QoStreamLockScope lock(qoErr);
    qoErr << "Syntax error in cgi-script def: ";
    writeQuoted(qoErr, expression.symbolValue().text());
    qoErr << "\n";
    return nullptr;
  }
  return scriptDef;
}

bool CgiHandler::configureRoots(DlAtom config, const char* fileRoot) {
  mDocumentRoot = absolutePath(fileRoot);
  if (!configureRoot(config, "scriptRoot", "No script root directory given.",
                     "Warning: script path does not exist: ", mDocumentRoot, mScriptRoot)) {
    return false;
  }
  return configureRoot(config, "resourceRoot", "No resource root directory given.",
                       "Warning: resource path does not exist: ", mDocumentRoot, mResourceRoot);
}

bool CgiHandler::configure(const char* configText, const char* fileRoot) {
  DlOwnedAtom root(DL_AGGREGATE);
  DlRootScope scope(root);
  dlParse(configText != nullptr ? configText : "", QoSymbol(kTypeName));
  DlAtom config = root.atom();
  if (!configureRoots(config, fileRoot)) {
    return false;
  }
  DlAtom definitions = dlFind(config, "scriptDef");
  const DlArray* array = definitions.array();
  if (definitions.type() != DL_ARRAY || array == nullptr) {
    failConfiguration("No script definitions given.");
    return false;
  }
  for (u32 index = 0; index < array->length(); ++index) {
    DlAtom element = array->get(index);
    bool whole = element.type() == DL_STRING;
    if (!whole && element.type() != DL_ARRAY) {
      continue;
    }
    std::unique_ptr<CgiScriptDef> scriptDef = parseScriptDef(whole ? definitions : element);
    if (scriptDef != nullptr) {
      mScriptDefs.push_back(std::move(scriptDef));
    }
    if (whole) {
      break;
    }
  }
  dlGetBool(config, "debugShowEnvironment", mDebugShowEnvironment);
  dlGetBool(config, "debugShowCustomHeaders", mDebugShowCustomHeaders);
  i32 timeout = 0;
  if (dlGetInt(config, "timeout", timeout) && timeout > 0) {
    mLimits.timeoutMs = static_cast<u32>(timeout < kMaxTimeoutSeconds ? timeout : kMaxTimeoutSeconds) * 1000;
  }
  i32 maxOutput = 0;
  if (dlGetInt(config, "maxOutputSize", maxOutput) && maxOutput > 0) {
    mLimits.maxOutput = static_cast<u32>(maxOutput);
  }
  return true;
}

bool CgiHandler::resolveScript(const char* scriptName, std::string& realPath, i64& modified) const {
  if (!isConfinedScriptName(scriptName)) {
    QoStreamLockScope lock(qoErr);
    qoErr << "CgiHandler: refused script name ";
    writeQuoted(qoErr, scriptName);
    qoErr << ": it leaves the script directory\n";
    return false;
  }
  std::string joined = mScriptRoot + "/" + scriptName;
  char real[PATH_MAX];
  struct stat status {};
  if (realpath(joined.c_str(), real) == nullptr || stat(real, &status) != 0) {
    warnScriptUnusable(scriptName);
    return false;
  }
  std::string inside = mScriptRoot + "/";
  if (std::strncmp(real, inside.c_str(), inside.size()) != 0 || !S_ISREG(status.st_mode)) {
    QoStreamLockScope lock(qoErr);
    qoErr << "CgiHandler: refused script name ";
    writeQuoted(qoErr, scriptName);
    qoErr << ": not a regular file below the script directory\n";
    return false;
  }
  realPath = real;
  modified = static_cast<i64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

bool CgiHandler::findInterpreter(const char* scriptName, const std::string& realPath, i64 modified,
                                 std::string& interpreter) {
  {
    QoLockScope lock(mMutex);
    auto cached = mInterpreterCache.find(scriptName);
    if (cached != mInterpreterCache.end() && cached->second.modified == modified) {
      interpreter = cached->second.interpreter;
      return true;
    }
  }
  char head[kInterpreterSearchBytes + 1];
  size_t got = 0;
  int fd = open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
  bool read = fd >= 0 && qopReadAll(fd, head, kInterpreterSearchBytes, got);
  if (fd >= 0) {
    close(fd);
  }
  if (!read || got < 2) {
    warnScriptUnusable(scriptName);
    return false;
  }
  head[got] = 0;
  const char* at = head;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') {
    ++at;
  }
  interpreter.clear();
  if (std::strncmp(at, "#!", 2) == 0) {
    at += 2;
    while (*at == ' ' || *at == '\t') {
      ++at;
    }
    const char* end = at;
    while (*end != 0 && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') {
      ++end;
    }
    interpreter.assign(at, static_cast<size_t>(end - at));
    if (interpreter.empty()) {
      QoStreamLockScope lock(qoErr);
      qoErr << "CgiHandler: Warning: Executable ";
      writeQuoted(qoErr, scriptName);
      qoErr << " starts with #!, but no interpreter was found. Will try running it as a binary.\n";
    }
  }
  QoLockScope lock(mMutex);
  if (mInterpreterCache.size() >= kMaxCachedInterpreters) {
    mInterpreterCache.clear();
  }
  mInterpreterCache[scriptName] = CachedInterpreter{modified, interpreter};
  return true;
}

bool CgiHandler::handle(WbsTransaction* tx) {
  WbsHttpRequest* request = tx->request();
  WbsHttpResponse* response = tx->response();
  const char* path = request->effectivePath();
  if (path == nullptr) {
    return false;
  }
  QoRegexMatch match;
  const CgiScriptDef* scriptDef = nullptr;
  for (u32 index = 0; index < mScriptDefs.count() && scriptDef == nullptr; ++index) {
    if (mScriptDefs[index]->match(path, match)) {
      scriptDef = mScriptDefs[index];
    }
  }
  if (scriptDef == nullptr) {
    return false;
  }
  std::string scriptName = captureText(match, scriptDef->scriptGroup);
  std::string pathInfo = captureText(match, scriptDef->pathInfoGroup);
  if (scriptName.empty() || (!pathInfo.empty() && !pathInfoStaysInside(pathInfo.c_str()))) {
    return false;
  }
  std::string realPath;
  i64 modified = 0;
  if (!resolveScript(scriptName.c_str(), realPath, modified)) {
    return false;
  }
  std::string interpreter;
  if (!scriptDef->interpreter.isEmpty()) {
    interpreter = scriptDef->interpreter.text();
  } else if (!findInterpreter(scriptName.c_str(), realPath, modified, interpreter)) {
    return false;
  }

  CgiRequest cgi(*request, scriptName.c_str(), pathInfo.c_str(), mDocumentRoot.c_str(), mScriptRoot.c_str(),
                 mResourceRoot.c_str());
  const char* withInterpreter[] = {interpreter.c_str(), scriptName.c_str(), nullptr};
  const char* direct[] = {scriptName.c_str(), nullptr};
  WbsChildCommand command{interpreter.empty() ? realPath.c_str() : interpreter.c_str(),
                          interpreter.empty() ? direct : withInterpreter, cgi.environment(),
                          mScriptRoot.c_str()};
  if (mDebugShowEnvironment) {
    QoStreamLockScope lock(qoErr);
    QoCbuf commandLine;
    writeCommandLine(commandLine, command);
    qoErr << "CgiHandler: Running ";
    writeQuoted(qoErr, commandLine.buffer());
    qoErr << " with: \n" << cgi;
  }

  QoCbuf output;
  u32 bodyLength = cgi.body != nullptr && cgi.bodyLength > 0 ? static_cast<u32>(cgi.bodyLength) : 0;
  WbsChildOutcome outcome = runCgiProcess(command, cgi.body, bodyLength, mLimits, output);
  switch (outcome) {
    case WbsChildOutcome::TIMED_OUT:
      response->status = 504;
      return false;
    case WbsChildOutcome::STOPPED:
      response->status = 503;
      return false;
    case WbsChildOutcome::START_FAILED:
    case WbsChildOutcome::OUTPUT_TOO_LARGE:
      response->status = 500;
      return false;
    case WbsChildOutcome::SUCCEEDED:
    case WbsChildOutcome::EXIT_ERROR:
      break;
  }
  if (output.isEmpty()) {
    response->status = 500;
    return false;
  }
  parseOutput(output, outcome == WbsChildOutcome::SUCCEEDED ? 200 : 500, *response);
  return true;
}

void CgiHandler::parseOutput(const QoCbuf& output, u32 defaultStatus, WbsHttpResponse& response) const {
  const char* text = output.buffer();
  u32 size = output.cursor();
  u32 at = 0;
  bool hasBody = false;
  QoCbuf passed;
  bool statusGiven = false;
  while (at < size) {
    while (at < size && isBlank(text[at])) {
      ++at;
    }
    const char* lineFeed = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    u32 end = lineFeed != nullptr ? static_cast<u32>(lineFeed - text) : size;
    u32 next = lineFeed != nullptr ? end + 1 : size;
    while (end > at && isBlank(text[end - 1])) {
      --end;
    }
    if (end == at) {
      hasBody = lineFeed != nullptr;
      at = next;
      break;
    }
    takeHeaderLine(text + at, end - at, response, passed, statusGiven);
    at = next;
  }
  if (!passed.isEmpty()) {
    if (mDebugShowCustomHeaders) {
      QoStreamLockScope lock(qoErr);
      qoErr << "Custom Headers:\n";
      QoCbuf escaped;
      for (const char* line = passed.buffer(); *line != 0;) {
        const char* lineEnd = std::strchr(line, '\n');
        std::string one(line, static_cast<size_t>(lineEnd - line));
        qoErr << "  \"" << qouEscape(escaped, one.c_str(), false) << "\"\n";
        line = lineEnd + 1;
      }
    }
    response.customHeaders.assign(passed.buffer(), static_cast<i32>(passed.cursor()));
  }
  if (response.status == 0 && !statusGiven) {
    response.status = defaultStatus;
  }
  // A Status line that names no status the server can send gives 500.
  if (response.status < 200 || response.status > 599) {
    response.status = 500;
  }
  if (hasBody && response.status != 204 && response.status != 304) {
    response.content.assign(text + at, static_cast<i32>(size - at));
  } else {
    response.content.unset();
  }
}

void CgiHandler::takeHeaderLine(const char* line, u32 length, WbsHttpResponse& response, QoCbuf& passed,
                                bool& statusGiven) const {
  if (length > kMaxHeaderLine || hasControlByte(line, length)) {
    QoStreamLockScope lock(qoErr);
    qoErr << "CgiHandler: output header line of " << length
          << " bytes dropped: " << (length > kMaxHeaderLine ? "too long" : "control bytes") << "\n";
    return;
  }
  char work[kMaxHeaderLine + 1];
  std::memcpy(work, line, length);
  work[length] = 0;
  char* colon = std::strchr(work, ':');
  bool wellFormed = colon != nullptr && colon != work;
  for (char* at = work; wellFormed && at < colon; ++at) {
    wellFormed = isTokenChar(*at);
  }
  if (!wellFormed) {
    if (mDebugShowCustomHeaders) {
      QoStreamLockScope lock(qoErr);
      qoErr << "CgiHandler: output line dropped, not a header: ";
      writeQuoted(qoErr, work);
      qoErr << "\n";
    }
    return;
  }
  *colon = 0;
  const char* value = colon + 1;
  while (*value == ' ' || *value == '\t') {
    ++value;
  }
  if (strcasecmp(work, "status") == 0) {
    long status = std::strtol(value, nullptr, 10);
    response.status = status > 0 && status < 1000 ? static_cast<u32>(status) : 0;
    statusGiven = true;
  } else if (strcasecmp(work, "content-type") == 0) {
    response.setContentType(value);
  } else if (strcasecmp(work, "location") == 0) {
    response.location.assign(value);
  } else if (strcasecmp(work, "cache-control") == 0) {
    response.cacheControl.assign(value);
  } else if (strcasecmp(work, "x-powered-by") == 0) {
    return;
  } else {
    for (const char* framing : kFramingHeaders) {
      if (strcasecmp(work, framing) == 0) {
        if (mDebugShowCustomHeaders) {
          QoStreamLockScope lock(qoErr);
          qoErr << "CgiHandler: framing header from the script dropped: " << work << "\n";
        }
        return;
      }
    }
    *colon = ':';
    passed.write(work, length);
    passed << "\n";
  }
}
