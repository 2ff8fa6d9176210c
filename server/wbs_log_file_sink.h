// WbsLogFileSink: a log file of the server as a sink of a QoSinkStream. The system log
// is a second sink of qoErr, so that it holds a copy of every diagnostic line; the
// access log is the only sink of the server's access-log stream.
//
//   std::unique_ptr<WbsLogFileSink> log = WbsLogFileSink::open("logs/system.log", "system log");
//   if (log != nullptr) qoErr.addSink(*log);      // remove it before it goes
//
// The file is opened for appending and close-on-exec, so a CGI child never inherits it;
// the sink closes it when it is destroyed. Writes come from the stream, which takes its
// own lock around them.
#pragma once

#include <cstdio>
#include <memory>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_types.h"

class WbsLogFileSink final : public QoStreamSink {
 public:
  // The file name, with every missing directory above it made first; null after
  // "Error making <what> file directory " or "Error opening <what> " with the name and
  // the reason on qoErr.
  static std::unique_ptr<WbsLogFileSink> open(const char* name, const char* what);
  ~WbsLogFileSink() override;
  WbsLogFileSink(const WbsLogFileSink&) = delete;
  WbsLogFileSink& operator=(const WbsLogFileSink&) = delete;

  void write(const char* data, u32 length) override;
  void flush() override;

 private:
  explicit WbsLogFileSink(std::FILE* file) : mFile(file) {}

  std::FILE* mFile;
};
