// DlAggregate: the contents of a DL_AGGREGATE atom, an ordered map from member names to
// atoms plus up to four mimics, other aggregates whose members it inherits. The objects
// live in dlAggregatePool; the atom's value word is the pool index, and atom.aggregate()
// gives the object, which lives in a block of the DL block pool (dl_block_pool.h).
//
// Each member has a slot, its index in the member table, and member order is
// slot order: a new name takes the next slot at the end, a replaced member keeps its
// slot, and a name inserted after a removal takes the most recently freed slot. Every
// walk over the members goes in slot order and skips free slots. A member may hold
// NULL. The aggregate holds one reference on every non-NULL member value and on every
// mimic.
//
//   DlAtom server(DL_AGGREGATE);
//   server.aggregate()->set(QoSymbol("port"), port);    // takes a reference on port
//   DlAtom found = server.aggregate()->find(QoSymbol("Port"), false, true);  // any case
//
// Lookups through mimics search them in order, depth first; each mimic aggregate is
// searched once per lookup, so a mimic reached twice (or a cycle) costs nothing more.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_member_table.h"
#include "libs/runtime/qo_static_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlAggregate {
 public:
  static constexpr u32 kMaxMimics = 4;
  // The most mimic aggregates one lookup or listing searches; beyond them it stops with
  // an error line, so that a lattice of mimics cannot make one lookup take forever.
  static constexpr u32 kMaxMimicSearch = 256;

  // The pool index of a new empty aggregate.
  static u32 create();
  // Releases every member value in slot order and every mimic, frees the object and
  // returns its pool index to the pool. An index that is not live is ignored.
  static void destroy(u32 poolIndex);

  // The slot of the member of that name, or QO_NONE. With exact false, a name that is
  // not found exactly is compared with every member ignoring ASCII letter case, in slot
  // order.
  u32 findSlot(QoSymbol name, bool exact) const;

  // The member's value: the own member first (one that holds NULL yields NULL and hides
  // the mimics' members of that name), then, with useMimics, the first non-NULL value
  // the mimics give in order, each searched the same way. NULL when none.
  DlAtom find(QoSymbol name, bool exact, bool useMimics) const;

  // Stores value (which may be NULL) as the member of that exact name and returns true;
  // the old value is released after the new one is referenced, so value may be reached
  // through the old one. False, changing nothing, for a value that is neither NULL nor
  // a live atom (with an error line).
  bool set(QoSymbol name, DlAtom value);

  // Appends a mimic and takes a reference on it. False when four are there already, the
  // atom is one of them already, or it is not a live aggregate.
  bool addMimic(DlAtom mimic);

  // The visible members: empties values, then walks the own slots and then each mimic
  // in order (its own slots, then its mimics), skipping members that hold NULL and
  // members whose atom or name was already met. So a nearer definition hides a farther
  // one of the same name, and an atom stored under two names is listed once, under the
  // first. The names are appended to names.
  void getChildren(QoVector<DlAtom>& values, QoVector<QoSymbol>& names) const;
  void getChildren(QoVector<DlAtom>& values) const;
  // The number of members getChildren lists.
  u32 numChildren() const;

  // Takes the member of that exact name out without releasing its value: the reference
  // the aggregate held passes to the caller (through taken when given). False when
  // there is no such member.
  bool remove(QoSymbol name, DlAtom* taken = nullptr);
  // Takes out the first member (in slot order) holding value and releases the value.
  bool removeValue(DlAtom value);
  // Takes the mimic out (the later ones move down a place, keeping their order) and
  // releases it. False when it is not a mimic.
  bool removeMimic(DlAtom mimic);
  // Releases every member value and removes every member; the mimics stay.
  void clear();

  // Slots, for the walks of writers and dumps: every slot below slotCount() is either
  // used (a member) or free.
  u32 slotCount() const { return mMembers.slotCount(); }
  bool isSlotUsed(u32 slot) const { return mMembers.isLive(slot); }
  // The name and the value of a used slot.
  QoSymbol nameAt(u32 slot) const { return QoSymbol(mMembers.nameAt(slot)); }
  DlAtom valueAt(u32 slot) const { return DlAtom::fromId(mMembers.value(slot)); }
  // The number of members, those holding NULL included.
  u32 memberCount() const { return mMembers.liveCount(); }

  u32 mimicCount() const { return mMimicCount; }
  // Mimic i (below mimicCount()).
  DlAtom mimic(u32 i) const { return DlAtom::fromId(mMimics[i]); }

 private:
  friend class DlDb;
  friend class DlBlockPool;

  DlAggregate() = default;

  class MimicSearch;
  // The atoms and names a listing has met.
  struct Seen;

  // Scans the members ignoring ASCII letter case.
  u32 findSlotIgnoringCase(QoSymbol name) const;
  DlAtom findInMimics(QoSymbol name, bool exact, MimicSearch& search) const;
  void listChildren(QoVector<DlAtom>& values, QoVector<QoSymbol>* names) const;
  // Appends (to values, and to names when given) the visible members not yet met.
  void listVisible(QoVector<DlAtom>& values, QoVector<QoSymbol>* names, Seen& seen,
                   MimicSearch& search) const;
  // For the release of a dying aggregate: the next held atom from cursor on (member
  // values, then mimics), taken out of its place; QO_NONE when nothing is left.
  u32 takeHeld(u32& cursor);
  template <typename Container>
  friend void dlDestroyPooled(QoStaticVector<Container*>& pool, u32 poolIndex);

  // Member name id -> slot, and the values by slot (QO_NONE: NULL).
  DlMemberTable mMembers;
  u8 mMimicCount = 0;
  u32 mMimics[kMaxMimics] = {QO_NONE, QO_NONE, QO_NONE, QO_NONE};
};

// The aggregate objects by pool index; freed indices are reused last-in-first-out.
extern QoStaticVector<DlAggregate*> dlAggregatePool;
