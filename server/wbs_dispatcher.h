// WbsDispatcher: the server's threads and the queue between them. One listen thread per
// port accepts connections and queues them; worker threads take them one at a time and
// serve each to its end through the owner's WbsConnectionServer. A fixed number of
// permanent workers runs from the start; a worker that finds more connections waiting
// than spawnNumTasksSpawnWorker starts a temporary worker while fewer than
// spawnMaxWorkers run, and a temporary worker ends after spawnWorkerNumSleeps empty
// waits of spawnWorkerSleepTime each.
//
//   WbsDispatcher dispatcher(server, settings);   // server: a WbsConnectionServer
//   dispatcher.startWorkers();
//   if (!dispatcher.listen(8080, WbsSocket::kAnyAddress)) ...   // reason on qoErr
//   ...
//   dispatcher.stop();   // the orderly stop, with its lines on qoErr
//
// Idle workers wait on a condition instead of polling: a permanent worker sleeps until a
// connection arrives or the stop; a temporary one counts each wait that ran out as one
// empty poll. The number of workers never passes spawnMaxWorkers once temporary workers
// are involved: a slot is reserved before a thread starts. At most kMaxIncoming accepted
// connections wait for a batch move; a connection beyond that, or from an address the
// server bans, is closed at once without an answer.
//
// The stop closes the listening sockets and waits for their threads, pauses so that
// requests in hand can finish, then tells every worker to end (the connection loop asks
// isStopping before each request) and waits for them; connections still queued are
// closed. The destructor stops whatever still runs.
//
// Threads: start, listen and stop belong to the thread that owns the server; pop,
// isStopping and the statistics line are safe for any thread.
#pragma once

#include <atomic>
#include <memory>

#include "libs/runtime/qo_condition.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_ring.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"
#include "server/wbs_worker_state.h"

class QoStream;
class WbsConnection;
class WbsSocket;

// What the dispatcher's threads need of the server.
class WbsConnectionServer {
 public:
  // Serves connection until it ends, on a worker thread; the worker closes and deletes
  // the connection afterwards. state is the worker's word, for the loop to set.
  virtual void serveConnection(WbsConnection& connection, u32 port, WbsWorkerState& state) = 0;
  // True for a client address whose connections are closed unanswered.
  virtual bool isBannedAddress(u32 address) const = 0;

 protected:
  ~WbsConnectionServer() = default;
};

// The five worker settings, with the configuration's defaults.
struct WbsWorkerSettings {
  u32 maxWorkers = 8;
  u32 minWorkers = 2;
  u32 numTasksSpawnWorker = 10;
  // Microseconds; whole milliseconds count, less than one is a bare yield.
  u32 workerSleepTime = 1000;
  // 0: temporary workers end only at the stop.
  u32 workerNumSleeps = 30;
  // The pause of the orderly stop between the listeners and the workers.
  u32 stopPauseMicroseconds = 1000000;
};

struct WbsQueuedConnection {
  WbsConnection* connection;
  u32 port;
};

class WbsDispatcher {
 public:
  // Accepted connections that wait for a batch move into the workers' ring.
  static constexpr u32 kMaxIncoming = 900;
  // The longest back-off of a listen thread after failed accepts (descriptors used up):
  // it doubles from 10 ms up to this, so a listener neither spins nor floods the log.
  static constexpr u32 kMaxAcceptBackoffMicroseconds = 1000000;
  static constexpr u32 kFirstAcceptBackoffMicroseconds = 10000;
  // The column of the first state word on the statistics line.
  static constexpr u32 kStateColumn = 40;

  WbsDispatcher(WbsConnectionServer& server, const WbsWorkerSettings& settings);
  // Stops whatever still runs, silently for what stopped already.
  ~WbsDispatcher();
  WbsDispatcher(const WbsDispatcher&) = delete;
  WbsDispatcher& operator=(const WbsDispatcher&) = delete;

  // Starts the permanent workers (a warning when there are none: nothing would ever be
  // served). Once per dispatcher.
  void startWorkers();
  // Makes a listening socket at address and port (0: a free one) and starts its thread;
  // false when the socket could not be made (its reason is on qoErr).
  bool listen(u32 port, u32 address);
  // Starts a listen thread on a listening socket made elsewhere, for connections that
  // arrive on port; false when the thread could not start (the socket is then closed).
  bool adopt(std::unique_ptr<WbsSocket> listener, u32 port);
  // As adopt for a socket that stays its owner's: the owner keeps it until stop has
  // returned.
  bool serveOn(WbsSocket& listener, u32 port);
  // The port of the index-th listening socket, 0 when there is none (for port 0).
  u32 listenPort(u32 index) const;
  // The orderly stop; a second call does nothing.
  void stop();

  // Queues a connection, or closes and deletes it when kMaxIncoming wait; true when
  // queued. The dispatcher owns it either way.
  bool push(WbsConnection* connection, u32 port);
  // Takes the next connection into out (the caller then owns it); the number queued
  // before the pop, 0 when none was (out untouched).
  u32 pop(WbsQueuedConnection* out);
  bool isStopping() const { return mStop.load(std::memory_order_relaxed); }
  // Threads running as workers or about to (a started thread that has not yet
  // registered counts).
  u32 workerCount() const { return mWorkerSlots.load(std::memory_order_relaxed); }
  const WbsWorkerSettings& settings() const { return mSettings; }

  // "Queued: I/R, Handled: H, Workers: W" and five blanks, then from kStateColumn each
  // worker's word and a blank; H counts the connections taken since the previous line.
  void writeStatistics(QoStream& stream);

 private:
  struct WorkerStart;
  struct ListenStart;

  static u32 workerEntry(void* argument);
  static u32 listenEntry(void* argument);
  bool startListenThread(std::unique_ptr<ListenStart> start);
  void workerLoop(bool permanent);
  void listenLoop(WbsSocket& listener, u32 port);
  bool startWorker(bool permanent);
  bool reserveTemporarySlot();
  void serve(const WbsQueuedConnection& item, WbsWorkerState& state);
  // Waits for a connection to arrive; false when the wait ran out first.
  bool waitForWork(bool timed);
  void addWorker(WbsWorkerState* state);
  void removeWorker(WbsWorkerState* state);
  void moveIncomingToRing();
  void stopListeners();
  void stopWorkers();
  void closeQueued();

  WbsConnectionServer& mServer;
  const WbsWorkerSettings mSettings;

  // Guarded by mInLock: filled by the listen threads.
  QoVector<WbsQueuedConnection> mIncoming;
  // Guarded by mOutLock: filled from mIncoming by the workers.
  QoRing<WbsQueuedConnection> mRing;
  QoMutex mInLock{"DispatcherInMutex"};
  QoMutex mOutLock{"DispatcherOutMutex"};
  // Signalled under mInLock for each queued connection and at the stop.
  QoCondition mWorkArrived;
  // Connections in mIncoming and mRing together; changed under mInLock when it grows.
  std::atomic<u32> mQueued{0};
  std::atomic<bool> mStop{false};
  // Guarded by mOutLock.
  u32 mHandled = 0;
  QoVector<WbsWorkerState*> mWorkers;
  std::atomic<u32> mWorkerSlots{0};
  bool mWorkersStarted = false;

  // Guarded by mListenLock: the sockets of the running listen threads.
  mutable QoMutex mListenLock{"DispatcherListenMutex"};
  QoVector<WbsSocket*> mListeners;
  std::atomic<bool> mRunning{false};
  bool mStopped = false;
};

QoStream& operator<<(QoStream& stream, WbsDispatcher& dispatcher);
