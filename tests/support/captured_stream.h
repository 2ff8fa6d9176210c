// Test support: collects what a standard stream (qoErr or qoOut) writes while the
// object lives, in place of the stream's own sink, so that tests can pin exact texts.
//
//   CapturedStream err(qoErr);
//   ...
//   EXPECT_EQ(err.text(), "expected line\n");
#pragma once

#include <string>

#include "libs/runtime/qo_sink_stream.h"

class CapturedStream : public QoStreamSink {
 public:
  explicit CapturedStream(QoSinkStream& stream)
      : mStream(stream), mStandardSink(&stream == &qoErr ? static_cast<QoStreamSink&>(qoStderrSink)
                                                          : static_cast<QoStreamSink&>(qoStdoutSink)) {
    mStream.removeSink(mStandardSink);
    mStream.addSink(*this);
  }
  ~CapturedStream() override {
    mStream.removeSink(*this);
    mStream.addSink(mStandardSink);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  void write(const char* data, u32 length) override { mText.append(data, length); }
  void flush() override {}

  const std::string& text() const { return mText; }
  void clear() { mText.clear(); }

 private:
  QoSinkStream& mStream;
  QoStreamSink& mStandardSink;
  std::string mText;
};
