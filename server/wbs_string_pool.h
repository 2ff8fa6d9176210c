// WbsStringPool: the storage of every text of one request.
//
// The parser interns each header value, the path, the arguments and the cookies here;
// the request's fields point at the copies, and one clear between two requests releases
// them all at once. Equal texts share one copy. Copies keep their addresses until the
// clear, so a handler may hold a request text for the length of its call; one that
// keeps it longer copies it.
//
//   WbsStringPool pool(1024);
//   const char* agent = pool.intern("curl/8.5", -1);
//   pool.clear();                    // agent dangles from here on
//
// Private to the request and so to one worker thread at a time.
#pragma once

#include "libs/runtime/qo_text_hash.h"
#include "libs/runtime/qo_types.h"

class WbsStringPool {
 public:
  // Text storage starts with chunkSize bytes and doubles per new chunk.
  explicit WbsStringPool(u32 chunkSize);
  WbsStringPool(const WbsStringPool&) = delete;
  WbsStringPool& operator=(const WbsStringPool&) = delete;

  // A NUL-terminated copy of length bytes of text (-1: up to its NUL); null for null.
  // The copy may hold NUL bytes of its own when length says so.
  const char* intern(const char* text, i32 length = -1);
  // Frees every chunk and empties the buckets and the tree: the next text starts a
  // fresh chunk.
  void clear();
  // True when texts are held, or when none are and every bucket is empty.
  bool isValid() const { return mTexts.isValid(); }
  // The texts held; the chunks of storage in use.
  u32 count() const { return mTexts.count(); }
  u32 chunkCount() const { return mTexts.chunkCount(); }

 private:
  // 256 buckets: a request holds a few dozen texts.
  QoTextHash<256> mTexts;
};
