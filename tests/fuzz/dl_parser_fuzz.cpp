// libFuzzer target of the DL parser. Each input is parsed as one text into a fresh root,
// as the file fuzz.dl of a scratch directory that holds a few texts to include (one of
// them includes itself, one includes the other, one is not DL). The first byte chooses
// whether includes are confined or refused and whether the reduction trace runs; the
// rest is the text. Whatever the bytes, the parse must end, leave no scope open and no
// include pending, keep the atom tables sound, and free the whole tree with its root,
// except what the text itself tied into a cycle of references (which is then freed by
// hand). The tree is then written: a write that says it is complete must read back
// without a report into a tree that writes the same text again (the same values, holes,
// sharing and mimics; floats as written), but for blanks and line breaks: an aggregate
// whose mimics all live outside the tree writes an empty line where they would stand.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_db.h"
#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

std::string scratchFile;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void writeFile(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr);
  std::fputs(text, file);
  std::fclose(file);
}

// The texts an input may include, in a directory of its own.
void makeScratch() {
  char pattern[] = "/tmp/dl_parser_fuzz.XXXXXX";
  check(mkdtemp(pattern) != nullptr);
  std::string dir = pattern;
  check(mkdir((dir + "/sub").c_str(), 0700) == 0);
  writeFile(dir + "/a.dl", "a = { x = 1; include \"sub/b.dl\"; };\nlocal t = 2; y = t * 3;\n");
  writeFile(dir + "/sub/b.dl", "b = [ 1, \"two\", 3.0, null ]; include \"c.dl\"; include \"../a.dl\";\n");
  writeFile(dir + "/sub/c.dl", "c = .a; include \"c.dl\"; mimic .a;\n");
  writeFile(dir + "/self.dl", "s = 1; include \"self.dl\";\n");
  writeFile(dir + "/binary.dl", "\x01\x02{{[[\"\\x");
  scratchFile = dir + "/fuzz.dl";
}

// The ids live now that were not live when marks (dlDb.markFreeIds) was taken.
std::vector<u32> newLiveIds(const QoVector<u8>& before) {
  std::vector<u32> ids;
  QoVector<u8> now;
  dlDb.markFreeIds(now);
  for (u32 id = 0; id < now.count(); ++id) {
    bool wasLive = id < before.count() && before[id] == 0;
    if (now[id] == 0 && !wasLive) {
      ids.push_back(id);
    }
  }
  return ids;
}

// Atoms that survive the release of their root are fine only as garbage held by garbage:
// every reference on each of them must come from another survivor (a cycle, or an
// atom hanging off one). A reference from anywhere else is one the parser lost.
void checkOnlyCyclesSurvive(const std::vector<u32>& survivors) {
  std::map<u32, u32> held;
  for (u32 id : survivors) {
    held[id];
  }
  auto holds = [&](DlAtom value) {
    auto at = held.find(value.id());
    if (at != held.end()) {
      ++at->second;
    }
  };
  for (u32 id : survivors) {
    DlAtom atom = DlAtom::fromId(id);
    if (DlAggregate* aggregate = atom.aggregate()) {
      for (u32 slot = 0; slot < aggregate->slotCount(); ++slot) {
        if (aggregate->isSlotUsed(slot)) {
          holds(aggregate->valueAt(slot));
        }
      }
      for (u32 i = 0; i < aggregate->mimicCount(); ++i) {
        holds(aggregate->mimic(i));
      }
    } else if (DlArray* array = atom.array()) {
      for (u32 i = 0; i < array->length(); ++i) {
        holds(array->get(i));
      }
    }
  }
  for (auto [id, count] : held) {
    check(DlAtom::fromId(id).refCount() == count);
  }
}

// Frees the garbage that checkOnlyCyclesSurvive accepted, so that runs do not pile it up.
void freeSurvivors(const std::vector<u32>& survivors) {
  for (u32 id : survivors) {
    dlDb.free(id);
  }
  check(dlDb.check());
}

// Texts longer than this are not read back: a tree that shares its parts can be written
// as megabytes, and the run is after faults, not after big texts.
constexpr u32 kLongestReread = 1u << 20;

std::string withoutBlanks(const QoCbuf& text) {
  std::string out;
  for (const char* c = text.data(); *c != 0; ++c) {
    if (*c != ' ' && *c != '\n') {
      out += *c;
    }
  }
  return out;
}

void checkRoundTrip(DlAtom root) {
  QoCbuf text;
  if (!root.write(text) || text.cursor() > kLongestReread) {
    return;
  }
  DlAtom back(DL_AGGREGATE);
  dlPushRoot(&back);
  u32 errors = dlParseText(text.data(), nullptr, nullptr, DL_INCLUDE_REFUSED);
  dlPopRoot();
  check(errors == 0);
  QoCbuf again;
  check(back.write(again));
  check(withoutBlanks(text) == withoutBlanks(again));
  back.release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reports and the trace only fill the stream's tail.
  qoErr.removeSink(qoStderrSink);
  qoOut.removeSink(qoStdoutSink);
  makeScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const u8 control = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (control & 1) {
    DL_YACC.enableIfNamed(QoSymbol("DL_YACC"));
    DL_LEX.enableIfNamed(QoSymbol("DL_LEX"));
  }
  DlIncludePolicy includes = (control & 2) ? DL_INCLUDE_REFUSED : DL_INCLUDE_CONFINED;

  QoVector<u8> before;
  dlDb.markFreeIds(before);
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  QoSourcePos position{QoSymbol(scratchFile.c_str()), 1};
  dlParseText(text.c_str(), &position, nullptr, includes);
  dlPopRoot();
  check(dlLexDepth() == 0);
  check(dlScopeStack.empty());
  check(dlLocals.isNull());
  checkRoundTrip(root);

  root.release();
  check(dlDb.check());
  std::vector<u32> survivors = newLiveIds(before);
  checkOnlyCyclesSurvive(survivors);
  freeSurvivors(survivors);

  DL_YACC.disableIfNamed(QoSymbol("DL_YACC"));
  DL_LEX.disableIfNamed(QoSymbol("DL_LEX"));
  return 0;
}
