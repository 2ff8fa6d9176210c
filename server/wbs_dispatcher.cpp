#include "server/wbs_dispatcher.h"

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_thread.h"
#include "server/wbs_connection.h"
#include "server/wbs_debug_tokens.h"
#include "server/wbs_socket.h"

struct WbsDispatcher::WorkerStart {
  WbsDispatcher* dispatcher;
  bool permanent;
};

struct WbsDispatcher::ListenStart {
  WbsDispatcher* dispatcher;
  WbsSocket* listener;
  // Null for a socket that its owner keeps.
  std::unique_ptr<WbsSocket> owned;
  u32 port;
};

namespace {

void closeAndDelete(WbsConnection* connection) {
  connection->close();
  delete connection;
}

}  // namespace

WbsDispatcher::WbsDispatcher(WbsConnectionServer& server, const WbsWorkerSettings& settings)
    : mServer(server), mSettings(settings) {}

WbsDispatcher::~WbsDispatcher() { stop(); }

void WbsDispatcher::startWorkers() {
  if (mWorkersStarted) {
    return;
  }
  mWorkersStarted = true;
  mRunning.store(true);
  if (mSettings.minWorkers == 0) {
    QoStreamLockScope scope(qoErr);
    qoErr << "Warning: spawnMinWorkers is 0: no worker will take a connection\n";
  }
  for (u32 started = 0; started < mSettings.minWorkers; ++started) {
    mWorkerSlots.fetch_add(1);
    startWorker(true);
  }
}

bool WbsDispatcher::startWorker(bool permanent) {
  QoThread thread;
  auto* start = new WorkerStart{this, permanent};
  if (thread.start(&WbsDispatcher::workerEntry, start) && thread.detach()) {
    return true;
  }
  delete start;
  mWorkerSlots.fetch_sub(1);
  QoStreamLockScope scope(qoErr);
  qoErr << "Failed to start worker thread\n";
  return false;
}

u32 WbsDispatcher::workerEntry(void* argument) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
  start->dispatcher->workerLoop(start->permanent);
  return 0;
}

bool WbsDispatcher::reserveTemporarySlot() {
  u32 running = mWorkerSlots.load();
  while (running < mSettings.maxWorkers) {
    if (mWorkerSlots.compare_exchange_weak(running, running + 1)) {
      return true;
    }
  }
  return false;
}

void WbsDispatcher::workerLoop(bool permanent) {
  const WbsWorkerWords& words = wbsWorkerWords();
  WbsWorkerState state;
  state.set(words.created);
  addWorker(&state);
  u32 allowance = permanent ? 0 : mSettings.workerNumSleeps;
  u32 idle = 0;
  while (!isStopping()) {
    WbsQueuedConnection item;
    u32 queued = pop(&item);
    state.set(words.polled);
    if (queued > 0) {
      if (queued > mSettings.numTasksSpawnWorker && reserveTemporarySlot()) {
        startWorker(false);
      }
      serve(item, state);
      idle = 0;
      continue;
    }
    state.set(words.sleeping);
    bool arrived = waitForWork(allowance != 0);
    if (!arrived && allowance != 0 && ++idle >= allowance) {
      break;
    }
  }
  state.set(words.ending);
  removeWorker(&state);
}

void WbsDispatcher::serve(const WbsQueuedConnection& item, WbsWorkerState& state) {
  const WbsWorkerWords& words = wbsWorkerWords();
  state.set(words.serving);
  mServer.serveConnection(*item.connection, item.port, state);
  state.set(words.served);
  if (wbsConnProfileToken.isEnabled()) {
    item.connection->printProfile(qoErr);
  }
  closeAndDelete(item.connection);
}

bool WbsDispatcher::waitForWork(bool timed) {
  QoLockScope scope(mInLock);
  if (mQueued.load() > 0 || isStopping()) {
    return true;
  }
  if (!timed) {
    mWorkArrived.wait(mInLock);
    return true;
  }
  return mWorkArrived.waitFor(mInLock, qoSleepUsecToMsec(mSettings.workerSleepTime));
}

void WbsDispatcher::addWorker(WbsWorkerState* state) {
  QoLockScope scope(mOutLock);
  mWorkers.push_back(state);
}

void WbsDispatcher::removeWorker(WbsWorkerState* state) {
  {
    QoLockScope scope(mOutLock);
    for (u32 at = 0; at < mWorkers.count(); ++at) {
      if (mWorkers[at] == state) {
        for (u32 next = at + 1; next < mWorkers.count(); ++next) {
          mWorkers[next - 1] = mWorkers[next];
        }
        mWorkers.resize(mWorkers.count() - 1);
        break;
      }
    }
  }
  // The last touch of the dispatcher: the stop may free it once the count is 0.
  mWorkerSlots.fetch_sub(1);
}

bool WbsDispatcher::push(WbsConnection* connection, u32 port) {
  {
    QoLockScope scope(mInLock);
    if (mIncoming.count() < kMaxIncoming && !isStopping()) {
      mIncoming.push_back(WbsQueuedConnection{connection, port});
      mQueued.fetch_add(1);
      mWorkArrived.signal();
      return true;
    }
  }
  closeAndDelete(connection);
  return false;
}

void WbsDispatcher::moveIncomingToRing() {
  QoLockScope scope(mInLock);
  for (const WbsQueuedConnection& item : mIncoming) {
    mRing.push(item);
  }
  mIncoming.clear();
}

u32 WbsDispatcher::pop(WbsQueuedConnection* out) {
  QoLockScope scope(mOutLock);
  if (mRing.isEmpty()) {
    moveIncomingToRing();
  }
  u32 queued = mRing.count();
  if (queued == 0) {
    return 0;
  }
  ++mHandled;
  mRing.pop(*out);
  mQueued.fetch_sub(1);
  return queued;
}

