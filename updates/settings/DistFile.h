// DistFile holds the distribution values of etc/dist.conf, a file of DES-enciphered lines
// under the installation's dist key (KlvKeys().dist). Line DISTRIBUTOR_CODE and line
// PRODUCT go into the update request id and the block-page code. The lines are read once
// when the object is made and never change, so readers take no lock.
// The object owns its lines; getValue hands out pointers into them. Start-up makes the
// one object held in g_DistFile and Exit deletes it.
#pragma once

#include <time.h>

#include <string>
#include <vector>

class DistFile {
 public:
  static constexpr int DISTRIBUTOR_CODE = 1;
  static constexpr int INSTALLATION_CODE = 2;
  static constexpr int INSTALLATION_ID = 3;
  static constexpr int PRODUCT = 4;
  static constexpr int NUM_ALTERNATIVE_SERVERS = 3;
  static constexpr int FIRST_ALTERNATIVE_SERVER = 14;

  // Reads the file; isLoaded() tells whether every line was read.
  DistFile();
  virtual ~DistFile();
  DistFile(const DistFile &) = delete;
  DistFile &operator=(const DistFile &) = delete;

  bool isLoaded() const { return m_loaded; }
  // Opens <installation>/etc/dist.conf; false when it cannot be opened or a line cannot
  // be deciphered (the lines read so far stay).
  bool readData();
  // Line i counted from 0; null when i is outside the lines read.
  const char *getValue(int i) const;
  // Line 14 + i for i in 0..2, else null.
  const char *getAlternativeServer(int i) const;
  // A copy of the file's path (array new; the caller deletes it); null without an
  // installation folder.
  char *getPath() const;
  // The update request id "%010d#%10s#%36s#%4s#%10s#%4s#%4d#590" of the time now:
  // installation code and identifier, product, version, distributor code and 1. The block
  // page's code is the same text. A missing line counts as empty.
  std::string RequestId(time_t now, const char *version) const;
  // The same written over out, whose storage is reused (a block answer makes one for every
  // denied request).
  void RequestId(time_t now, const char *version, std::string &out) const;
  int getCount() const { return static_cast<int>(m_lines.size()); }

  // A new installation identifier for line INSTALLATION_ID: a random (version 4) UUID in
  // its 36-character text form. The installer writes it once; the update requests and
  // the system-information pages show it. Empty when no random bytes could be read.
  static std::string NewInstallationId();

 private:
  bool ReadLines();
  // The texts of the request id that only the lines make, made once they are read.
  void MakeIdTexts();

  bool m_loaded = false;
  std::string m_key;
  std::vector<std::string> m_lines;
  std::string m_idAfterTime;     // "#%10.1000s#%36.1000s#%4.1000s#" of its lines
  std::string m_idAfterVersion;  // "#%4.1000s#%4d#590" of its line and 1
};

extern DistFile *g_DistFile;
