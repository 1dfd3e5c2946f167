/*
 * Implements blocking after repeated denied requests, in four layers. CBlockingConfig holds the
 * settings behind a read-mostly lock and checks texts before storing them. CUserBlockings keeps
 * one key's recent denied URLs, oldest first, under its own lock. CBlockingTree orders those
 * records by key. CBlockings ties them together: Add finds or inserts the key's record, prunes it,
 * counts the URL and blocks the key once the count reaches max_blockings. IsBlocked answers the
 * per-request question, mostly without a lock. setupBlocking loads blocking.conf and vipuser.conf
 * into the global settings and then binds them to the global blocker with Reset.
 */
#include "filter/blocking/Blockings.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <string>

#include "filter/blocking/BlockingMail.h"
#include "filter/rules/Request.h"
#include "foundation/containers/ListStr.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/files/Parser.h"
#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"

namespace {

// Longest text a setter accepts; FormatSettings sizes its buffers as kMaxText + 1, so a stored
// text is never cut when it is written out.
const int kMaxText = 1024;
// A VIP line buffer of kMaxVipKey + 2 bytes holds a key of this length, its '\n' and the NUL.
const int kMaxVipKey = 254;

// Returns a new[] copy with its NUL, to be freed with delete[]; text must not be null (strlen), so
// callers map null to "" first.
char *CopyText(const char *text) {
  size_t n = strlen(text);
  char *copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// The shared sentinel standing for every empty child: black, its children itself.
CBlockingTreeNode g_sentinel = {&g_sentinel, &g_sentinel, nullptr, 0, nullptr};
// Tree code detects an empty child by comparing with this pointer, never with null.
CBlockingTreeNode *const NIL = &g_sentinel;

}  // namespace

// Globals wired together by setupBlocking, which calls g_Blockings.Reset(&g_BlockingConfig).
CBlockingConfig g_BlockingConfig;
CBlockings g_Blockings;

// ---------------------------------------------------------------------------------------
// CBlockingConfig

CBlockingConfig::CBlockingConfig() = default;

// Frees without taking the lock, so no other thread may still use the settings at this point.
CBlockingConfig::~CBlockingConfig() {
  delete[] m_stopUrl;
  delete[] m_mailServer;
  delete[] m_mailAddress;
  delete m_vip;
}

// Atomic members: read and set without m_lock, with acquire/release ordering.
int CBlockingConfig::GetBlockingType() {
  return m_blockingType.load(std::memory_order_acquire);
}
void CBlockingConfig::SetBlockingType(int value) {
  m_blockingType.store(value, std::memory_order_release);
}
int CBlockingConfig::GetControlTime() {
  CReadLock lock(m_lock);
  return m_controlTime;
}
void CBlockingConfig::SetControlTime(int value) {
  CWriteLock lock(m_lock);
  m_controlTime = value;
}
int CBlockingConfig::GetMaxBlockings() {
  CReadLock lock(m_lock);
  return m_maxBlockings;
}
void CBlockingConfig::SetMaxBlockings(int value) {
  CWriteLock lock(m_lock);
  m_maxBlockings = value;
}
int CBlockingConfig::GetBlockingTime() {
  CReadLock lock(m_lock);
  return m_blockingTime;
}
void CBlockingConfig::SetBlockingTime(int value) {
  CWriteLock lock(m_lock);
  m_blockingTime = value;
}
bool CBlockingConfig::GetSendMail() {
  CReadLock lock(m_lock);
  return m_sendMail;
}
void CBlockingConfig::SetSendMail(bool value) {
  CWriteLock lock(m_lock);
  m_sendMail = value;
}
bool CBlockingConfig::GetStopRequests() {
  return m_stopRequests.load(std::memory_order_acquire);
}
void CBlockingConfig::SetStopRequests(bool value) {
  m_stopRequests.store(value, std::memory_order_release);
}

// A null text passes, since it unsets the member. Bytes below 32, DEL, '"' and '#' fail, but bytes
// of 128 and above pass, so ISO-8859-1 text is kept. The empty text passes, and so does a text of
// exactly kMaxText characters; "a#b" fails.
bool CBlockingConfig::IsStorableText(const char *text) {
  if (!text) return true;
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p, ++n) {
    if (*p < 32 || *p == 127 || *p == '"' || *p == '#') return false;
  }
  return n <= static_cast<size_t>(kMaxText);
}

