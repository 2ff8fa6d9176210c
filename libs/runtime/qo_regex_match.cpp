// The regular-expression matcher.
//
// Each node, asked at a position, answers one end position or a failure; nothing is
// ever given back, so an answer depends only on the node and the position (and, above
// a back reference, on the captures). The matcher first evaluates directly, writing
// the captures as it goes and restoring them when a node that wrote some fails. When
// that work grows beyond a bound proportional to pattern size times subject length,
// the same positions are being asked again, and the matcher switches to its memoised
// form: every node that may be asked twice (alternations, options, repetitions, byte
// runs) keeps its answer per position, answers are computed without captures, and the
// captures of a success are then written by replaying its winning path. Both forms
// give the same answers and the same captures.
#include <atomic>
#include <cstring>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_regex.h"

namespace {

using Kind = QoRegexKind;

constexpr u32 kFail = QO_NONE;
// An entry of a memo table that holds no answer yet (memset byte 0xFE); subjects are
// shorter than 2^31, so no position reads like it.
constexpr u32 kUnknown = 0xFEFEFEFEu;
// Memo tables are split into chunks of 2^8 positions.
constexpr u32 kChunkBits = 8;
constexpr u32 kChunkSize = 1u << kChunkBits;

std::atomic<bool> forceMemo{false};

bool isWordByte(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

}  // namespace

void qoRegexForceMemoForTesting(bool on) { forceMemo.store(on, std::memory_order_relaxed); }

struct QoRegex::Matcher {
  // The group captures a node may overwrite, kept to be put back when it fails.
  struct Saved {
    i32 starts[kMaxGroups];
    i32 ends[kMaxGroups];
  };

  const QoRegex& re;
  const u8* subject;
  u32 length;
  i32* starts;
  i32* ends;
  u64 steps = 0;
  u64 budget;
  bool aborted = false;
  bool memoised = false;
  u32*** tables = nullptr;  // per memo slot: a directory of position chunks
  QoVector<u32>* chain = nullptr;

  Matcher(const QoRegex& regex, QoRegexMatch& match)
      : re(regex), subject(reinterpret_cast<const u8*>(match.mSubject)),
        length(match.mLength), starts(match.mStarts), ends(match.mEnds) {
    u64 size = u64(re.mNodes.count()) + 1;
    budget = re.mMemoSlots == 0 ? ~u64(0) : 4 * size * (u64(length) + 1) + 4096;
    if (forceMemo.load(std::memory_order_relaxed)) {
      enterMemoMode();
    }
  }

  ~Matcher() {
    if (tables != nullptr) {
      for (u32 slot = 0; slot < re.mMemoSlots; ++slot) {
        if (tables[slot] == nullptr) {
          continue;
        }
        for (u32 c = 0; c < chunkCount(); ++c) {
          qoMemFree(tables[slot][c]);
        }
        qoMemFree(tables[slot]);
      }
      qoMemFree(tables);
    }
    delete chain;
  }

  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  const Node& node(u32 index) const { return re.mNodes[index]; }
  u32 child(const Node& parent, u32 i) const { return re.child(parent, i); }

  // Plain loops: patterns hold few groups, and a call to memcpy costs more here.
  void save(Saved& saved) const {
    for (u32 i = 0; i < re.mGroupCount; ++i) {
      saved.starts[i] = starts[i + 1];
      saved.ends[i] = ends[i + 1];
    }
  }
  void restore(const Saved& saved) {
    for (u32 i = 0; i < re.mGroupCount; ++i) {
      starts[i + 1] = saved.starts[i];
      ends[i + 1] = saved.ends[i];
    }
  }
  void clearGroups() {
    for (u32 n = 1; n <= re.mGroupCount; ++n) {
      starts[n] = -1;
      ends[n] = -1;
    }
  }

  void enterMemoMode() {
    memoised = true;
    aborted = false;
    budget = ~u64(0);
    u32 bytes = re.mMemoSlots * u32(sizeof(u32**));
    tables = static_cast<u32***>(qoMemAlloc(bytes));
    if (tables != nullptr) {
      std::memset(tables, 0, bytes);
    }
    chain = new QoVector<u32>;
    clearGroups();
  }

  // The root's end when tried at start; kFail when it does not match there.
  u32 attempt(u32 start) {
    while (true) {
      u32 end = evaluate(re.mRoot, start);
      if (!aborted) {
        return end;
      }
      enterMemoMode();
    }
  }

  // ---- direct evaluation, writing captures ---------------------------------------

