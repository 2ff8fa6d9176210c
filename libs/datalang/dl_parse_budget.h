// The allowance of one top-level parse for what its statements make beyond the text
// itself. DL text comes from outside (packs, manifests, the user data file), and a few
// bytes of it can ask for a great deal: "a[16777215] = 1;" makes an array of 16 Mi
// slots, and a chain of string concatenations makes text that grows with the square of
// its length. Each parse may therefore make a floor's worth plus a fixed amount per byte
// of the texts it reads (the top-level text and every include):
//
//   dlParseBudget.reset(textLength);           // by the parse entry points
//   if (!dlParseBudget.takeSlots(needed)) ...  // the statement is refused
//
// Once a take is refused, the budget of that kind stays as it was: a later, smaller
// take may still pass. Main thread only, like the parser.
#pragma once

#include "libs/runtime/qo_types.h"

// Array slots (holes included): 4 MiB of element ids at least, 16 more slots per byte.
inline constexpr u64 kDlParseSlotFloor = u64{1} << 20;
inline constexpr u64 kDlParseSlotsPerByte = 16;
// Bytes of text made by string concatenation: 4 MiB at least, 16 more per byte.
inline constexpr u64 kDlParseTextFloor = u64{1} << 22;
inline constexpr u64 kDlParseTextPerByte = 16;

class DlParseBudget {
 public:
  // A new allowance for a parse of a text of inputBytes bytes.
  void reset(u64 inputBytes);
  // More allowance for a text included by the parse.
  void addInput(u64 inputBytes);

  // True, and taken from the allowance, when count more array slots fit in it.
  bool takeSlots(u64 count);
  // True, and taken from the allowance, when bytes more bytes of text fit in it.
  bool takeText(u64 bytes);

  // What the parse may make in all, for the reports.
  u64 slotAllowance() const { return mSlotAllowance; }
  u64 textAllowance() const { return mTextAllowance; }

 private:
  u64 mSlotAllowance = kDlParseSlotFloor;
  u64 mTextAllowance = kDlParseTextFloor;
  u64 mSlots = 0;
  u64 mText = 0;
};

extern DlParseBudget dlParseBudget;
