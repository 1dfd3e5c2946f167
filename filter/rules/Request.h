// CRequest is the record of one web request while the daemon decides it: URL, user,
// client address, categories and their causes, file type, and the local time it was
// stamped with. CHour is the time-of-day value it carries and the rules compare.
//
// Ownership: the record owns its URL text and its content copy (held in the record
// itself when short, else array new freed in the destructor). The group list and the
// content object belong to the caller and must outlive the record's use; the record never
// frees them. So do the decision tables the record is decided with (SetTables): the
// decision's view of them (filter/rules/DecisionTables.h), held while the record reads
// them.
// No lock: a record is built, used and destroyed by one thread.
#pragma once

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>

#include "filter/categories/CategoryCause.h"
#include "filter/categories/Mask.h"
#include "filter/urldb/URL.h"

class CPtrList;
namespace klv::filter {
struct CTableSet;
}

// Hour and minute of a day. No range is enforced.
struct CHour {
  int hour = 0;
  int minute = 0;
  char text[10] = {0};

  // "%02d:%02d" into the value's own buffer; valid until the next PrintHour.
  char *PrintHour();
  // Reads "hh:mm" (at most two digits each); true when both numbers were read.
  bool ScanfHour(const char *text);
};

class CRequest {
 public:
  // Null or empty user gives "-", null or empty ip gives "0.0.0.0". content may be null
  // (then length is 0); the copy always ends with a NUL at index length.
  CRequest(const char *url, const char *user, const char *ip, const char *content, int length);
  virtual ~CRequest();
  CRequest(const CRequest &) = delete;
  CRequest &operator=(const CRequest &) = delete;

  // Re-reads the clock: request time, time of day, weekday bit and date text.
  void UpToDateDateTime();

  void SetCat(CMask mask) {
    cat = mask;
    m_catTextKept = false;
  }
  // The three setters copy at most 1024 characters; SetUser lower-cases.
  void SetIp(const char *text);
  void SetUser(const char *text);
  void SetFileType(const char *text);
  void SetGroups(CPtrList *list) { groups = list; }
  // The tables the record is decided with (its categories' types and names, the
  // categorisation's databases and analysers, the rules); null while it reads none (the
  // caller left its view of them).
  void SetTables(const klv::filter::CTableSet *tables) { m_tables = tables; }
  const klv::filter::CTableSet *Tables() const { return m_tables; }
  CPtrList *GetGroups() const { return groups; }
  void SetCatCause(const CCategoryCause &c) {
    m_cause = c;
    m_catTextKept = false;
  }
  // A text made from the categories (the decision service's categories text, at most
  // 1,024 characters), kept so that a later line or answer of the same decision gives the
  // same text without the tables: null until one is kept, and again after SetCat or
  // SetCatCause.
  const char *KeptCategoriesText() const { return m_catTextKept ? m_catText : nullptr; }
  void KeepCategoriesText(const char *text);
  const CCategoryCause &GetCatCause() const { return m_cause; }
  void SetContentObject(char *body, int len) {
    m_contentObject = body;
    m_contentObjectLen = len;
  }
  char *GetContentObject() const { return m_contentObject; }
  int GetContentObjectLength() const { return m_contentObjectLen; }
  time_t GetTime() const { return m_time; }