  u32 evaluate(u32 index, u32 p) {
    const Node& n = node(index);
    if (memoised && !n.hasBackref) {
      u32 end = answer(index, p);
      if (end != kFail && n.hasGroup) {
        replay(index, p);
      }
      return end;
    }
    if (++steps > budget) {
      aborted = true;
    }
    if (aborted) {
      return kFail;
    }
    switch (Kind(n.kind)) {
      case Kind::SEQ:
        return evaluateSequence(n, p);
      case Kind::ALT: {
        u32 best = kFail;
        for (u32 i = 0; i < n.childCount; ++i) {
          u32 end = evaluate(child(n, i), p);
          if (end != kFail && (best == kFail || end > best)) {
            best = end;
          }
        }
        return best;
      }
      case Kind::OPT: {
        u32 end = evaluate(child(n, 0), p);
        return end == kFail ? p : end;
      }
      case Kind::STAR:
        return evaluateRepeat(n, p, 0, kFail);
      case Kind::PLUS:
        return evaluateRepeat(n, p, 1, kFail);
      case Kind::REP:
        return evaluateRepeat(n, p, n.value & 0xFF, (n.value >> 8) & 0xFF);
      case Kind::PAREN: {
        u32 end = evaluate(child(n, 0), p);
        if (end != kFail && end > p) {
          starts[n.value] = i32(p);
          ends[n.value] = i32(end);
        }
        return end;
      }
      case Kind::BACKREF:
        return backReference(n, p);
      default:
        return leaf(n, p);
    }
  }

  u32 evaluateSequence(const Node& n, u32 p) {
    Saved saved;
    if (n.hasGroup) {
      save(saved);
    }
    for (u32 i = 0; i < n.childCount; ++i) {
      p = evaluate(child(n, i), p);
      if (p == kFail) {
        if (n.hasGroup) {
          restore(saved);
        }
        return kFail;
      }
    }
    return p;
  }

  // The child again and again while it matches and moves forward, at most maximum
  // times. A child that matches without moving could do so for ever, so it ends the
  // loop with the minimum met.
  u32 evaluateRepeat(const Node& n, u32 p, u32 minimum, u32 maximum) {
    u32 body = child(n, 0);
    if (!node(body).hasGroup) {
      u32 end = runOfBytes(node(body), p, minimum, maximum);
      if (end != QO_NONE - 1) {
        return end;
      }
    }
    Saved saved;
    bool mayFailLate = minimum > 1 && n.hasGroup;
    if (mayFailLate) {
      save(saved);
    }
    u32 count = 0;
    u32 q = p;
    bool emptyMatch = false;
    while (count < maximum) {
      u32 end = evaluate(body, q);
      if (end == kFail) {
        break;
      }
      if (end == q) {
        emptyMatch = true;
        break;
      }
      ++count;
      q = end;
    }
    if (count < minimum && !emptyMatch) {
      if (mayFailLate) {
        restore(saved);
      }
      return kFail;
    }
    return q;
  }

  // A repetition of a one-byte test, scanned in a loop; QO_NONE - 1 when the body is
  // not such a test.
  u32 runOfBytes(const Node& body, u32 p, u32 minimum, u32 maximum) {
    Kind kind = Kind(body.kind);
    const ByteSet* set = nullptr;
    u8 only = 0;
    if (kind == Kind::ANYOF || kind == Kind::ANYBUT) {
      set = &re.mSets[body.set];
    } else if (kind == Kind::EXACTLY && body.textLength == 1) {
      only = static_cast<u8>(body.text[0]);
    } else if (kind != Kind::ANY) {
      return QO_NONE - 1;
    }
    u64 room = length - p;
    u32 limit = maximum < room ? maximum : u32(room);
    u32 count = 0;
    if (set != nullptr) {
      while (count < limit && set->has(subject[p + count])) {
        ++count;
      }
    } else if (kind == Kind::EXACTLY) {
      while (count < limit && subject[p + count] == only) {
        ++count;
      }
    } else {
      count = limit;
    }
    steps += count;
    return count < minimum ? kFail : p + count;
  }

  u32 backReference(const Node& n, u32 p) {
    i32 from = starts[n.value];
    i32 to = ends[n.value];
    if (from < 0 || to < from) {
      return p;
    }
    u32 size = u32(to - from);
    if (size > length - p) {
      return kFail;
    }
    steps += size;
    return std::memcmp(subject + from, subject + p, size) == 0 ? p + size : kFail;
  }

  // ---- nodes without children -------------------------------------------------------

