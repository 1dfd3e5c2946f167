// CURLCoci parses one URL into fixed-size parts and rebuilds from them the
// normalised text that every URL list of the filtering engine uses as its key:
// lower case, percent-decoded once, without scheme, user, password, port and
// fragment and without one trailing '.' of the host, always with a '/' after the host, keeping "?"
// for an empty query and a trailing '*' for wildcards.
//
// A CURLCoci is a plain value that owns no heap memory: every part is a fixed
// array and every copy into it is cut at the part's limit, so parsing outside text
// (proxies, list files, pages) needs no allocation and cannot overflow. It is
// created on the stack for every request and every list line; it takes no lock.
//
// Text accessors of the form Part(char *out) copy the part and a NUL into out when
// out is not null and return the part's length; out must hold the part's limit
// plus one byte (kMaxText + 1 for URLCoci, URL and URLCociNoSlash, kMaxPart + 1 for
// the others, kMaxPort + 1 for Port, kMaxScheme + 1 for Scheme). Callers that only
// read the normalised text use CociText/CociLen and copy nothing.
#pragma once

class CURLCoci {
 public:
  static constexpr int kMaxText = 4095;  // input and normalised text
  static constexpr int kMaxPart = 255;   // user, password, host, path, object, ...
  static constexpr int kMaxPort = 23;
  static constexpr int kMaxScheme = 23;

  CURLCoci();

  // Parses url and builds the normalised text. 0 for a URL (every text is one),
  // 1 for a null pointer (all parts then empty).
  int Create(const char *url);
  // Parses one line of a URL or pattern list the same way, after cutting it at its
  // first byte outside 32..127 and at kMaxListLine bytes.
  static constexpr int kMaxListLine = 512;
  int CreateFromListLine(const char *line, int len);
  // Empties the parts and stores only the lower-cased input text; 0, or 1 for null.
  int PreCreate(const char *url);

  // The parts of a URL already split and decoded elsewhere: the text they stand for is
  // host, then (when anything follows it) '/', path, ';' params (when params is not
  // empty) and '?' query (when the query is not empty or hasQuery). Lengths in bytes.
  struct CParts {
    const char *host;
    int hostLen;
    const char *path;
    int pathLen;
    const char *params;
    int paramsLen;
    const char *query;
    int queryLen;
    bool hasQuery;
    // Set by a caller whose split vouches for the bytes: no part holds an upper-case
    // letter, '%' or NUL, and each was cut at the separators that end it (the host holds
    // no ':', '/' or '?', the path no '#', ';' or '?', the params no '#' or '?', the query
    // no '#'). Only the host's '@' is then looked for.
    bool plain = false;
  };
  // Makes the value that Create gives for the parts' text, without parsing the text: true
  // when it did. False, the value unchanged, when the text is longer than maxLen
  // (at most kMaxText) or when Create would read the parts otherwise: a part with an
  // upper-case letter, a '%' or a NUL, a host that is empty, longer than kMaxPart, ends in '.' or
  // holds ':', '@' or '/', a path that starts with '/' or holds '#', ';' or '?', params
  // with '#' or '?', a query with '#', or a text ending in '*'.
  bool CreateFromParts(const CParts &parts, int maxLen);

  // Normalised text.
  int URLCoci(char *out) const;
  // Normalised text with every host label left of the last n + 1 cut away; the whole
  // text when the host has at most n + 1 labels. Returns the length copied (the
  // whole text's length when out is null).
  int URLCoci(char *out, int n) const;
  // Normalised text, but a text ending in "/*" whose input did not itself end in
  // "/*" loses that '/' (a host written directly followed by '*').
  int URLCociNoSlash(char *out) const;
  // The lower-cased input text, with its trailing '*' when it had one.
  int URL(char *out) const;

  // Zero-copy views of the normalised text for the lookup path. CociParent(n) is the
  // suffix that URLCoci(out, n) copies; its length is CociLen() - CociParentOffset(n).
  const char *CociText() const { return m_coci; }
  int CociLen() const { return m_cociLen; }
  int CociParentOffset(int n) const;
  const char *CociParent(int n) const { return m_coci + CociParentOffset(n); }
  // The host's length at the start of the normalised text, for a look-up key that need
  // not read the text again to find it: known (>= 0) for a value made by CreateFromParts
  // from a host without '?', -1 for any other (whose text may start with a scheme or hold
  // bytes that end the host earlier, once decoded).
  int CociHostLen() const { return m_cociHostLen; }

  int Scheme(char *out) const;
  int User(char *out) const;
  int Password(char *out) const;
  int Host(char *out) const;
  int Port(char *out) const;
  int Path(char *out) const;
  int Object(char *out) const;
  int Params(char *out) const;
  int Query(char *out) const;
  int Fragment(char *out) const;
  int FileType(char *out) const;  // the extension

  // Rebuilds the normalised text from the parts, then decodes it and every part.
  // Returns the worst status: 0 nothing decoded, 1 something decoded, 2 a malformed
  // escape.
  int Cocinar();
  // Lower-cases and percent-decodes text in place, once; same status scale.
  static int CocinarParte(char *text);

  bool isFileText() const;
  bool IsHostValidIP() const;
  int HostDepth() const;
  // Length of the n-th host label from the right (n = 0 is the last); 0 when the
  // host has n labels or fewer.
  int HostDepthLen(int n) const;
  // The host's dots read once from the right, for the parent-domain look-ups: returns
  // HostDepth() and puts CociParentOffset(n) into offsets[n] for every n below max that
  // is below HostDepth().
  int ParentOffsets(int *offsets, int max) const;
  bool IsExpression() const;
  bool isQuery() const { return m_hasQuery; }
  bool isWildcard() const { return m_wild; }
  bool isRoot() const;
  // New objects owned by the caller (delete); getContainedURL gives null when the
  // path and query carry no URL.
  CURLCoci *root() const;
  CURLCoci *getContainedURL() const;
  int PathDepth() const;
  bool Contains(const CURLCoci &other) const;
  bool Contained(const CURLCoci &other) const;

 private:
  void Clear();
  int Build(bool decode);
  // The lengths of the parts the normalised text is made of.
  struct CPartLengths {
    int host = 0, path = 0, object = 0, ext = 0, params = 0, query = 0;
  };
  // Puts the normalised text together from the parts of the given lengths.
  void Join(const CPartLengths &len);
  void ParseHost(const char *s, int len);
  void DropTrailingDot(int hostLen);
  void ParsePath(const char *s, int len);
  // Sets path, object and extension from s; their lengths go to len when given.
  void SplitPath(const char *s, int len, CPartLengths *lengths = nullptr);

  char m_coci[kMaxText + 1];
  char m_url[kMaxText + 1];
  char m_scheme[kMaxScheme + 1];
  char m_user[kMaxPart + 1];
  char m_password[kMaxPart + 1];
  char m_host[kMaxPart + 1];
  char m_port[kMaxPort + 1];
  char m_path[kMaxPart + 1];
  char m_object[kMaxPart + 1];
  char m_ext[kMaxPart + 1];
  char m_params[kMaxPart + 1];
  char m_query[kMaxPart + 1];
  char m_fragment[kMaxPart + 1];
  int m_cociLen;
  int m_urlLen;  // the input length, the trailing '*' included
  int m_hostLen;
  int m_cociHostLen;
  bool m_wild;
  bool m_hasQuery;
};

// Number of occurrences of ch in text.
int numstrchr(const char *text, int ch);
