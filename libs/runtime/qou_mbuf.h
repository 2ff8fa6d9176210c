// QouMbuf: a set of named text buffers, each name (a QoSymbol) owning one QoCbuf.
//
// A set is filled by hand (buffer, add) or by loading a text made of sections, each
// headed by a line that holds the section's name in square brackets; the text before
// the first such line is ignored, and a later section replaces an earlier one of the
// same name. The template generator keeps its macros and its variables in two sets.
//
//   QouMbuf sections("intro\n[A]\nx\ny\n[B]\nz\n");
//   QoCbuf* a = sections.find(QoSymbol("A"));      // "x\ny": the line feed before a
//                                                   // tag belongs to neither section
//   if (!sections.load(text, QoSymbol("page.tpl")))
//     qoErr << "page.tpl:" << sections.errorLine() << ": " << sections.errorText() << "\n";
//
// Files are read by the caller (through QofPath, which knows archives) and loaded as
// text. load writes nothing to any stream: the caller reports errorText and errorLine.
//
// Ownership: the buffers are shared-owned. A copy made with kShareBuffers (the copy
// constructor) refers to the same buffer objects as its source, so a text written
// through one shows in the other; either may be destroyed first, and a buffer is freed
// when the last set that holds it lets it go. ownBuffer replaces a shared buffer by a
// private copy before a set writes into it. kCopyBuffers copies every text.
//
// A set is used by one thread at a time; sets that share buffers may be read by several
// threads at once as long as no thread writes into a shared buffer.
#pragma once

#include <memory>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"

class QoSerialStream;
class QoStream;

// One named buffer. The name is the record's key; file and line say where a loaded
// section came from (both 0 for a buffer made by hand).
struct QouMbufRecord {
  QoSymbol name;
  QoSymbol file;
  // The line count at the end of the section: its tag's line (from 0) + 1 + its lines.
  u32 line = 0;
};

class QouMbuf {
 public:
  enum CopyMode { kShareBuffers, kCopyBuffers };

  // The texts of load's failures.
  static constexpr const char* kUnfinishedTag = "Unfinished Tag";
  static constexpr const char* kNewlineInTag = "Unexpected newline in tag";
  static constexpr const char* kGarbageAfterTag = "Garbage at the end of tag";
  static constexpr const char* kEndOfFile = "Unexpected end of file";

  QouMbuf();
  // An empty set, then load of the text with source 0.
  explicit QouMbuf(const char* text);
  explicit QouMbuf(const QoCbuf& text);
  // The records, the error and the source; the buffers shared.
  QouMbuf(const QouMbuf& other) : QouMbuf(other, kShareBuffers) {}
  QouMbuf(const QouMbuf& other, CopyMode mode);
  QouMbuf& operator=(const QouMbuf&) = delete;
  ~QouMbuf();

  // The buffer of name, or null when the name is absent (nothing is created).
  QoCbuf* find(QoSymbol name) const;
  // The record of name, or null.
  const QouMbufRecord* record(QoSymbol name) const;
  // The buffer of name, created empty when absent.
  QoCbuf* buffer(QoSymbol name);
  // The buffer of name as an object no other set holds (a shared one is replaced by a
  // private copy first), for writing; null when the name is absent.
  QoCbuf* ownBuffer(QoSymbol name);
  // The owner of name's buffer, for holders that must notice when it is replaced; null
  // when the name is absent.
  std::shared_ptr<QoCbuf> sharedBuffer(QoSymbol name) const;
  // Adds a buffer holding a copy of text under name; false, changing nothing, when the
  // name is present.
  bool add(const QoCbuf& text, QoSymbol name);
  // Lets the buffer go and removes the record; false when there was no such record.
  bool remove(QoSymbol name);
  bool remove(const QouMbufRecord& record) { return remove(record.name); }
  // Lets every buffer go and empties the set.
  void clear();
  // Exchanges everything with other.
  void swap(QouMbuf& other);
  // Empties the text of every buffer (shared ones too); names and records stay.
  void clearBuffers();

  // Splits text into sections. False on a malformed tag, with errorText and errorLine
  // set; the sections before it stay loaded. The error is reset and the source kept at
  // every call.
  bool load(const QoCbuf& text, QoSymbol source);
  bool load(const char* text, u32 length, QoSymbol source);

  // The section writer: for each record "\n[" name "]\n" and its text, which load
  // reads back into the same names and texts.
  void writeSections(QoStream& stream) const;
  // The serial form: the record tree (lowest and highest node, the node array, the
  // record array with each record's name, file, line and text, the free count, the free
  // list's head and the root). Neither the error nor the source is written.
  void write(QoSerialStream& stream) const;
  // Reads that form and rebuilds the set from its live records (the links read are
  // checked, not trusted). False, with the set unchanged and the stream failed, on a
  // form that the stream cannot hold or that contradicts itself.
  bool read(QoSerialStream& stream);
  // "QouMbuf: numBuffers: " count, then per record its name, file, line and text.
  void dump(QoStream& stream) const;

  u32 count() const { return mRecords.liveCount(); }
  // One of the k* texts after a failed load; null otherwise.
  const char* errorText() const { return mErrorText; }
  // The number of line feeds before the tag that failed.
  u32 errorLine() const { return mErrorLine; }
  QoSymbol source() const { return mSource; }

  // Calls visit(const QouMbufRecord&, QoCbuf&) for every record in the order of their
  // names' ids. visit must not add or remove records.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (u32 node = mRecords.minimum(); node != QO_NONE; node = nextNode(node)) {
      visit(mRecords.item(node), *mBuffers[node]);
    }
  }

 private:
  // Stores text under name (replacing a record of that name) with the given origin.
  void put(QoSymbol name, QoSymbol file, u32 line, std::shared_ptr<QoCbuf> text);
  u32 nextNode(u32 node) const;
  bool fail(const char* text, u32 line);

  // Node i of the tree owns mBuffers[i]; free nodes hold null.
  QoTreeMap<QouMbufRecord> mRecords;
  std::vector<std::shared_ptr<QoCbuf>> mBuffers;
  const char* mErrorText = nullptr;
  QoSymbol mSource;
  u32 mErrorLine = 0;
};

inline QoStream& operator<<(QoStream& stream, const QouMbuf& set) {
  set.dump(stream);
  return stream;
}