  u32 scanSet(const Node& n, u32 p) const {
    const ByteSet& set = re.mSets[n.set];
    while (p < length && set.has(subject[p])) {
      ++p;
    }
    return p;
  }

  u32 include(u32 p) const {
    if (p >= length || subject[p] != '#') {
      return kFail;
    }
    ++p;
    while (p < length && (subject[p] == ' ' || subject[p] == '\t')) {
      ++p;
    }
    if (length - p < 7 || std::memcmp(subject + p, "include", 7) != 0) {
      return kFail;
    }
    p += 7;
    while (p < length && (subject[p] == ' ' || subject[p] == '\t')) {
      ++p;
    }
    return p;
  }

  u32 leaf(const Node& n, u32 p) {
    switch (Kind(n.kind)) {
      case Kind::EXACTLY:
        // The first byte decides most mismatches without a call.
        if (n.textLength > length - p || subject[p] != static_cast<u8>(n.text[0]) ||
            std::memcmp(subject + p + 1, n.text + 1, n.textLength - 1) != 0) {
          return kFail;
        }
        return p + n.textLength;
      case Kind::NOTHING:
        return p;
      case Kind::BOL:
        return p == 0 || subject[p - 1] == '\n' ? p : kFail;
      case Kind::EOL:
        if (p == length || subject[p] == '\n' ||
            (subject[p] == '\r' && p + 1 < length && subject[p + 1] == '\n')) {
          return p;
        }
        return kFail;
      case Kind::BOF:
        return p == 0 ? p : kFail;
      case Kind::EOF_:
        return p == length ? p : kFail;
      case Kind::ANY:
        return p < length ? p + 1 : kFail;
      case Kind::ANY_STAR:
        return length;
      case Kind::ANY_PLUS:
        return p < length ? length : kFail;
      case Kind::ANYOF:
      case Kind::ANYBUT:
        return p < length && re.mSets[n.set].has(subject[p]) ? p + 1 : kFail;
      case Kind::ANYOF_STAR:
      case Kind::ANYBUT_STAR: {
        u32 end = scanSet(n, p);
        steps += end - p;
        return end;
      }
      case Kind::ANYOF_PLUS:
      case Kind::ANYBUT_PLUS: {
        u32 end = scanSet(n, p);
        steps += end - p;
        return end == p ? kFail : end;
      }
      case Kind::WORD_BEGIN:
        return p == 0 || !isWordByte(subject[p - 1]) ? p : kFail;
      case Kind::WORD_END:
        return p == length || !isWordByte(subject[p]) ? p : kFail;
      case Kind::INCLUDE:
        return include(p);
      default:
        return kFail;
    }
  }

  // ---- memoised answers, without captures -------------------------------------------

  // The answer slot of a memoised node at p. Tables come in chunks of positions that
  // are allocated when first touched, so memory follows the work actually done.
  u32& memo(const Node& n, u32 p) {
    u32**& directory = tables[n.memoSlot];
    if (directory == nullptr) {
      u32 bytes = chunkCount() * u32(sizeof(u32*));
      directory = static_cast<u32**>(qoMemAlloc(bytes));
      std::memset(directory, 0, bytes);
    }
    u32*& chunk = directory[p >> kChunkBits];
    if (chunk == nullptr) {
      chunk = static_cast<u32*>(qoMemAlloc(kChunkSize * sizeof(u32)));
      std::memset(chunk, 0xFE, kChunkSize * sizeof(u32));
    }
    return chunk[p & (kChunkSize - 1)];
  }
  u32 chunkCount() const { return (length >> kChunkBits) + 1; }

  // The end of node index at p, for a node without back references.
  u32 answer(u32 index, u32 p) {
    const Node& n = node(index);
    switch (Kind(n.kind)) {
      case Kind::SEQ:
        for (u32 i = 0; i < n.childCount && p != kFail; ++i) {
          p = answer(child(n, i), p);
        }
        return p;
      case Kind::PAREN:
        return answer(child(n, 0), p);
      case Kind::STAR: {
        u32 end = repeatChain(n, p);
        return end == kFail ? p : end;
      }
      case Kind::PLUS:
        return repeatChain(n, p);
      case Kind::ALT:
      case Kind::OPT:
      case Kind::REP:
      case Kind::INCLUDE: {
        // Chunks never move, so the slot stays valid while the answer is computed.
        u32& known = memo(n, p);
        if (known == kUnknown) {
          known = computeAnswer(n, p);
        }
        return known;
      }
      case Kind::ANYOF_STAR:
      case Kind::ANYBUT_STAR:
        return runEnd(n, p);
      case Kind::ANYOF_PLUS:
      case Kind::ANYBUT_PLUS: {
        u32 end = runEnd(n, p);
        return end == p ? kFail : end;
      }
      default:
        return leaf(n, p);
    }
  }

