// CURLString splits a URL into scheme, user, password, host, port, path, parameters,
// query and fragment, derives the file type from the path, and normalises the parts
// for comparison (lower case, %xx decoded, repeated '/' removed from the path).
//
// The object owns every text (array new); before Create and after a failed Create
// every text is null and the accessors give empty results. A CURLString is a local
// object of one request or page: no lock.
//
// Accessors (URL, Scheme, ..., FileType, Path) copy one part: with a null out they
// return the part's length; with size above 0 they copy at most size - 1 characters,
// NUL-terminate and return the copied length. A size of 0 or less copies nothing and
// returns the part's length (a caller's buffer is never written without its size).
#pragma once

class CURLString {
 public:
  CURLString();
  ~CURLString();
  CURLString(const CURLString &) = delete;
  CURLString &operator=(const CURLString &) = delete;

  // 0 success, 1 null or malformed URL, 2 out of memory; after a failure every text is freed.
  int Create(const char *url);

  int URL(char *out, int size) const;
  int Scheme(char *out, int size) const;
  int User(char *out, int size) const;
  int Password(char *out, int size) const;
  int Host(char *out, int size) const;
  int Port(char *out, int size) const;
  int Params(char *out, int size) const;
  int Query(char *out, int size) const;
  int Fragment(char *out, int size) const;
  int FileType(char *out, int size) const;
  // Copies the path, cleans the copy with ComprobarPath and returns the cleaned length;
  // with a null out, the stored path's length.
  int Path(char *out, int size) const;

  // Lower-cases and decodes the held texts in place; the largest CocinarParte result,
  // 0 when no URL is held.
  int Cocinar();
  // Lower-cases ASCII letters and decodes %xx in place: 0 no escape, 1 escapes decoded,
  // 2 at least one malformed '%'. 0 for a null text.
  static int CocinarParte(char *text);
  // Removes every leading '/' and folds runs of '/' into one; updates length.
  static void ComprobarPath(char *path, int &length);
  bool HayQuery() const { return m_bQuery; }
  // The splitting of the held copy, run by Create.
  int ExtraerPartes();

 private:
  void Free();

  char *m_szURL = nullptr;
  char *m_szScheme = nullptr;
  char *m_szUser = nullptr;
  char *m_szPassword = nullptr;
  char *m_szHost = nullptr;
  char *m_szPort = nullptr;
  char *m_szPath = nullptr;
  char *m_szParams = nullptr;
  char *m_szQuery = nullptr;
  char *m_szFragment = nullptr;
  char *m_szFileType = nullptr;
  bool m_bQuery = false;
};
