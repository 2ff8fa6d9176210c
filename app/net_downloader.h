// NetDownloader: fetches one URL at a time over HTTP and appends the body to any QoStream
// (normally a QoCbuf), keeping the outcome of the last transfer as a state with a text.
// The network sync makes one downloader per sync and uses it for the manifest and every
// pack; isInternetConnected is asked before a sync starts.
//
//   NetDownloader downloader;
//   QoCbuf body;
//   if (!downloader.download(url, body)) {
//     qoErr << downloader.errorText();      // "Http response 404 for \"...\"\n"
//   }
//
// Only http and https URLs are fetched; any other scheme (file, ftp, ...) fails as a
// transfer error before anything is read. Redirects are not followed (a 301 is an answer
// other than 200), no proxy, cookie or user-agent is set by us, and the limits below end
// a transfer whose server does not connect in time, stalls or trickles. A body larger
// than the transfer's bound ends it as a transfer error ("Maximum file size exceeded")
// with at most the bound appended to the output. A transfer also ends, within about a
// second, once the program is asked to close (qop_close_signals.h), and none starts
// after that ("Operation was aborted by an application callback"). Failures are reported
// through the state and errorText only, never on a stream. User names and passwords in
// a URL are left out of every text the downloader shows.
//
// One transfer at a time per downloader: the lock "NetDownloader" is held from setup to
// the end of perform (while locking is in use, qo_mutex.h) and released on every way out.
#pragma once

#include <cstddef>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_thread.h"
#include "libs/runtime/qo_types.h"

class QoCbuf;

// The build setting QUILLET_TRANSFER_TIME_LIMIT_SECONDS: the default total time of a
// transfer.
extern const u32 kNetTransferTimeLimitSeconds;

// The largest body that a transfer takes unless told otherwise: the archive reader's
// own bound on a pack, so that nothing larger than a pack can be is ever held.
inline constexpr u64 kNetDefaultMaxBodyBytes = 256ull << 20;

// The limits of a transfer. The download runs on the thread of the message loop, so a
// server that stalls, trickles or never ends must not hold it: the low-speed window is
// what bounds the wait for a silent server, the total time what bounds a slow one.
struct NetDownloaderLimits {
  // Longest wait for the connection to the server, in seconds.
  u32 mConnectSeconds = 10;
  // A transfer slower than mLowSpeedBytesPerSecond for mLowSpeedSeconds in a row is
  // ended as a transfer error ("Timeout was reached"): a server that sends nothing, or a
  // byte now and then, is given up within a few seconds.
  u32 mLowSpeedBytesPerSecond = 512;
  u32 mLowSpeedSeconds = 5;
  // Longest time of a whole transfer, in seconds (the build setting
  // QUILLET_TRANSFER_TIME_LIMIT_SECONDS); 0 for none.
  u32 mTotalSeconds = kNetTransferTimeLimitSeconds;
};

// The limits that each new downloader starts with. Change them while no downloader is
// being made on another thread (at start-up, or in a test).
NetDownloaderLimits& netDownloaderDefaultLimits();

// The notice at the end of a transfer that got an HTTP answer: the URL, the output
// stream, and whether the status was 200.
using NetDownloadDone = void (*)(const char* url, QoStream& output, bool success);

class NetDownloader {
 public:
  enum State : u32 {
    kSuccess = 0,
    kNoHandle = 1,       // the transfer handle could not be made
    kTransferError = 2,  // the library reported an error (connection, time or size limit,
                         // scheme, a close request)
    kHttpError = 3,      // an HTTP status other than 200
    kInProgress = 4      // set up and running
  };

  // State 0, result code 0, HTTP code 200, no URL. Without a transfer handle (the
  // library failed, or fault "curl-easy-init" is on, qop_fault.h) every transfer fails
  // with state 1.
  NetDownloader();
  // Waits for an asynchronous transfer that still runs, then frees the handle.
  ~NetDownloader();
  NetDownloader(const NetDownloader&) = delete;
  NetDownloader& operator=(const NetDownloader&) = delete;

