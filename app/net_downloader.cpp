#include "app/net_downloader.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_connected.h"
#include "libs/platform/qop_fault.h"
#include "libs/runtime/qo_cbuf.h"

#ifndef QUILLET_TRANSFER_TIME_LIMIT_SECONDS
#error "QUILLET_TRANSFER_TIME_LIMIT_SECONDS is set by app/CMakeLists.txt"
#endif

const u32 kNetTransferTimeLimitSeconds = QUILLET_TRANSFER_TIME_LIMIT_SECONDS;

namespace {

// URLs come from server lists and manifests, which are outside input; without this the
// library would as readily read a local file or speak ftp, smb or gopher for them.
constexpr const char* kAllowedProtocols = "http,https";

// What a thread of downloadAsync needs; the thread frees it.
struct AsyncTransfer {
  const char* mUrl;
  QoStream* mOutput;
  NetDownloadDone mDone;
  NetDownloader* mDownloader;
};

CURL* easyHandle(void* handle) { return static_cast<CURL*>(handle); }

// The write callback of a transfer: the body goes on to the output until it would pass
// the transfer's bound; then the short count ends the transfer.
size_t writeBounded(char* data, size_t size, size_t count, void* userData) {
  NetDownloader::Transfer& transfer = *static_cast<NetDownloader::Transfer*>(userData);
  u64 length = static_cast<u64>(size) * count;
  if (transfer.mBodyBytes + length > transfer.mMaxBodyBytes) {
    transfer.mTooLarge = true;
    return 0;
  }
  transfer.mBodyBytes += length;
  return netDownloaderWrite(data, size, count, transfer.mOutput);
}

// Called by the library about once a second even while nothing arrives; a non-zero
// answer ends the transfer, so a close request is answered during any wait.
int abortWhenClosing(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return qopCloseRequested() ? 1 : 0;
}

// The library's own sockets would be inherited by every child the program starts.
curl_socket_t openCloseOnExecSocket(void*, curlsocktype, curl_sockaddr* address) {
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

QoCbuf& errorTextBuffer() {
  static QoCbuf text;
  return text;
}

// The length of url's scheme up to "://", or 0 when it does not start with one.
size_t schemeLength(const char* url) {
  size_t length = 0;
  while (std::isalnum(static_cast<unsigned char>(url[length])) || url[length] == '+' ||
         url[length] == '-' || url[length] == '.') {
    ++length;
  }
  return length > 0 && std::strncmp(url + length, "://", 3) == 0 ? length : 0;
}

}  // namespace

NetDownloaderLimits& netDownloaderDefaultLimits() {
  static NetDownloaderLimits limits;
  return limits;
}

void netDownloaderGlobalInit() {
  // A function-local static is initialised exactly once, even when two threads make
  // their first downloader at the same time. Should it fail, curl_easy_init tries again
  // itself and gives no handle when that fails too.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  static_cast<void>(result);
}

NetDownloader::NetDownloader() : mLimits(netDownloaderDefaultLimits()) {
  netDownloaderGlobalInit();
  if (!qopFault("curl-easy-init")) {
    mHandle = curl_easy_init();
  }
}

NetDownloader::~NetDownloader() {
  if (mThread.isValid()) {
    mThread.join();
  }
  releaseLock();
  if (mHandle != nullptr) {
    curl_easy_cleanup(easyHandle(mHandle));
  }
}

bool NetDownloader::download(const char* url, QoStream& output, u64 maxBodyBytes) {
  return setup(url, output, maxBodyBytes) && perform(url, output) == 0;
}

bool NetDownloader::setup(const char* url, QoStream& output, u64 maxBodyBytes) {
  mLockTaken = qoLockIfUsed(mMutex);
  mState = kInProgress;
  mHttpCode = 200;
  mCurlCode = CURLE_OK;
  if (mHandle == nullptr) {
    mState = kNoHandle;
    releaseLock();
    return false;
  }
  mTransfer = Transfer{&output, maxBodyBytes, 0, false};
  CURL* curl = easyHandle(mHandle);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBounded);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&mTransfer));
  // Refuses at once a body whose announced length is too large; one of unknown length
  // is stopped by writeBounded.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenClosing);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExecSocket);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(mLimits.mConnectSeconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(mLimits.mLowSpeedBytesPerSecond));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(mLimits.mLowSpeedSeconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(mLimits.mTotalSeconds));
  // Time limits must not be carried out with signals: other threads of the program run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  return true;
}

