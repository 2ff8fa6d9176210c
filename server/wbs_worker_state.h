// WbsWorkerState: the four-letter word that tells what a server worker is doing, and the
// words it takes. The worker owns it; the connection loop and the request parser set it
// while they run on that worker, and the statistics line reads it from another thread,
// so the word is an atomic symbol id.
//
//   WbsWorkerState state;
//   state.set(wbsWorkerWords().parsing);   // "pars"
//   qoErr << state.word();                 // pars
//
// Safe for any thread. The words are interned once, at the first call of
// wbsWorkerWords, so that setting a state never takes the symbol table's lock.
#pragma once

#include <atomic>

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class WbsWorkerState {
 public:
  WbsWorkerState() = default;
  WbsWorkerState(const WbsWorkerState&) = delete;
  WbsWorkerState& operator=(const WbsWorkerState&) = delete;

  void set(QoSymbol word) { mWord.store(word.id(), std::memory_order_relaxed); }
  QoSymbol word() const { return QoSymbol(mWord.load(std::memory_order_relaxed)); }

 private:
  std::atomic<u32> mWord{0};
};

struct WbsWorkerWords {
  QoSymbol created;        // "crea": registered
  QoSymbol polled;         // "gott": after each look at the queue
  QoSymbol serving;        // "ihdl": before serving a connection
  QoSymbol parsing;        // "pars": before reading each request
  QoSymbol waitingForNet;  // ">net": waiting for a line from the client
  QoSymbol gotLine;        // "|net": after a line arrived
  QoSymbol parsed;         // "proc": after a request was parsed
  QoSymbol handling;       // "hndl": before the handler passes
  QoSymbol sending;        // "<net": while the answer is finished and written
  QoSymbol served;         // "ohdl": after the connection ended
  QoSymbol sleeping;       // "slee": while waiting for work
  QoSymbol ending;         // "shut": when the worker ends
};

// The words, interned at the first call (thread-safe).
const WbsWorkerWords& wbsWorkerWords();
