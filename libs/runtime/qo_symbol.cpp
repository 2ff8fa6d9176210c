// Interim symbol table: a hash map over texts held in blocks that never move.
#include "libs/runtime/qo_symbol.h"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_stream.h"

namespace {
QoMutex symbolMutex("QoSymbolMutex");
}

struct QoSymbolTable::Impl {
  std::deque<std::string> texts;
  std::unordered_map<std::string_view, u32> ids;
};

QoSymbolTable::QoSymbolTable() : mImpl(new Impl) {
  intern("*** INVALID SYMBOL ***");
  intern("");
}

QoSymbolTable::~QoSymbolTable() {
  delete mImpl;
}

u32 QoSymbolTable::intern(const char* text, i32 length) {
  std::string_view key(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  QoLockScope scope(symbolMutex);
  auto found = mImpl->ids.find(key);
  if (found != mImpl->ids.end()) {
    return found->second;
  }
  u32 id = static_cast<u32>(mImpl->texts.size());
  const std::string& stored = mImpl->texts.emplace_back(key);
  mImpl->ids.emplace(std::string_view(stored), id);
  return id;
}

u32 QoSymbolTable::internPair(const char* a, const char* b, i32 lengthA, i32 lengthB) {
  std::string joined(a, lengthA < 0 ? std::strlen(a) : static_cast<size_t>(lengthA));
  joined.append(b, lengthB < 0 ? std::strlen(b) : static_cast<size_t>(lengthB));
  return intern(joined.data(), static_cast<i32>(joined.size()));
}

const char* QoSymbolTable::text(u32 id) const {
  QoLockScope scope(symbolMutex);
  return id < mImpl->texts.size() ? mImpl->texts[id].c_str() : mImpl->texts[0].c_str();
}

u32 QoSymbolTable::length(u32 id) const {
  QoLockScope scope(symbolMutex);
  return id < mImpl->texts.size() ? static_cast<u32>(mImpl->texts[id].size()) : 0;
}

u32 QoSymbolTable::count() const {
  QoLockScope scope(symbolMutex);
  return static_cast<u32>(mImpl->texts.size());
}

QoSymbolTable* qoSymbolTablePtr = nullptr;

void qoSymbolTableInit() {
  // The table lives until the process ends, so that symbols stay valid in every destructor.
  static QoSymbolTable* table = (qoSymbolTablePtr = new QoSymbolTable);
  (void)table;
}

QoSymbol::QoSymbol(const char* text, int length) {
  qoSymbolTableInit();
  mId = qoSymbolTablePtr->intern(text, length);
}

const char* QoSymbol::text() const {
  qoSymbolTableInit();
  return qoSymbolTablePtr->text(mId);
}

u32 QoSymbol::length() const {
  qoSymbolTableInit();
  return qoSymbolTablePtr->length(mId);
}

QoSymbol operator+(QoSymbol a, QoSymbol b) {
  if (b.isEmpty()) {
    return a;
  }
  if (a.isEmpty()) {
    return b;
  }
  return QoSymbol(qoSymbolTablePtr->internPair(a.text(), b.text()));
}

QoSymbol operator+(QoSymbol a, const char* text) {
  return a + QoSymbol(text);
}

QoStream& operator<<(QoStream& stream, QoSymbol symbol) {
  return stream.writeText(symbol.text());
}
