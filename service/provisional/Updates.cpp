/*
 * CUpdates keeps the update settings under its own lock, and DistFile reads etc/dist.conf. SetData
 * cuts each string so that it fits the buffers GetData and GetProxy copy into. The getters copy
 * through snprintf, which always zero-terminates within the given size. DistFile reads every line
 * in its constructor, and later reads come from m_lines.
 */
#include "service/provisional/Updates.h"

#include <stdio.h>
#include <string.h>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/system/ProgramSettings.h"

CUpdates g_Updates;
DistFile *g_DistFile = nullptr;

namespace {
// A null buffer is skipped, and longer text is cut to size - 1 characters.
void CopyText(char *out, size_t size, const std::string &text) {
  if (out) snprintf(out, size, "%s", text.c_str());
}
// A null text counts as empty, and substr cuts it at n characters.
std::string Cut(const char *text, size_t n) {
  return std::string(text ? text : "").substr(0, n);
}
}  // namespace

void CUpdates::SetData(int interval, int frequency, int startHour, int endHour, const char *weekDay,
                       int monthDay, bool useProxy, const char *proxyHost, int proxyPort,
                       int betActions, int betNoActions, int size, bool useAuth, const char *user,
                       const char *password) {
  CScopedLock lock(m_cs);
  m_interval = interval;
  m_frequency = frequency;
  m_startHour = startHour;
  m_endHour = endHour;
  m_weekDay = Cut(weekDay, 3);
  // Only ASCII capitals are lowered: "Monday" is first cut to "Mon" and then becomes "mon".
  for (char &c : m_weekDay)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  m_monthDay = monthDay;
  m_useProxy = useProxy;
  // 1,023 characters plus the terminator fit the 1,024-byte buffer of GetData.
  m_proxyHost = Cut(proxyHost, 1023);
  m_proxyPort = proxyPort;
  m_betActions = betActions;
  m_betNoActions = betNoActions;
  m_size = size;
  m_useAuth = useAuth;
  // 127 characters plus the terminator fit the 128-byte buffers.
  m_user = Cut(user, 127);
  m_password = Cut(password, 127);
}

void CUpdates::GetData(int &interval, int &frequency, int &startHour, int &endHour, char *weekDay,
                       int &monthDay, bool &useProxy, char *proxyHost, int &proxyPort,
                       char *servers, int &betActions, int &betNoActions, int &size, bool &useAuth,
                       char *user, char *password) {
  CScopedLock lock(m_cs);
  interval = m_interval;
  frequency = m_frequency;
  startHour = m_startHour;
  endHour = m_endHour;
  CopyText(weekDay, 4, m_weekDay);
  monthDay = m_monthDay;
  useProxy = m_useProxy;
  CopyText(proxyHost, 1024, m_proxyHost);
  proxyPort = m_proxyPort;
  // servers is always returned empty, and CopyText skips it when it is null.
  CopyText(servers, 1024, "");
  betActions = m_betActions;
  betNoActions = m_betNoActions;
  size = m_size;
  useAuth = m_useAuth;
  CopyText(user, 128, m_user);
  CopyText(password, 128, m_password);
}

void CUpdates::GetProxy(bool &useProxy, char *host, int &port, bool &useAuth, char *user,
                        char *password) {
  CScopedLock lock(m_cs);
  useProxy = m_useProxy;
  // The host is copied into 128 bytes here, so a stored host of more than 127 characters is cut to
  // 127.
  CopyText(host, 128, m_proxyHost);
  port = m_proxyPort;
  useAuth = m_useAuth;
  CopyText(user, 128, m_user);
  CopyText(password, 128, m_password);
}

DistFile::DistFile() {
  // The constructor reads the file at once; calling readData again appends to the lines already
  // held.
  m_loaded = readData();
}

DistFile::~DistFile() = default;

bool DistFile::readData() {
  std::string path = KlvInstallPath("etc/dist.conf");
  CCheckedFile in(path.c_str(), "rb");
  if (!in) return false;
  CDESCtl des;
  // A key that cannot be set leaves m_loaded false and no lines read.
  if (!des.SetKey(KlvKeys().dist.c_str())) return false;
  char *line = nullptr;
  for (;;) {
    // A failing line ends the read with false, and the lines read before it stay in m_lines even
    // though IsLoaded is false. A successful call that leaves line null marks the end of the file.
    if (!des.DecryptLine(in.Get(), line)) {
      delete[] line;
      return false;
    }
    if (!line) return true;
    m_lines.emplace_back(line);
  }
}

const char *DistFile::getValue(int i) const {
  // getValue(DistFile::PRODUCT) reads index 4, the fifth line.
  if (i < 0 || i >= static_cast<int>(m_lines.size())) return nullptr;
  return m_lines[static_cast<size_t>(i)].c_str();
}