// copy is written only on success; callers leave it uninitialised and read it only when this
// returns true.
bool CBlockingConfig::CopyIfStorable(const char *text, bool address, char *&copy) {
  if (!IsStorableText(text)) return false;
  if (address && text && strpbrk(text, "<>")) return false;
  copy = text ? CopyText(text) : nullptr;
  return true;
}

void CBlockingConfig::Replace(char *&member, char *copy) {
  delete[] member;
  member = copy;
}

// Returns the full length even when the copy is cut, so a caller can detect truncation: "abcdef"
// with size 4 gives "abc" and returns 6. With a null out or size <= 0, only the length is
// returned.
int CBlockingConfig::CopyOut(const char *text, char *out, int size) {
  int len = text ? static_cast<int>(strlen(text)) : 0;
  if (out && size > 0) {
    int n = len < size - 1 ? len : size - 1;
    if (n > 0) memcpy(out, text, n);
    out[n] = '\0';
  }
  return len;
}

// The texts are read and replaced under the lock: a reader holding the old pointer
// while a writer frees it would copy freed memory.
int CBlockingConfig::GetStopURL(char *out, int size) {
  CReadLock lock(m_lock);
  return CopyOut(m_stopUrl, out, size);
}
int CBlockingConfig::GetMailServer(char *out, int size) {
  CReadLock lock(m_lock);
  return CopyOut(m_mailServer, out, size);
}
int CBlockingConfig::GetMailAddress(char *out, int size) {
  CReadLock lock(m_lock);
  return CopyOut(m_mailAddress, out, size);
}
// Copied and checked before the write lock, so no allocation happens under it. The version is
// bumped inside the lock, after Replace, so a reader that sees the new version also sees the new
// text.
bool CBlockingConfig::SetStopURL(const char *text) {
  char *copy;
  if (!CopyIfStorable(text, false, copy)) return false;
  CWriteLock lock(m_lock);
  Replace(m_stopUrl, copy);
  m_stopUrlVersion.fetch_add(1, std::memory_order_release);
  return true;
}
bool CBlockingConfig::SetMailServer(const char *text) {
  char *copy;
  if (!CopyIfStorable(text, false, copy)) return false;
  CWriteLock lock(m_lock);
  Replace(m_mailServer, copy);
  return true;
}
bool CBlockingConfig::SetMailAddress(const char *text) {
  char *copy;
  if (!CopyIfStorable(text, true, copy)) return false;
  CWriteLock lock(m_lock);
  Replace(m_mailAddress, copy);
  return true;
}

// The old list is deleted after the write lock is released. IsVip reads m_vip only under the read
// side, so no reader can still be holding the old pointer once the swap is done.
void CBlockingConfig::SetVipList(ListStr *list) {
  // Sorted before it is bound, so that lookups only read it (under the read side).
  if (list) list->FinAdd();
  ListStr *old;
  {
    CWriteLock lock(m_lock);
    old = m_vip;
    m_vip = list;
  }
  delete old;
}

// A null key is never VIP. in_list matches the single field and returns a non-negative index on a
// hit.
bool CBlockingConfig::IsVip(const char *key) {
  if (!key) return false;
  const char *fields[1] = {key};
  CReadLock lock(m_lock);
  return m_vip && m_vip->in_list(1, fields) >= 0;
}

bool CBlockingConfig::HasVipList() {
  CReadLock lock(m_lock);
  return m_vip != nullptr;
}

// ---------------------------------------------------------------------------------------
// CUserBlockings

CUserBlockings::CUserBlockings(const char *key) : m_key(CopyText(key ? key : "")) {}

CUserBlockings::~CUserBlockings() {
  DropAllLocked();
  delete[] m_key;
}

// Frees every entry; the caller holds m_lock, except the destructor, where no other user remains.
void CUserBlockings::DropAllLocked() {
  while (!m_entries.IsEmpty()) {
    Entry *e = static_cast<Entry *>(m_entries.RemoveHead());
    delete[] e->url;
    delete e;
  }
}

int CUserBlockings::strcmpKey(const char *key) const {
  return strcmp(m_key, key ? key : "");
}

