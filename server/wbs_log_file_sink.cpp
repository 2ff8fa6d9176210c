#include "server/wbs_log_file_sink.h"

#include <cerrno>
#include <cstring>

#include "libs/platform/qop_error.h"
#include "libs/qof/src/qof_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_symbol.h"

namespace {

// The text before the last '/' or '\\', empty when there is none.
QoSymbol directoryPart(const char* name) {
  const char* last = nullptr;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') {
      last = at;
    }
  }
  return last == nullptr ? QoSymbol() : QoSymbol(name, static_cast<int>(last - name));
}

void makeDirectory(const char* name, const char* what) {
  QoSymbol directory = directoryPart(name);
  if (directory.isEmpty()) {
    return;
  }
  QofPath path(directory);
  if (!path.createDirectory() && path.errorCode() != QOF_ERROR_EXISTS) {
    qoErr << "Error making " << what << " file directory \"" << name << "\": " << path.errorText() << "\n";
  }
}

}  // namespace

std::unique_ptr<WbsLogFileSink> WbsLogFileSink::open(const char* name, const char* what) {
  makeDirectory(name, what);
  // "e": close-on-exec.
  std::FILE* file = std::fopen(name, "a+e");
  if (file == nullptr) {
    int error = errno;
    qoErr << "Error opening " << what << " \"" << name << "\": " << qopErrorText(error) << "\n";
    return nullptr;
  }
  return std::unique_ptr<WbsLogFileSink>(new WbsLogFileSink(file));
}

WbsLogFileSink::~WbsLogFileSink() { std::fclose(mFile); }

void WbsLogFileSink::write(const char* data, u32 length) { std::fwrite(data, 1, length, mFile); }

void WbsLogFileSink::flush() { std::fflush(mFile); }