bool WbsDispatcher::listen(u32 port, u32 address) {
  auto listener = std::make_unique<WbsSocket>(port, WbsSocket::kListenBacklog, false, address);
  if (!listener->isValid()) {
    return false;
  }
  u32 bound = listener->localPort();
  return adopt(std::move(listener), bound);
}

bool WbsDispatcher::adopt(std::unique_ptr<WbsSocket> listener, u32 port) {
  WbsSocket* socket = listener.get();
  return startListenThread(
      std::make_unique<ListenStart>(ListenStart{this, socket, std::move(listener), port}));
}

bool WbsDispatcher::serveOn(WbsSocket& listener, u32 port) {
  return startListenThread(std::make_unique<ListenStart>(ListenStart{this, &listener, nullptr, port}));
}

bool WbsDispatcher::startListenThread(std::unique_ptr<ListenStart> start) {
  mRunning.store(true);
  WbsSocket* socket = start->listener;
  {
    QoLockScope scope(mListenLock);
    mListeners.push_back(socket);
  }
  QoThread thread;
  if (thread.start(&WbsDispatcher::listenEntry, start.get()) && thread.detach()) {
    start.release();
    return true;
  }
  QoLockScope scope(mListenLock);
  mListeners.resize(mListeners.count() - 1);
  return false;
}

u32 WbsDispatcher::listenPort(u32 index) const {
  QoLockScope scope(mListenLock);
  return index < mListeners.count() ? mListeners[index]->localPort() : 0;
}

u32 WbsDispatcher::listenEntry(void* argument) {
  std::unique_ptr<ListenStart> start(static_cast<ListenStart*>(argument));
  WbsDispatcher* dispatcher = start->dispatcher;
  dispatcher->listenLoop(*start->listener, start->port);
  QoLockScope scope(dispatcher->mListenLock);
  QoVector<WbsSocket*>& listeners = dispatcher->mListeners;
  for (u32 at = 0; at < listeners.count(); ++at) {
    if (listeners[at] == start->listener) {
      listeners[at] = listeners.back();
      listeners.resize(listeners.count() - 1);
      break;
    }
  }
  start->owned.reset();
  return 0;
}

void WbsDispatcher::listenLoop(WbsSocket& listener, u32 port) {
  u32 backoff = kFirstAcceptBackoffMicroseconds;
  while (mRunning.load(std::memory_order_relaxed) && !listener.isStopped()) {
    WbsConnection* connection = listener.accept();
    if (connection == nullptr) {
      if (!listener.isStopped()) {
        qoSleepUsec(backoff);
        backoff = backoff * 2 > kMaxAcceptBackoffMicroseconds ? kMaxAcceptBackoffMicroseconds : backoff * 2;
      }
      continue;
    }
    backoff = kFirstAcceptBackoffMicroseconds;
    if (mServer.isBannedAddress(connection->remoteAddress())) {
      closeAndDelete(connection);
      continue;
    }
    push(connection, port);
  }
}

void WbsDispatcher::stop() {
  if (mStopped) {
    return;
  }
  mStopped = true;
  stopListeners();
  if (mWorkerSlots.load() > 0) {
    qoSleepUsec(mSettings.stopPauseMicroseconds);
  }
  stopWorkers();
  closeQueued();
}

void WbsDispatcher::stopListeners() {
  bool taken = qoLockIfUsed(mListenLock);
  mRunning.store(false);
  if (mListeners.count() == 0) {
    qoUnlockIfTaken(mListenLock, taken);
    return;
  }
  {
    QoStreamLockScope scope(qoErr);
    qoErr << "waiting for " << mListeners.count() << " listen threads to terminate...";
  }
  for (WbsSocket* listener : mListeners) {
    listener->stop();
  }
  while (mListeners.count() > 0) {
    qoUnlockIfTaken(mListenLock, taken);
    qoSleepUsec(1000);
    taken = qoLockIfUsed(mListenLock);
  }
  qoUnlockIfTaken(mListenLock, taken);
  QoStreamLockScope scope(qoErr);
  qoErr << "done.\n";
}

void WbsDispatcher::stopWorkers() {
  u32 running;
  {
    QoLockScope scope(mInLock);
    // Counted before the stop is set, so that the line tells how many were asked to end.
    running = mWorkerSlots.load();
    mStop.store(true);
    mWorkArrived.signalAll();
  }
  if (running == 0) {
    return;
  }
  {
    QoStreamLockScope scope(qoErr);
    qoErr << "waiting for " << running << " worker threads to terminate...";
  }
  while (mWorkerSlots.load() > 0) {
    qoSleepUsec(1000);
  }
  QoStreamLockScope scope(qoErr);
  qoErr << "done.\n";
}

void WbsDispatcher::closeQueued() {
  QoLockScope outScope(mOutLock);
  moveIncomingToRing();
  WbsQueuedConnection item;
  while (mRing.pop(item)) {
    closeAndDelete(item.connection);
  }
  mQueued.store(0);
}

void WbsDispatcher::writeStatistics(QoStream& stream) {
  QoLockScope outScope(mOutLock);
  QoLockScope inScope(mInLock);
  stream << "Queued: " << mIncoming.count() << "/" << mRing.count() << ", Handled: " << mHandled
         << ", Workers: " << mWorkers.count() << "     ";
  if (mWorkers.count() > 0) {
    stream.padToColumn(kStateColumn, " ");
    for (WbsWorkerState* state : mWorkers) {
      stream << state->word() << " ";
    }
  }
  mHandled = 0;
}

QoStream& operator<<(QoStream& stream, WbsDispatcher& dispatcher) {
  dispatcher.writeStatistics(stream);
  return stream;
}