  // The URL split once (CURLString::Create and Cocinar) for everything that looks at its
  // parts during one decision: the rules' URL blocks, the block-page tests and the
  // categorisation. ok is false when the URL cannot be split (every text is then empty).
  // The texts hold at most 1,023 characters each; host loses one trailing '.'; key is
  // the CURL key of host, '/' and path within 1,023 characters (keyOk false when it gives
  // none). The texts live in the record (text holds the URL split in place).
  struct CUrlParts {
    CUrlParts() = default;
    CUrlParts(const CUrlParts &) = delete;  // the texts point into text
    CUrlParts &operator=(const CUrlParts &) = delete;
    bool ok = false;
    bool hasQuery = false;
    bool plain = false;  // the URL held no '%' and no upper-case letter: nothing was decoded
    bool keyOk = false;
    const char *host = "";
    const char *path = "";
    const char *params = "";
    const char *query = "";
    const char *fileType = "";
    int hostLen = 0, pathLen = 0, paramsLen = 0, queryLen = 0;  // of the texts above
    CURL key;
    char keyText[1024];  // key's text (the key is made in place, without an allocation)
    // The URL split in place: in shortText when it fits, else in longText.
    char shortText[512];
    std::string longText;
    // The file type's text: in fileTypeShort when it fits, else in fileTypeText.
    char fileTypeShort[64];
    std::string fileTypeText;
  };
  // Computed on the first call; the URL must not change afterwards. Every rule of a
  // decision asks, so the answer kept is given without a call.
  const CUrlParts &UrlParts() {
    if (!m_partsMade) MakeUrlParts();
    return m_parts;
  }
  // Keeps the type words of mask's categories, or'ed (TypesIn(mask)), when they are known
  // already: CatHasType then does not read them again while cat is mask. Without them,
  // the types are those of the record's tables' categories (none without tables).
  void KeepCatTypes(CMask mask, uint32_t types) {
    m_typesOf = mask;
    m_catTypes = types;
    m_typesKnown = true;
  }
  // Whether a category of the request's mask has a type bit of types (the category set's
  // InType); the types of a mask are read once.
  bool CatHasType(uint32_t types) { return (CatTypes() & types) != 0; }
  // The type bits of the request's categories, or'ed, read as CatHasType reads them.
  uint32_t CatTypes() {
    if (!m_typesKnown || m_typesOf != cat) LearnCatTypes();
    return m_catTypes;
  }
  // The user's seconds of use that counting this request gave (CService::Write), kept so
  // that every quota rule of the decision reads them without asking the counters again.
  // SetUser forgets them; false when none are kept.
  void KeepCountedSeconds(long seconds) {
    m_countedSeconds = seconds;
    m_secondsCounted = true;
  }
  bool CountedSeconds(long *seconds) const {
    if (m_secondsCounted) *seconds = m_countedSeconds;
    return m_secondsCounted;
  }
  // The client address read as four numbers ("%d.%d.%d.%d"), once; null when it does not
  // read as four numbers.
  const int *IpNumbers();

  // The length of url, as the record was made.
  size_t UrlLength() const { return m_urlLen; }
  // The lengths of user, ip and date, as the record last wrote them (every logged decision
  // writes the three).
  size_t UserLength() const { return m_userLen; }
  size_t IpLength() const { return m_ipLen; }
  size_t DateLength() const { return m_dateLen; }

  // Read directly by the rules, the categorisation, the block answers and the log.
  char *url;        // owned
  char *content;    // owned, length + 1 bytes
  char user[1025];  // lower-cased, "-" when none
  char ip[1025];    // dotted IPv4 text, "0.0.0.0" when none
  CMask cat;        // categories found
  CHour hour;       // local time of day
  int weekday;      // Sunday 1, Monday 2, ... Saturday 64
  char date[1025];  // "%02d/%s/%d:%02d:%02d:%02d"
  char filetype[1025];
  int length;        // content length
  CPtrList *groups;  // caller's list of group-name texts, or null

 private:
  const klv::filter::CTableSet *m_tables = nullptr;
  CCategoryCause m_cause;
  bool m_catTextKept = false;
  char m_catText[1025];
  char *m_contentObject = nullptr;
  int m_contentObjectLen = 0;
  time_t m_time = 0;
  void MakeUrlParts();
  void LearnCatTypes();
  bool m_partsMade = false;
  CUrlParts m_parts;
  bool m_typesKnown = false;
  CMask m_typesOf;
  uint32_t m_catTypes = 0;  // the type words of m_typesOf's categories, or'ed
  bool m_secondsCounted = false;
  long m_countedSeconds = 0;
  int m_ipState = 0;  // 0 not read yet, 1 read, -1 not four numbers
  int m_ipNumbers[4] = {0, 0, 0, 0};
  // url and content when they fit (every decision makes a record).
  size_t m_urlLen = 0;
  size_t m_userLen = 0, m_ipLen = 0, m_dateLen = 0;
  char m_urlInline[256];
  char m_contentInline[64];
};