// A null url is stored as "", the same value Check compares against.
void CUserBlockings::Add(const char *url, long now) {
  CScopedLock lock(m_lock);
  m_entries.AddTail(new Entry{CopyText(url ? url : ""), now});
}

// Entries are oldest first, so pruning stops at the first entry not older than oldest. With
// control_time 60 and now 100, oldest is 40: an entry at 30 goes and one at 50 stays. Then only
// the first entry with the same URL is removed, so a repeated URL counts once: Add re-appends it
// with the new time.
void CUserBlockings::Check(long oldest, const char *url) {
  CScopedLock lock(m_lock);
  while (!m_entries.IsEmpty()) {
    Entry *e = static_cast<Entry *>(m_entries.GetAt(m_entries.GetHeadPosition()));
    if (e->time >= oldest) break;
    m_entries.RemoveHead();
    delete[] e->url;
    delete e;
  }
  for (stPtrListNode *pos = m_entries.GetHeadPosition(); pos;) {
    // The current node is kept before GetNext advances pos, so RemoveAt removes the entry just
    // read.
    stPtrListNode *here = pos;
    Entry *e = static_cast<Entry *>(m_entries.GetNext(pos));
    if (strcmp(e->url, url ? url : "") == 0) {
      m_entries.RemoveAt(here);
      delete[] e->url;
      delete e;
      break;
    }
  }
}

int CUserBlockings::Count() {
  CScopedLock lock(m_lock);
  return m_entries.GetCount();
}

bool CUserBlockings::IsBlocked(long now) {
  CScopedLock lock(m_lock);
  return now < m_blockedUntil;
}

// Time has one-second steps: a second denial in the same second as the newest entry makes
// CBlockings::Add return without counting it.
bool CUserBlockings::IsTooFast(long now) {
  CScopedLock lock(m_lock);
  if (m_entries.IsEmpty()) return false;
  Entry *e = static_cast<Entry *>(m_entries.GetAt(m_entries.GetTailPosition()));
  return e->time == now;
}

// Dropping the entries means counting starts from zero once the block ends.
void CUserBlockings::SetBlocked(long until) {
  CScopedLock lock(m_lock);
  m_blockedUntil = until;
  DropAllLocked();
}

void CUserBlockings::Clear() {
  CScopedLock lock(m_lock);
  DropAllLocked();
  m_blockedUntil = 0;
}

// out must hold the key's length + 1 bytes.
int CUserBlockings::GetUser(char *out) {
  CScopedLock lock(m_lock);
  int n = static_cast<int>(strlen(m_key));
  if (out) memcpy(out, m_key, n + 1);
  return n;
}

// ---------------------------------------------------------------------------------------
// CBlockingTree

CBlockingTree::CBlockingTree() : m_tree(NIL, nullptr) {}

CBlockingTree::~CBlockingTree() {
  Clear();
}

void CBlockingTree::Clear() {
  // Each node owns its record, so both are deleted here.
  m_tree.Clear([](CBlockingTreeNode *node) {
    delete node->record;
    delete node;
  });
}

// New nodes start red (colour 1) with sentinel children. Add does not check for duplicates;
// CBlockings::Add looks the key up under the write lock before calling it.
void CBlockingTree::Add(CUserBlockings *record) {
  if (!record) return;
  CBlockingTreeNode *z = new CBlockingTreeNode{NIL, NIL, nullptr, 1, record};
  m_tree.Insert(z, [](const CBlockingTreeNode *a, const CBlockingTreeNode *b) {
    return strcmp(a->record->Key(), b->record->Key()) < 0;
  });
}

// Plain binary-search descent in strcmp order, ending at the sentinel; a null key finds nothing.
CUserBlockings *CBlockingTree::Find(const char *key) const {
  if (!key) return nullptr;
  for (CBlockingTreeNode *x = m_tree.Root(); x != NIL;) {
    int c = strcmp(key, x->record->Key());
    if (c == 0) return x->record;
    x = c < 0 ? x->left : x->right;
  }
  return nullptr;
}

CBlockingTreeNode *CBlockingTree::GetFirstPosition() const {
  return m_tree.First();
}

CBlockingTreeNode *CBlockingTree::GetNextPosition(CBlockingTreeNode *node) const {
  // A null or sentinel position ends the walk.
  if (!node || node == NIL) return nullptr;
  return m_tree.Next(node);
}

