#include "libs/datalang/dl_parse_budget.h"

DlParseBudget dlParseBudget;

void DlParseBudget::reset(u64 inputBytes) {
  mSlotAllowance = kDlParseSlotFloor;
  mTextAllowance = kDlParseTextFloor;
  mSlots = 0;
  mText = 0;
  addInput(inputBytes);
}

void DlParseBudget::addInput(u64 inputBytes) {
  mSlotAllowance += kDlParseSlotsPerByte * inputBytes;
  mTextAllowance += kDlParseTextPerByte * inputBytes;
}

namespace {

bool take(u64& used, u64 allowance, u64 amount) {
  if (amount > allowance - used) {
    return false;
  }
  used += amount;
  return true;
}

}  // namespace

bool DlParseBudget::takeSlots(u64 count) { return take(mSlots, mSlotAllowance, count); }

bool DlParseBudget::takeText(u64 bytes) { return take(mText, mTextAllowance, bytes); }