  u32 computeAnswer(const Node& n, u32 p) {
    switch (Kind(n.kind)) {
      case Kind::ALT: {
        u32 best = kFail;
        for (u32 i = 0; i < n.childCount; ++i) {
          u32 end = answer(child(n, i), p);
          if (end != kFail && (best == kFail || end > best)) {
            best = end;
          }
        }
        return best;
      }
      case Kind::OPT: {
        u32 end = answer(child(n, 0), p);
        return end == kFail ? p : end;
      }
      case Kind::REP: {
        u32 minimum = n.value & 0xFF;
        u32 maximum = (n.value >> 8) & 0xFF;
        u32 body = child(n, 0);
        u32 count = 0;
        u32 q = p;
        while (count < maximum) {
          u32 end = answer(body, q);
          if (end == kFail) {
            break;
          }
          if (end == q) {
            return q;
          }
          ++count;
          q = end;
        }
        return count < minimum ? kFail : q;
      }
      default:
        return leaf(n, p);
    }
  }

  // The answer of a PLUS node (the child once, then again while it moves forward):
  // kFail when the child fails at p. Every position the loop passes through gets the
  // same final end, so a later question at any of them is answered at once.
  u32 repeatChain(const Node& n, u32 p) {
    if (memo(n, p) != kUnknown) {
      return memo(n, p);
    }
    u32 body = child(n, 0);
    u32 end = answer(body, p);
    if (end == kFail || end == p) {
      memo(n, p) = end;
      return end;
    }
    u32 base = chain->count();
    chain->push_back(p);
    u32 q = end;
    u32 result;
    while (true) {
      u32 known = memo(n, q);
      if (known != kUnknown) {
        result = known == kFail ? q : known;
        break;
      }
      end = answer(body, q);
      if (end == kFail || end == q) {
        memo(n, q) = end;
        result = q;
        break;
      }
      chain->push_back(q);
      q = end;
    }
    for (u32 i = base; i < chain->count(); ++i) {
      memo(n, (*chain)[i]) = result;
    }
    chain->resize(base);
    return result;
  }

  // The end of the run of set bytes that starts at p; every position of the run shares
  // it.
  u32 runEnd(const Node& n, u32 p) {
    if (memo(n, p) != kUnknown) {
      return memo(n, p);
    }
    const ByteSet& set = re.mSets[n.set];
    u32 q = p;
    while (q < length && memo(n, q) == kUnknown && set.has(subject[q])) {
      ++q;
    }
    u32 result = memo(n, q) != kUnknown ? memo(n, q) : q;
    memo(n, q) = result;
    for (u32 i = p; i < q; ++i) {
      memo(n, i) = result;
    }
    return result;
  }

  // ---- captures of a memoised success -------------------------------------------------

  // Writes the captures of node index, which succeeds at p, as the direct evaluation
  // would have written them; returns its end.
  u32 replay(u32 index, u32 p) {
    const Node& n = node(index);
    switch (Kind(n.kind)) {
      case Kind::SEQ:
        for (u32 i = 0; i < n.childCount; ++i) {
          p = replayOrAnswer(child(n, i), p);
        }
        return p;
      case Kind::PAREN: {
        u32 end = replayOrAnswer(child(n, 0), p);
        if (end > p) {
          starts[n.value] = i32(p);
          ends[n.value] = i32(end);
        }
        return end;
      }
      case Kind::ALT: {
        u32 best = kFail;
        for (u32 i = 0; i < n.childCount; ++i) {
          u32 branch = child(n, i);
          u32 end = answer(branch, p);
          if (end == kFail) {
            continue;
          }
          replayOrAnswer(branch, p);
          if (best == kFail || end > best) {
            best = end;
          }
        }
        return best;
      }
      case Kind::OPT: {
        u32 body = child(n, 0);
        return answer(body, p) == kFail ? p : replay(body, p);
      }
      case Kind::STAR:
      case Kind::PLUS:
      case Kind::REP: {
        u32 maximum = Kind(n.kind) == Kind::REP ? (n.value >> 8) & 0xFF : kFail;
        u32 body = child(n, 0);
        u32 q = p;
        for (u32 count = 0; count < maximum; ++count) {
          u32 end = answer(body, q);
          if (end == kFail) {
            break;
          }
          replay(body, q);
          if (end == q) {
            break;
          }
          q = end;
        }
        return q;
      }
      default:
        return answer(index, p);
    }
  }