void CBlockingTree::GetAtPosition(CBlockingTreeNode *node, CUserBlockings *&out) const {
  out = (node && node != NIL) ? node->record : nullptr;
}

// ---------------------------------------------------------------------------------------
// CBlockings

CBlockings::CBlockings() = default;
CBlockings::~CBlockings() = default;

// The tree is cleared and m_blockedUntil zeroed together, under the write lock. m_settingsSeen is
// stored with m_settings so that the lock-free check in IsBlocked sees the same binding.
void CBlockings::Reset(CBlockingConfig *settings) {
  CWriteLock lock(m_lock);
  m_tree.Clear();
  m_blockedUntil.store(0, std::memory_order_release);
  m_settings = settings;
  m_settingsSeen.store(settings, std::memory_order_release);
}

// Like Reset, but keeps the bound settings.
void CBlockings::UnblockAll() {
  CWriteLock lock(m_lock);
  m_tree.Clear();
  m_blockedUntil.store(0, std::memory_order_release);
}

// The counting lock is taken first, following the lock order. The read side suffices because the
// tree's shape does not change; the record's own lock is taken inside Clear. m_blockedUntil is not
// lowered, so IsBlocked keeps taking the slow path until that time passes.
void CBlockings::Unblock(const char *key) {
  CScopedLock counting(m_countCs);
  CReadLock lock(m_lock);
  CUserBlockings *r = m_tree.Find(key);
  if (r) r->Clear();
}

bool CBlockings::KeyOf(CRequest &request, int type, std::string &key) {
  if (type == 1) {
    key = request.user[0] ? request.user : "-";
    return true;
  }
  if (type == 2) {
    key = request.ip[0] ? request.ip : "0.0.0.0";
    return true;
  }
  return false;
}

bool CBlockings::IsBlocked(CRequest &request) {
  // Every allowed decision asks; with blocking off, or nobody blocked now, the answer needs
  // no lock.
  CBlockingConfig *settings = m_settingsSeen.load(std::memory_order_acquire);
  if (!settings || !settings->GetStopRequests()) return false;
  // Once now reaches the latest end of any block set since the tree was emptied, no record can be
  // blocked, so the answer is false without a lock.
  if (static_cast<long>(KlvNow()) >= m_blockedUntil.load(std::memory_order_acquire)) return false;
  CReadLock lock(m_lock);
  // Checked again under the lock, since Reset may have rebound the settings after the lock-free
  // reads.
  if (!m_settings || !m_settings->GetStopRequests()) return false;
  std::string key;
  if (!KeyOf(request, m_settings->GetBlockingType(), key)) return false;
  CUserBlockings *r = m_tree.Find(key.c_str());
  return r && r->IsBlocked(static_cast<long>(KlvNow()));
}

void CBlockings::Add(CRequest &request) {
  CBlockingConfig *mailSettings = nullptr;
  std::string key;
  // Returns at once if the blocker was never bound by Reset.
  if (!m_settingsSeen.load(std::memory_order_acquire)) return;
  CScopedLock counting(m_countCs);
  bool known = false;
  {
    CReadLock lock(m_lock);
    if (!m_settings) return;
    if (!KeyOf(request, m_settings->GetBlockingType(), key)) return;
    // A lookup on the read side first, so a known key never takes the write side.
    known = m_tree.Find(key.c_str()) != nullptr;
  }
  if (!known) {
    // A new key's record goes into the tree alone.
    CWriteLock lock(m_lock);
    // Found again under the write side before inserting, so a key never gets two records.
    if (!m_tree.Find(key.c_str())) m_tree.Add(new CUserBlockings(key.c_str()));
  }
  {
    CReadLock lock(m_lock);
    if (!m_settings) return;
    // The settings may have changed while the record was made.
    std::string again;
    // Between the sections the blocking type may have changed; the request then maps to another
    // key, and the denial is dropped.
    if (!KeyOf(request, m_settings->GetBlockingType(), again) || again != key) return;
    int controlTime = m_settings->GetControlTime();
    int maxBlockings = m_settings->GetMaxBlockings();
    int blockingTime = m_settings->GetBlockingTime();

    // Looked up again, since Reset or UnblockAll may have emptied the tree between sections.
    CUserBlockings *r = m_tree.Find(key.c_str());
    if (!r) return;
    long now = static_cast<long>(KlvNow());
    // Blocked keys are not counted, VIP keys never are, and a second denial in the same second is
    // skipped.
    if (r->IsBlocked(now)) return;
    if (m_settings->IsVip(key.c_str())) return;
    if (r->IsTooFast(now)) return;
    const char *url = request.url ? request.url : "";
    r->Check(now - controlTime, url);
    r->Add(url, now);
    // With max_blockings 3, the third distinct URL within control_time blocks the key for
    // blocking_time seconds. With max_blockings at 0 or 1, the first denial blocks.
    if (r->Count() < maxBlockings) return;
    r->SetBlocked(now + blockingTime);
    // Only ever raised here, and zeroed only by Reset and UnblockAll. Writers here are serialised
    // by m_countCs, and Reset cannot run while this read side is held, so a relaxed load is
    // enough.
    if (now + blockingTime > m_blockedUntil.load(std::memory_order_relaxed))
      m_blockedUntil.store(now + blockingTime, std::memory_order_release);
    if (m_settings->GetSendMail()) mailSettings = m_settings;
  }
  // Sent after m_lock is released, so a slow mail server does not hold up IsBlocked or tree
  // changes; the counting lock is still held during the dialogue.
  if (mailSettings) SendBlockingMail(key.c_str(), mailSettings);
}

