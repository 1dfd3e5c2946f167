// CState remembers, for every update list id, the highest action id the daemon has
// applied, in the order the list ids were first seen. Its text form "l.a,l.a" is the
// Status of every update request and the one line of the member status.edu inside
// files/list.crp. A modified mark tells the consolidation that incremental changes wait.
//
// A generation count rises with every applied action and every setModified(true), so
// that the consolidation can save the state it took together with its merge and clear
// the mark only when nothing arrived since (SnapshotText / ClearModifiedIf).
//
// Thread-safety: every operation holds m_cs for its whole length. serialize() returns
// the object's own text, which the next serialize may rewrite: threads other than the
// event loop use SerializeCopy. Rewrites of files/list.crp (saveToCRP) are made by the
// daemon under a change of its decision tables (filter/rules/DecisionTables.h), whose lock
// serialises every rewrite of the package; the caller holds it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/sync/CriticalSection.h"

class CState {
 public:
  CState() = default;
  ~CState() = default;
  CState(const CState &) = delete;
  CState &operator=(const CState &) = delete;

  // Raises the entry of listId to actionId (never lowers it); appends a new list id.
  void setActionId(int listId, int actionId);
  long getActionId(int listId);
  void clear();
  // Rebuilds and returns the text (owned by the object).
  const char *serialize();
  std::string SerializeCopy();
  void setModified(bool modified);
  bool getModified();
  int getCount();

  // The text and the generation, taken together.
  std::string SnapshotText(uint64_t &generation);
  // Clears the modified mark when the generation is still the given one; true when cleared.
  bool ClearModifiedIf(uint64_t generation);

  // Adds the pairs of the member's first line; false (logged) when the package cannot
  // be opened or the member is missing or empty.
  bool getListIdFromCRP(const char *path, const char *member);
  // Rewrites the member as the serialized table (no line when empty).
  bool saveToCRP(const char *path, const char *member);
  // Rewrites the member with a given state text.
  static bool saveTextToCRP(const char *path, const char *member, const std::string &text);

  // Plain-file forms.
  bool load(const char *path);
  bool save(const char *path);

  // Adds every pair of a state text.
  void ParsePairs(const char *text);

 private:
  void BuildTextLocked() KLV_REQUIRES(m_cs);
  void SetActionIdLocked(int listId, int actionId) KLV_REQUIRES(m_cs);

  CCriticalSection m_cs;
  std::vector<int32_t> m_listIds KLV_GUARDED_BY(m_cs);
  std::vector<int32_t> m_actionIds KLV_GUARDED_BY(m_cs);
  char m_text[1024] KLV_GUARDED_BY(m_cs) = "";
  bool m_modified KLV_GUARDED_BY(m_cs) = false;
  uint64_t m_generation KLV_GUARDED_BY(m_cs) = 0;
};

extern CState g_State;
