// What the two ordered, owning lists of user sources have in common: the directory
// servers (CListLDAP) and the domain-controller agents (CListDCServer). Each keeps its
// sources as a CPtrList of T* that it owns, names them with a prefix and a counter, moves
// them one place at a time, hands out copies, and merges the user and group names of all
// of them for the pickers.
//
// The field helpers at the top serve the two source classes themselves.
//
// T is CLDAP or CDCServer: copyable, with `int GetName(char *buffer) const` (the length
// without the NUL; buffer may be null). The helpers that take the list expect the caller
// to hold the lock that guards it; the name merge and the group walk take copies through
// the list's own GetAt and hold no lock.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "foundation/containers/ListStr.h"
#include "foundation/containers/PtrList.h"
#include "foundation/system/Clock.h"

namespace klv::auth {

// A new[] copy of text; null for null.
inline char *Dup(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char *copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// Copies text (null counts as "") into buffer unless buffer is null; the length.
inline int CopyOut(const char *text, char *buffer) {
  const char *t = text ? text : "";
  size_t n = strlen(t);
  if (buffer) memcpy(buffer, t, n + 1);
  return static_cast<int>(n);
}

// Deletes the new[] strings of a name list.
inline void EmptyNames(CPtrList &list) {
  while (!list.IsEmpty()) delete[] static_cast<char *>(list.RemoveHead());
}

// The text of one of T's "length, then copy" getters.
template <class T>
std::string GetterText(const T &source, int (T::*getter)(char *) const) {
  int n = (source.*getter)(nullptr);
  std::unique_ptr<char[]> buffer(new char[n + 1]);
  (source.*getter)(buffer.get());
  return std::string(buffer.get(), static_cast<size_t>(n));
}

// Deletes every T of the list.
template <class T>
void DeleteSources(CPtrList &list) {
  while (!list.IsEmpty()) delete static_cast<T *>(list.RemoveHead());
}

// The first node whose T bears exactly that name; null for none or a null name.
template <class T>
stPtrListNode *FindSource(CPtrList &list, const char *name) {
  if (!name) return nullptr;
  for (stPtrListNode *pos = list.GetHeadPosition(); pos; pos = pos->next)
    if (GetterText(*static_cast<T *>(list.GetAt(pos)), &T::GetName) == name) return pos;
  return nullptr;
}

// A copy of the T at index (new; the caller deletes it), or null when out of range.
template <class T>
T *CopySourceAt(CPtrList &list, int index) {
  if (index < 0 || index >= list.GetCount()) return nullptr;
  stPtrListNode *pos = list.GetHeadPosition();
  for (int i = 0; i < index; ++i) pos = pos->next;
  return new T(*static_cast<T *>(list.GetAt(pos)));
}

// A new identifier "<prefix>%09d" that no T of the list bears (new[], 20 bytes; the
// caller deletes it). counter is the next number; it starts at the first use's time and
// wraps to 1.
template <class T>
char *NewSourceName(CPtrList &list, const char *prefix, int32_t &counter) {
  char *name = new char[20];
  for (;;) {
    if (counter <= 0) {
      time_t now = KlvNow();
      counter = now > 0 && now < INT32_MAX ? static_cast<int32_t>(now) : 1;
    }
    snprintf(name, 20, "%s%09d", prefix, static_cast<int>(counter));
    counter = counter == INT32_MAX ? 1 : counter + 1;
    if (!FindSource<T>(list, name)) return name;
  }
}

// Moves the T with that name one place towards the front (up) or the back.
template <class T>
void MoveSource(CPtrList &list, const char *name, bool up) {
  if (list.GetCount() < 2) return;
  stPtrListNode *pos = FindSource<T>(list, name);
  if (!pos) return;
  stPtrListNode *other = up ? pos->prev : pos->next;
  if (!other) return;
  void *element = list.GetAt(pos);
  list.SetAt(pos, list.GetAt(other));
  list.SetAt(other, element);
}

// The user or group names of every source of sources (a CListLDAP or CListDCServer) into
// list. One source: its list as it comes. Several: merged, each name once, from the
// greatest to the smallest (byte order). fetch(T &, CPtrList &) fills a list with one
// source's names and says whether they count.
template <class T, class List, class Fetch>
void MergeSourceNames(List &sources, CPtrList &list, Fetch fetch) {
  if (sources.GetSize() == 1) {
    std::unique_ptr<T> only(sources.GetAt(0));
    if (only) {
      fetch(*only, list);
      return;
    }
  }
  EmptyNames(list);
  ListStr merged;
  CPtrList names;
  for (int i = 0;; ++i) {
    std::unique_ptr<T> source(sources.GetAt(i));
    if (!source) break;
    if (fetch(*source, names)) {
      for (stPtrListNode *pos = names.GetHeadPosition(); pos;)
        merged.Append(1, static_cast<const char *>(names.GetNext(pos)));
    }
    EmptyNames(names);
  }
  // Sorted by bytes, each name once; handed out from the greatest to the smallest.
  merged.sort(1, 0);
  char name[256];
  for (int i = merged.GetSize() - 1; i >= 0; --i) {
    if (!merged.GetAt(i, name, sizeof(name))) continue;
    size_t n = strlen(name);
    char *copy = new char[n + 1];
    memcpy(copy, name, n + 1);
    list.AddTail(copy);
  }
}

// The groups of user from the first source of sources that gives them.
template <class T, class List>
bool FirstUserGroups(List &sources, const char *user, CPtrList &list) {
  for (int i = 0;; ++i) {
    std::unique_ptr<T> source(sources.GetAt(i));
    if (!source) return false;
    if (source->GetUserGroups(user, list)) return true;
  }
}

}  // namespace klv::auth