  // What the library's callbacks see of the transfer that runs: the output, the body
  // bound and what came so far.
  struct Transfer {
    QoStream* mOutput = nullptr;
    u64 mMaxBodyBytes = 0;
    u64 mBodyBytes = 0;
    bool mTooLarge = false;
  };

  // A synchronous transfer; true only for HTTP status 200. The body is appended to
  // output as it arrives, also for an answer with another status: empty it before. A
  // body of more than maxBodyBytes ends the transfer as a transfer error.
  bool download(const char* url, QoStream& output, u64 maxBodyBytes = kNetDefaultMaxBodyBytes);

  // The first half of a transfer: takes the lock, state 4, and sets up the URL, the
  // output, the body bound and the limits. False (state 1, lock released) without a
  // handle; otherwise true with the lock still held, to be released by perform.
  bool setup(const char* url, QoStream& output, u64 maxBodyBytes = kNetDefaultMaxBodyBytes);
  // The second half: runs the transfer set up before and releases the lock. 0 on
  // status 200 (state 0), else 1 (state 2 or 3). done, when given, is called with the
  // URL, output and whether the status was 200 once an answer arrived (not after a
  // transfer error), while the state still reads 4.
  u32 perform(const char* url, QoStream& output, NetDownloadDone done = nullptr);
  // The transfer on a thread of its own: setup here, perform on the thread, which then
  // calls done. True when the thread was started. url and output must stay valid until
  // done is called; done is the only notice of the end, and it is not called after a
  // transfer error. A transfer that is still running is waited for first.
  bool downloadAsync(const char* url, QoStream& output, NetDownloadDone done);

  // Writes the text of the state to out; any thread may ask for it.
  void writeErrorText(QoStream& out) const;
  // The text of the state. States 2, 3 and unknown ones are built in one buffer of the
  // process that the next call (on any downloader) overwrites: main thread only
  // (elsewhere writeErrorText).
  const char* errorText() const;

  u32 state() const { return mState; }
  // The library's result code of the last transfer (a CURLcode).
  int curlCode() const { return mCurlCode; }
  u32 httpCode() const { return mHttpCode; }
  // The URL of the last transfer, without user name or password.
  QoSymbol lastUrl() const { return mUrl; }
  // True when the last transfer was ended (or not begun) because the program is closing.
  bool cutByClose() const;
  bool hasHandle() const { return mHandle != nullptr; }

  // The limits of this downloader's next transfers.
  void setLimits(const NetDownloaderLimits& limits) { mLimits = limits; }
  const NetDownloaderLimits& limits() const { return mLimits; }

 private:
  static u32 runAsync(void* record);
  void releaseLock();
  // The text of states 0, 1 and 4, or null for the states whose text is built.
  const char* fixedStateText() const;
  // Appends the built text of states 2, 3 and unknown ones to text.
  void composeFailureText(QoCbuf& text) const;

  void* mHandle = nullptr;  // the library's easy handle
  int mCurlCode = 0;
  u32 mHttpCode = 200;
  u32 mState = kSuccess;
  QoSymbol mUrl;
  NetDownloaderLimits mLimits;
  Transfer mTransfer;
  QoThread mThread;
  QoMutex mMutex{"NetDownloader"};
  bool mLockTaken = false;
};

// The library's write callback: appends size * count bytes to the QoStream given as
// userData and reports all of them taken.
size_t netDownloaderWrite(char* data, size_t size, size_t count, void* userData);

// The library's process-wide set-up, done once; every downloader calls it before its
// first handle, and start-up may call it early, before other threads run.
void netDownloaderGlobalInit();

// url without the user name and password of its authority ("http://user:pw@host/x"
// gives "http://host/x"); any other URL as it is.
QoSymbol netUrlWithoutCredentials(const char* url);

// True when the system has an internet connection configured (qop_connected.h).
bool isInternetConnected();