  u32 replayOrAnswer(u32 index, u32 p) {
    return node(index).hasGroup ? replay(index, p) : answer(index, p);
  }
};

// ---- search and match -----------------------------------------------------------------

bool QoRegex::prepareSubject(const char* text, QoRegexMatch& match, u32 offset,
                             u32 length) const {
  match.reset();
  if (mErrorCode != 0 || text == nullptr) {
    return false;
  }
  size_t full = length != 0 ? length : std::strlen(text);
  // Captures are 32-bit signed positions.
  if (full > 0x7FFFFFFFu || offset > full) {
    return false;
  }
  match.mSubject = text + offset;
  match.mLength = static_cast<u32>(full - offset);
  if (mStartChar != 0) {
    return true;
  }
  for (const QoStrRef& literal : mRequiredTexts) {
    if (memmem(match.mSubject, match.mLength, literal.data(), literal.length()) == nullptr) {
      return false;
    }
  }
  return true;
}

bool QoRegex::searchSingleLiteral(QoRegexMatch& match) const {
  const Node& literal = mNodes[mRoot];
  const char* subject = match.mSubject;
  u32 length = match.mLength;
  u32 size = literal.textLength;
  u32 at = 0;
  switch (Kind(literal.kind)) {
    case Kind::EXACTLY: {
      const void* found = memmem(subject, length, literal.text, size);
      if (found == nullptr) {
        return false;
      }
      at = static_cast<u32>(static_cast<const char*>(found) - subject);
      break;
    }
    case Kind::BOF_EX:
      if (size > length || std::memcmp(subject, literal.text, size) != 0) {
        return false;
      }
      break;
    case Kind::EX_EOF:
      if (size > length || std::memcmp(subject + length - size, literal.text, size) != 0) {
        return false;
      }
      at = length - size;
      break;
    default:
      if (size != length || std::memcmp(subject, literal.text, size) != 0) {
        return false;
      }
      break;
  }
  match.mStarts[0] = i32(at);
  match.mEnds[0] = i32(at + size);
  return true;
}

bool QoRegex::search(const char* text, QoRegexMatch& match, u32 offset, u32 length) const {
  if (!prepareSubject(text, match, offset, length)) {
    return false;
  }
  if (isSingleLiteral()) {
    return searchSingleLiteral(match);
  }
  u32 size = match.mLength;
  if (size < mMinWidth) {
    return false;
  }
  Matcher matcher(*this, match);
  auto tryAt = [&](u32 start) {
    u32 end = matcher.attempt(start);
    if (end == kFail) {
      return false;
    }
    match.mStarts[0] = i32(start);
    match.mEnds[0] = i32(end);
    return true;
  };
  if (mAnchorFlags & 1) {
    return tryAt(0);
  }
  if (size == 0) {
    return false;
  }
  // No match can start where fewer than the fewest bytes it needs are left.
  u32 last = size - (mMinWidth > 0 ? mMinWidth : 1);
  const u8* subject = reinterpret_cast<const u8*>(match.mSubject);
  if (mStartChar != 0) {
    for (u32 at = 0; at <= last; ++at) {
      const void* found = std::memchr(subject + at, mStartChar, last - at + 1);
      if (found == nullptr) {
        return false;
      }
      at = static_cast<u32>(static_cast<const u8*>(found) - subject);
      if (tryAt(at)) {
        return true;
      }
    }
    return false;
  }
  bool filter = !mRootNullable;
  for (u32 at = 0; at <= last; ++at) {
    if (filter && !mFirstBytes.has(subject[at])) {
      continue;
    }
    if (tryAt(at)) {
      return true;
    }
  }
  return false;
}

bool QoRegex::match(const char* text, QoRegexMatch& match, u32 length) const {
  if (!prepareSubject(text, match, 0, length)) {
    return false;
  }
  u32 size = match.mLength;
  bool matched;
  if (isSingleLiteral()) {
    const Node& literal = mNodes[mRoot];
    matched = literal.textLength == size && std::memcmp(match.mSubject, literal.text, size) == 0;
  } else {
    Matcher matcher(*this, match);
    matched = size >= mMinWidth && matcher.attempt(0) == size;
  }
  if (!matched) {
    match.clearCaptures();
    return false;
  }
  match.mStarts[0] = 0;
  match.mEnds[0] = i32(size);
  return true;
}
