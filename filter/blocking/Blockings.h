// Blocking after repeated denied requests. A user (or a client address) that asks for
// max_blockings different denied URLs within control_time seconds is blocked for
// blocking_time seconds; while blocked, IsBlocked is true (when stop_requests is set) and the
// decision service answers with the repeated-attempts page. An optional notice mail is sent
// when a key gets blocked (BlockingMail.h).
//
// CBlockingConfig holds the settings of etc/blocking.conf and the exempt keys of
// etc/vipuser.conf (one global, g_BlockingConfig). Its lock guards every member, the VIP list
// included: a replaced list is freed only after the new one is bound, under that lock; only
// blocking_type and stop_requests, which every allowed decision reads, are atomics instead.
// The texts stop_url, mail_server and mail_address are written into blocking.conf between
// double quotes, so the setters refuse texts holding '"', '#' or control characters (and
// the mail address also '<' and '>', which would break the SMTP commands).
//
// CBlockings (one global, g_Blockings) keeps one CUserBlockings record per key in a
// red-black tree (CBlockingTree). Every allowed decision asks whether its key is blocked,
// so the question takes no lock while nobody is blocked, and otherwise only the read side
// of the blocker's read-mostly lock (the tree changes under its write side: a new record,
// Reset, UnblockAll) and the key's record. Counting a denial and unblocking one key are
// serialised by the counting lock, as the steps of a record's count belong together. Lock
// order: the counting lock, then the blocker's lock, then the settings' lock (inside its
// getters), then a record's. The blocker's locks are released before the notice mail is
// sent. Records are created for every counted key and dropped only by Reset and
// UnblockAll. Time is read through KlvNow (foundation/Clock.h).
#pragma once

#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/containers/PtrList.h"
#include "foundation/containers/RedBlackTree.h"
#include "foundation/sync/CriticalSection.h"
#include "foundation/sync/ReadMostlyLock.h"

class CRequest;
class ListStr;

class CBlockingConfig {
 public:
  CBlockingConfig();
  ~CBlockingConfig();
  CBlockingConfig(const CBlockingConfig &) = delete;
  CBlockingConfig &operator=(const CBlockingConfig &) = delete;

  int GetBlockingType();
  void SetBlockingType(int value);
  int GetControlTime();
  void SetControlTime(int value);
  int GetMaxBlockings();
  void SetMaxBlockings(int value);
  int GetBlockingTime();
  void SetBlockingTime(int value);
  bool GetSendMail();
  void SetSendMail(bool value);
  bool GetStopRequests();
  void SetStopRequests(bool value);

  // The text's length (0 when unset); with out and size > 0, copies at most size - 1
  // characters and a NUL (an empty text when unset).
  int GetStopURL(char *out, int size);
  int GetMailServer(char *out, int size);
  int GetMailAddress(char *out, int size);
  // Replace the text with an own copy (null unsets it). False, and the text unchanged,
  // for a text that would break blocking.conf or the notice mail (see above).
  bool SetStopURL(const char *text);
  // Changes with every SetStopURL, after the new text is in place: a reader that keeps
  // what it made of the text asks for the text again only when this differs.
  unsigned StopURLVersion() const { return m_stopUrlVersion.load(std::memory_order_acquire); }
  bool SetMailServer(const char *text);
  bool SetMailAddress(const char *text);

  // Sorts a new VIP list, binds it (owned from then on; null for none) and frees the old one.
  void SetVipList(ListStr *list);
  // True when a VIP list is bound and holds key exactly.
  bool IsVip(const char *key);
  bool HasVipList();

  // True when text may be stored between quotes in blocking.conf.
  static bool IsStorableText(const char *text);

 private:
  // A new[] copy of text (null for null) into copy; false, with nothing made, when text
  // may not be stored (or, for an address, holds '<' or '>').
  static bool CopyIfStorable(const char *text, bool address, char *&copy);
  // Frees member and takes copy in its place; called under the lock.
  static void Replace(char *&member, char *copy);
  // text's length; text copied into out, cut to size - 1 characters.
  static int CopyOut(const char *text, char *out, int size);

  CReadMostlyLock m_lock;  // read on every decision, written by the settings pages
  // The two settings every allowed decision reads: atomics, read and set without the lock.
  std::atomic<int> m_blockingType{0};
  int m_controlTime KLV_GUARDED_BY(m_lock) = 0;
  int m_maxBlockings KLV_GUARDED_BY(m_lock) = 0;
  int m_blockingTime KLV_GUARDED_BY(m_lock) = 0;
  std::atomic<bool> m_stopRequests{false};
  char *m_stopUrl KLV_GUARDED_BY(m_lock) = nullptr;
  std::atomic<unsigned> m_stopUrlVersion{0};
  bool m_sendMail KLV_GUARDED_BY(m_lock) = false;
  char *m_mailServer KLV_GUARDED_BY(m_lock) = nullptr;
  char *m_mailAddress KLV_GUARDED_BY(m_lock) = nullptr;
  ListStr *m_vip KLV_GUARDED_BY(m_lock) = nullptr;
};

// The denied URLs of one key within the window and its blocked-until time.
class CUserBlockings {
 public:
  explicit CUserBlockings(const char *key);
  ~CUserBlockings();
  CUserBlockings(const CUserBlockings &) = delete;
  CUserBlockings &operator=(const CUserBlockings &) = delete;