u32 NetDownloader::perform(const char* url, QoStream& output, NetDownloadDone done) {
  if (mHandle == nullptr) {
    mState = kNoHandle;
    releaseLock();
    return 1;
  }
  CURL* curl = easyHandle(mHandle);
  // A program that is closing starts no transfer: the answer could not be used.
  mCurlCode = qopCloseRequested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
  if (mTransfer.mTooLarge) {
    mCurlCode = CURLE_FILESIZE_EXCEEDED;  // rather than the library's "Failed writing"
  }
  mUrl = netUrlWithoutCredentials(url);
  if (mCurlCode != CURLE_OK) {
    mState = kTransferError;
    releaseLock();
    return 1;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  mHttpCode = static_cast<u32>(status);
  if (done != nullptr) {
    done(url, output, mHttpCode == 200);
  }
  // The result is taken before the lock goes: the next transfer may begin at once.
  u32 result = mHttpCode == 200 ? 0 : 1;
  mState = result == 0 ? kSuccess : kHttpError;
  releaseLock();
  return result;
}

bool NetDownloader::downloadAsync(const char* url, QoStream& output, NetDownloadDone done) {
  if (mThread.isValid()) {
    mThread.join();
  }
  // The transfer counts as a lock user from its set-up on, so the lock is really taken
  // and a transfer begun meanwhile on another thread waits until this one ends.
  qoMutexAddRef();
  if (!setup(url, output)) {
    qoMutexRelease();
    return false;
  }
  auto record = std::make_unique<AsyncTransfer>(AsyncTransfer{url, &output, done, this});
  if (!mThread.start(runAsync, record.get())) {
    mState = kSuccess;  // no transfer took place
    releaseLock();
    qoMutexRelease();
    return false;
  }
  // The transfer thread owns the record from here on.
  record.release();
  return true;
}

u32 NetDownloader::runAsync(void* argument) {
  std::unique_ptr<AsyncTransfer> record(static_cast<AsyncTransfer*>(argument));
  u32 result = record->mDownloader->perform(record->mUrl, *record->mOutput, record->mDone);
  record.reset();
  qoMutexRelease();
  return result;
}

// A plain unlock rather than qoUnlockIfTaken: an asynchronous transfer takes the lock on
// the caller's thread and releases it on its own.
void NetDownloader::releaseLock() {
  if (!mLockTaken) {
    return;
  }
  mLockTaken = false;
  mMutex.unlock();
}

bool NetDownloader::cutByClose() const {
  return mState == kTransferError && mCurlCode == CURLE_ABORTED_BY_CALLBACK;
}

const char* NetDownloader::fixedStateText() const {
  switch (mState) {
    case kSuccess:
      return "Success";
    case kNoHandle:
      return "Net downloader not initialized";
    case kInProgress:
      return "Download in progress";
    default:
      return nullptr;
  }
}

void NetDownloader::composeFailureText(QoCbuf& text) const {
  if (mState == kTransferError) {
    text << "Curl hard error: " << curl_easy_strerror(static_cast<CURLcode>(mCurlCode))
         << ", while downloading \"" << mUrl << "\"\n";
  } else if (mState == kHttpError) {
    text << "Http response " << mHttpCode << " for \"" << mUrl << "\"\n";
  } else {
    text << "Unknown internal net downloader error (" << mState << ")\n";
  }
}

// Built in a buffer of its own, so that the stream's format state shapes no number in it.
void NetDownloader::writeErrorText(QoStream& out) const {
  const char* fixed = fixedStateText();
  if (fixed != nullptr) {
    out << fixed;
    return;
  }
  QoCbuf text;
  composeFailureText(text);
  out << text.buffer();
}

const char* NetDownloader::errorText() const {
  const char* fixed = fixedStateText();
  if (fixed != nullptr) {
    return fixed;
  }
  QoCbuf& text = errorTextBuffer();
  text.clear();
  composeFailureText(text);
  return text.buffer();
}

size_t netDownloaderWrite(char* data, size_t size, size_t count, void* userData) {
  size_t length = size * count;
  static_cast<QoStream*>(userData)->write(data, static_cast<u32>(length));
  return length;
}

QoSymbol netUrlWithoutCredentials(const char* url) {
  if (url == nullptr) {
    return QoSymbol("");
  }
  size_t scheme = schemeLength(url);
  const char* authority = scheme > 0 ? url + scheme + 3 : url;
  const char* authorityEnd = authority + std::strcspn(authority, "/?#");
  const char* lastAt = nullptr;
  for (const char* at = authority; at < authorityEnd; ++at) {
    if (*at == '@') {
      lastAt = at;
    }
  }
  if (lastAt == nullptr) {
    return QoSymbol(url);
  }
  QoCbuf text;
  text.write(url, static_cast<u32>(authority - url));
  text.write(lastAt + 1, static_cast<u32>(std::strlen(lastAt + 1)));
  return QoSymbol(text.buffer(), static_cast<int>(text.cursor()));
}

bool isInternetConnected() { return qopInternetConnected(); }