// The lock covers only one step at a time; the tree may change between steps.
CBlockingTreeNode *CBlockings::GetFirstPosition() {
  CReadLock lock(m_lock);
  return m_tree.GetFirstPosition();
}

CBlockingTreeNode *CBlockings::GetNextPosition(CBlockingTreeNode *node) {
  CReadLock lock(m_lock);
  return m_tree.GetNextPosition(node);
}

void CBlockings::GetAtPosition(CBlockingTreeNode *node, CUserBlockings *&out) {
  CReadLock lock(m_lock);
  m_tree.GetAtPosition(node, out);
}

// One now is used for every record. Keys are appended to out without clearing it first.
void CBlockings::GetBlockedKeys(std::vector<std::string> &out) {
  CReadLock lock(m_lock);
  long now = static_cast<long>(KlvNow());
  for (CBlockingTreeNode *pos = m_tree.GetFirstPosition(); pos; pos = m_tree.GetNextPosition(pos)) {
    CUserBlockings *r = nullptr;
    m_tree.GetAtPosition(pos, r);
    if (r && r->IsBlocked(now)) out.push_back(r->Key());
  }
}

// ---------------------------------------------------------------------------------------
// Files

namespace {

// Reads the nine keys in order from an open parser.
bool ReadSettings(CParser &parser, CBlockingConfig &settings) {
  // Members are set as each value is accepted, so a failure part way leaves the earlier keys
  // applied.
  int value = 0;
  bool flag = false;
  char *text = nullptr;
  // The parser's new[] text is freed here whether or not the setter accepts it; setters keep their
  // own copy.
  auto takeText = [&](const char *keyword, bool (CBlockingConfig::*set)(const char *)) {
    bool ok = parser.GetStringParameter(keyword, text) && (settings.*set)(text);
    delete[] text;
    text = nullptr;
    return ok;
  };

  // blocking_type must be 0 to 2, and control_time and blocking_time must be positive.
  // max_blockings is not range-checked.
  if (!parser.GetIntParameter("blocking_type", value) || value < 0 || value > 2) return false;
  settings.SetBlockingType(value);
  if (!parser.GetIntParameter("control_time", value) || value <= 0) return false;
  settings.SetControlTime(value);
  if (!parser.GetIntParameter("max_blockings", value)) return false;
  settings.SetMaxBlockings(value);
  if (!parser.GetIntParameter("blocking_time", value) || value <= 0) return false;
  settings.SetBlockingTime(value);
  if (!parser.GetBoolParameter("stop_requests", flag)) return false;
  settings.SetStopRequests(flag);
  if (!takeText("stop_url", &CBlockingConfig::SetStopURL)) return false;
  if (!parser.GetBoolParameter("send_mail", flag)) return false;
  settings.SetSendMail(flag);
  if (!takeText("mail_server", &CBlockingConfig::SetMailServer)) return false;
  return takeText("mail_address", &CBlockingConfig::SetMailAddress);
}

// An unset text is written as "", because CopyOut gives an empty string. The setters refuse '"',
// so no text can close its quotes early. A line of kMaxText + 64 bytes holds the longest quoted
// line.
std::string FormatSettings(CBlockingConfig &settings) {
  char stopUrl[kMaxText + 1], server[kMaxText + 1], address[kMaxText + 1];
  settings.GetStopURL(stopUrl, sizeof(stopUrl));
  settings.GetMailServer(server, sizeof(server));
  settings.GetMailAddress(address, sizeof(address));
  std::string out;
  char line[kMaxText + 64];
  snprintf(line, sizeof(line),
           "blocking_type %d\ncontrol_time %d\nmax_blockings %d\nblocking_time %d\n",
           settings.GetBlockingType(), settings.GetControlTime(), settings.GetMaxBlockings(),
           settings.GetBlockingTime());
  out += line;
  snprintf(line, sizeof(line), "stop_requests %s\n", settings.GetStopRequests() ? "TRUE" : "FALSE");
  out += line;
  snprintf(line, sizeof(line), "stop_url \"%s\"\n", stopUrl);
  out += line;
  snprintf(line, sizeof(line), "send_mail %s\n", settings.GetSendMail() ? "TRUE" : "FALSE");
  out += line;
  snprintf(line, sizeof(line), "mail_server \"%s\"\n", server);
  out += line;
  snprintf(line, sizeof(line), "mail_address \"%s\"\n", address);
  out += line;
  return out;
}

}  // namespace

