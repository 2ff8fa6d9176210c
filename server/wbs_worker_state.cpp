#include "server/wbs_worker_state.h"

const WbsWorkerWords& wbsWorkerWords() {
  static const WbsWorkerWords words{
      QoSymbol("crea"), QoSymbol("gott"), QoSymbol("ihdl"), QoSymbol("pars"),
      QoSymbol(">net"), QoSymbol("|net"), QoSymbol("proc"), QoSymbol("hndl"),
      QoSymbol("<net"), QoSymbol("ohdl"), QoSymbol("slee"), QoSymbol("shut"),
  };
  return words;
}
