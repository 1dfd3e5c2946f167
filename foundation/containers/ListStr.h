// ListStr keeps a sorted set of small records of one or more text fields. The records
// are packed back to back in one pool, [L:1 byte][fields, each NUL-terminated], where
// the data takes L + 1 bytes (at most 256: longer field sets are cut to 255 bytes and a
// NUL); an index of record offsets is kept in record order: data bytes compared as
// unsigned values, a record that is a prefix of another first. Lookups are binary
// searches on the leading fields.
//
// The list owns its storage; callers get copies of the texts. Growth is in steps of
// 10,000 index entries and 320,000 pool bytes; the pool is compacted after 20,000
// removals. When storage cannot grow, the record is not stored and one line is logged.
//
// Append adds records unsorted; the next Add, Is, Remove or FinAdd sorts the list with
// sort(0, 1), which drops records of a single field shorter than two characters.
// No lock: lists shared between threads are guarded by their owner's CCriticalSection.
#pragma once

#include <stdint.h>

#include <vector>

class ListStr {
 public:
  ListStr() = default;
  ~ListStr() = default;
  // A copy that holds, finds and changes as other does: the same records at the same
  // offsets, in the same order, sorted or not. Only the storage other uses is copied, so
  // the copy's first addition grows it by a step. Throws std::bad_alloc when memory runs
  // out.
  ListStr(const ListStr &other);
  ListStr &operator=(const ListStr &) = delete;

  // Frees all storage and resets every counter; the list can be used again.
  void libera();

  // Variadic forms: n, then n field texts (const char *; a null field counts as empty).
  // Add inserts at the sorted place, in front of an equal record (duplicates are kept).
  void Add(int n, ...);
  // Appends at the end without searching and marks the list unsorted.
  void Append(int n, ...);
  // Ends a run of Append: sorts when unsorted and gives back spare storage.
  void FinAdd();
  // Sorts when unsorted; index of a record whose first n fields equal the given ones, or -1.
  int Is(int n, ...);
  // Binary search without sorting first: index of a record whose first n fields equal
  // the given ones, -1 when absent. n below 1 gives 0.
  int in_list(int n, const char *const *fields) const;
  // Like in_list, but when absent returns the index at which such a record belongs.
  int in_listn(int n, const char *const *fields) const;
  // Removes every record whose first field equals text (sorting first when unsorted).
  void Remove(const char *text);
  // Rebuilds the sorted order keeping only records whose L - 1 is at least minimum; with
  // unique set only the first of each group of equal records remains. Stable.
  void sort(int unique, int minimum);
  // Makes room for one more index entry and a record of n bytes. 0, or -1 when the
  // storage cannot grow.
  int pon_mem(int n);

  // Copies the first field of record i (at most 255 characters and a NUL) into out,
  // which holds size bytes; a longer field is cut to size - 1. False when i is out of
  // range or size < 1, and nothing is written.
  bool GetAt(int i, char *out, int size) const;
  // The same with a buffer of at least 256 bytes, which always holds a whole field.
  bool GetAt(int i, char *out) const { return GetAt(i, out, 256); }
  int GetSize() const { return m_nCount; }
  // Bytes of the pool taken by records.
  int GetOcupa() const { return m_nUsed; }

  // Writes every record in sorted order as its fields, each followed by one blank (an
  // empty last field is not written), then "\n". An empty or null path means
  // "client.dat" in the working directory. The file is replaced atomically.
  // 0 on success, -1 when the file cannot be written.
  int SaveFile(const char *path) const;

  // Value records: a one-field record followed by a 4-byte value (little-endian, outside
  // the record's data), for tables that map a name to a number. A list holds either
  // plain records or value records: once AddWithValue is used, every record carries a
  // value (0 for records added otherwise). Inserts at the sorted place like Add.
  void AddWithValue(const char *field, uint32_t value);
  // The value stored behind record i; false when i is out of range or the list holds
  // no values.
  bool GetValueAt(int i, uint32_t &value) const;

 private:
  // Joins fields into a record's data (cut to 255 bytes plus a NUL); returns L.
  static int BuildData(int n, const char *const *fields, unsigned char *data);
  int Search(int n, const char *const *fields, bool *found) const;
  // Writes a record at the end of the pool and returns its offset; -1 when no room.
  int32_t Store(const unsigned char *data, int L, uint32_t value);
  void InsertAt(int place, int32_t offset);
  void SortIfNeeded() {
    if (m_bUnsorted) sort(0, 1);
  }
  void Compact();
  int RecordBytes(int32_t offset) const { return m_pool[offset] + 2 + m_nValueBytes; }
  const unsigned char *Record(int i) const { return &m_pool[m_index[i]]; }
  void AddV(int n, const char *const *fields, bool append);

  std::vector<int32_t> m_index;       // record offsets in the pool; size() is the capacity
  int m_nCount = 0;                   // records in the index
  int m_nUsed = 0;                    // pool bytes taken
  std::vector<unsigned char> m_pool;  // size() is the pool size
  int m_nRemovals = 0;                // since the last compaction
  bool m_bUnsorted = false;
  int m_nValueBytes = 0;  // 4 once the list holds value records
};
