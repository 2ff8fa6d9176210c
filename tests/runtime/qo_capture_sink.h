// QoCaptureSink: a QoStreamSink for tests that keeps every byte handed to it, so that a
// test can pin the exact text a piece of code writes to qoErr or qoOut.
//
//   QoCaptureSink capture(qoErr);            // attached for the scope of the test
//   doSomethingThatFails();
//   EXPECT_EQ(capture.text(), "Error reading \"x\"\n");
//
//   QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);  // and keep the terminal clean
//
// With kSilence the stream's standard sink (qoStderrSink on qoErr, qoStdoutSink on
// qoOut) is removed while the capture is attached and added back afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "libs/runtime/qo_sink_stream.h"

class QoCaptureSink : public QoStreamSink {
 public:
  enum Mode { kAlongside, kSilence };

  // A sink attached to nothing; add it to a stream yourself.
  QoCaptureSink() = default;

  // Attaches to stream until destruction.
  explicit QoCaptureSink(QoSinkStream& stream, Mode mode = kAlongside) : mStream(&stream) {
    if (mode == kSilence) {
      mSilenced = standardSinkOf(stream);
    }
    if (mSilenced != nullptr) {
      stream.removeSink(*mSilenced);
    }
    stream.addSink(*this);
  }

  ~QoCaptureSink() override {
    if (mStream == nullptr) {
      return;
    }
    mStream->removeSink(*this);
    if (mSilenced != nullptr) {
      mStream->addSink(*mSilenced);
    }
  }

  QoCaptureSink(const QoCaptureSink&) = delete;
  QoCaptureSink& operator=(const QoCaptureSink&) = delete;

  void write(const char* data, u32 length) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mText.append(data, length);
    mWrites.emplace_back(data, length);
  }

  void flush() override {
    std::lock_guard<std::mutex> guard(mMutex);
    ++mFlushes;
    mTextAtFlush.push_back(mText);
  }

  // Everything received so far.
  std::string text() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mText;
  }
  // Forgets what was received, for the next step of a test.
  void clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mText.clear();
    mWrites.clear();
  }
  // Each write as received.
  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mWrites;
  }
  u32 flushes() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFlushes;
  }
  // The text as it stood at each flush.
  std::vector<std::string> textAtFlushes() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mTextAtFlush;
  }
  void reset() {
    std::lock_guard<std::mutex> guard(mMutex);
    mText.clear();
    mWrites.clear();
    mTextAtFlush.clear();
    mFlushes = 0;
  }

 private:
  static QoStreamSink* standardSinkOf(QoSinkStream& stream) {
    if (&stream == &qoErr) {
      return &qoStderrSink;
    }
    if (&stream == &qoOut) {
      return &qoStdoutSink;
    }
    return nullptr;
  }

  QoSinkStream* mStream = nullptr;
  QoStreamSink* mSilenced = nullptr;
  mutable std::mutex mMutex;
  std::string mText;
  std::vector<std::string> mWrites;
  std::vector<std::string> mTextAtFlush;
  u32 mFlushes = 0;
};