  // Appends (own copy of url, now).
  void Add(const char *url, long now);
  // Drops entries older than oldest, then the first entry for url.
  void Check(long oldest, const char *url);
  int Count();
  bool IsBlocked(long now);
  // The newest entry was made at now.
  bool IsTooFast(long now);
  // Blocked until the given time; drops all entries.
  void SetBlocked(long until);
  // Drops all entries and the block.
  void Clear();
  // The key's length; copies the key into out when out is given.
  int GetUser(char *out);

  bool operator<(CUserBlockings &other) { return strcmpKey(other.m_key) < 0; }
  bool operator<(const char *key) { return strcmpKey(key) < 0; }
  bool operator==(const char *key) { return strcmpKey(key) == 0; }
  const char *Key() const { return m_key; }

 private:
  struct Entry {
    char *url;
    long time;
  };
  int strcmpKey(const char *key) const;
  void DropAllLocked() KLV_REQUIRES(m_lock);

  CCriticalSection m_lock;
  time_t m_blockedUntil KLV_GUARDED_BY(m_lock) = 0;
  CPtrList m_entries KLV_GUARDED_BY(m_lock);  // Entry*, oldest first
  char *m_key;
};

struct CBlockingTreeNode {
  CBlockingTreeNode *left;
  CBlockingTreeNode *right;
  CBlockingTreeNode *parent;
  int colour;  // 1 red, 0 black
  CUserBlockings *record;
};

// Records by key (strcmp order). Every empty child is the shared black sentinel, which
// is only ever read; the balancing is CRedBlackTree's (foundation/RedBlackTree.h).
// The tree has no lock of its own: its owner's lock guards it (any number of threads may
// find and walk at once; Add and Clear need every other user out).
class CBlockingTree {
 public:
  CBlockingTree();
  ~CBlockingTree();
  CBlockingTree(const CBlockingTree &) = delete;
  CBlockingTree &operator=(const CBlockingTree &) = delete;

  // Inserts the record, owned from then on.
  void Add(CUserBlockings *record);
  CUserBlockings *Find(const char *key) const;
  // Deletes every node and record.
  void Clear();
  CBlockingTreeNode *GetFirstPosition() const;
  CBlockingTreeNode *GetNextPosition(CBlockingTreeNode *node) const;
  void GetAtPosition(CBlockingTreeNode *node, CUserBlockings *&out) const;

 private:
  // The root's parent is null.
  klv::foundation::CRedBlackTree<CBlockingTreeNode, &CBlockingTreeNode::colour> m_tree;
};

class CBlockings {
 public:
  CBlockings();
  ~CBlockings();
  CBlockings(const CBlockings &) = delete;
  CBlockings &operator=(const CBlockings &) = delete;

  // Drops every record and binds the settings.
  void Reset(CBlockingConfig *settings);
  void UnblockAll();
  // Clears the key's record; nothing when it has none.
  void Unblock(const char *key);
  // True when stop_requests is set and the request's key is blocked now.
  bool IsBlocked(CRequest &request);
  // Counts a denied request; may block its key and send the notice mail.
  void Add(CRequest &request);

  // The walk for the administration listing, each step under the lock. Positions stay
  // valid only until the next Reset or UnblockAll; GetBlockedKeys is the safe form.
  CBlockingTreeNode *GetFirstPosition();
  CBlockingTreeNode *GetNextPosition(CBlockingTreeNode *node);
  void GetAtPosition(CBlockingTreeNode *node, CUserBlockings *&out);
  // Copies, under one lock, the keys that are blocked now (key order).
  void GetBlockedKeys(std::vector<std::string> &out);

 private:
  // The request's key by the blocking type; false for no key.
  static bool KeyOf(CRequest &request, int type, std::string &key);

  CCriticalSection m_countCs;  // serialises Add and Unblock
  CReadMostlyLock m_lock;
  CBlockingTree m_tree KLV_GUARDED_BY(m_lock);
  CBlockingConfig *m_settings KLV_GUARDED_BY(m_lock) = nullptr;
  // A copy of m_settings that IsBlocked reads without the lock to answer quickly while
  // blocking is off; set with it in Reset.
  std::atomic<CBlockingConfig *> m_settingsSeen{nullptr};
  // No record of m_tree is blocked at or after this time (the latest end of a block set
  // since the tree was last emptied; raised by Add under m_countCs, zeroed with the tree):
  // before it IsBlocked answers without any lock.
  std::atomic<long> m_blockedUntil{0};
};

extern CBlockingConfig g_BlockingConfig;
extern CBlockings g_Blockings;

// blocking.conf: the nine keys in fixed order. Load sets each member as soon as its value
// is accepted; false when the file cannot be opened, a key is missing or out of order, or a
// value is refused. Store rewrites the whole file crash-safely; false when it cannot.
bool LoadBlockingConfig(const char *path, CBlockingConfig &settings);
bool StoreBlockingConfig(const char *path, CBlockingConfig &settings);
// The same keys from and into a text buffer (out must hold the formatted settings; the
// texts are bounded to 1,024 characters each by the setters, so 4,096 + 128 bytes do).
bool LoadBlockingConfigFromBuffer(const char *text, CBlockingConfig &settings);
bool StoreBlockingConfigToBuffer(char *out, CBlockingConfig &settings);
// vipuser.conf: one key per line. A missing file binds no list and returns true; a file
// without keys binds no list and returns false.
bool LoadWhiteUserList(const char *path, CBlockingConfig &settings);
// Loads etc/blocking.conf and etc/vipuser.conf under the installation directory and resets
// g_Blockings. False when blocking.conf does not load.
bool setupBlocking();