bool LoadBlockingConfig(const char *path, CBlockingConfig &settings) {
  if (!path) return false;
  CParser parser;
  // False when the parser cannot open or read the file.
  if (!parser.Create(path, nullptr)) return false;
  return ReadSettings(parser, settings);
}

bool StoreBlockingConfig(const char *path, CBlockingConfig &settings) {
  if (!path) return false;
  std::string text = FormatSettings(settings);
  // Written through WriteFileAtomically, so a failed write does not leave a half-written file in
  // place.
  return WriteFileAtomically(path, text.data(), text.size());
}

bool LoadBlockingConfigFromBuffer(const char *text, CBlockingConfig &settings) {
  if (!text) return false;
  CParser parser;
  if (!parser.Create_bloqueos(text, false)) return false;
  return ReadSettings(parser, settings);
}

bool StoreBlockingConfigToBuffer(char *out, CBlockingConfig &settings) {
  if (!out) return false;
  std::string text = FormatSettings(settings);
  // Copies the text and its NUL; out must hold the whole formatted text.
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool LoadWhiteUserList(const char *path, CBlockingConfig &settings) {
  CCheckedFile f(path ? fopen(path, "r") : nullptr);
  // A missing or unopenable file unbinds any old list and still counts as success.
  if (!f) {
    settings.SetVipList(nullptr);
    return true;
  }
  std::unique_ptr<ListStr> list(new ListStr);
  char line[kMaxVipKey + 2];
  while (fgets(line, sizeof(line), f.Get())) {
    size_t n = strlen(line);
    // Lines shorter than two characters are skipped: a bare "\n", and also a one-character last
    // line with no newline.
    if (n < 2) continue;
    // Strips a trailing CRLF or LF, so the key matches exactly.
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
      line[n - 2] = '\0';
    } else if (line[n - 1] == '\n') {
      line[n - 1] = '\0';
    }
    if (line[0]) list->Append(1, line);
  }
  f.Close();
  list->FinAdd();
  // A file with no keys unbinds the list and reports false.
  if (list->GetSize() == 0) {
    settings.SetVipList(nullptr);
    return false;
  }
  settings.SetVipList(list.release());
  return true;
}

bool setupBlocking() {
  std::string conf = KlvInstallPath("etc/blocking.conf");
  if (!LoadBlockingConfig(conf.c_str(), g_BlockingConfig)) return false;
  std::string vip = KlvInstallPath("etc/vipuser.conf");
  // A VIP list failure is only logged; blocking still starts, without exempt keys.
  if (!LoadWhiteUserList(vip.c_str(), g_BlockingConfig))
    syslog(LOG_ERR, "VIP white list was not loaded.");
  g_Blockings.Reset(&g_BlockingConfig);
  return true;
}
