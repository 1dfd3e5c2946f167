/*
 * Fetches the start of a page for the content check, directly or through the update settings'
 * proxy, and keeps the counts that gate downloads. Fetch reads the update settings on every call
 * and wipes its copy of the proxy password after the GET. FetchPageStart gives the checking
 * download a NUL-ended buffer, while bajarContenido fills the caller's own buffer. CAllowUnloading
 * changes and reads its counts only under its lock.
 */
#include "service/decision/ContentDownload.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/net/HttpClient.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

// The shared gate starts with threshold 10 until SetThreshold changes it.
CAllowUnloading g_AllowUnloading(10);

namespace klv::service {
namespace {

constexpr int kDownloadBytes = 4096;

// One GET of the page, through the update settings' proxy when one is set; the raw reply
// into buffer (size in: its room; out: the bytes read).
void Fetch(const tipo_params &p, int &size, char *buffer) {
  int interval, frequency, startHour, endHour, monthDay, proxyPort, betActions, betNoActions,
      packageSize;
  bool useProxy = false, useAuth = false;
  char weekDay[4], proxyHost[1024], user[128], password[128];
  g_Updates.GetData(interval, frequency, startHour, endHour, weekDay, monthDay, useProxy, proxyHost,
                    proxyPort, nullptr, betActions, betNoActions, packageSize, useAuth, user,
                    password);
  const char *path = p.path && p.path[0] ? p.path : "/";
  GetInetFullResponse(p.host, p.port, nullptr, nullptr, useProxy ? proxyHost : nullptr,
                      useProxy ? proxyPort : 0, useProxy && useAuth ? user : nullptr,
                      useProxy && useAuth ? password : nullptr, path, size, buffer);
  memset(password, 0, sizeof(password));
}

}  // namespace
}  // namespace klv::service

namespace klv::service {

bool FetchPageStart(const tipo_params &params, std::vector<char> &page, int &size) {
  if (!params.host || !params.url) return false;
  // One byte more than is read, so the NUL at page[size] fits; a full read of 4,096 bytes ends at
  // page[4096].
  page.assign(kDownloadBytes + 1, '\0');
  size = kDownloadBytes;
  Fetch(params, size, page.data());
  if (size <= 0) return false;
  page[static_cast<size_t>(size)] = '\0';
  return true;
}

}  // namespace klv::service

bool bajarContenido(tipo_params params, int &size, char *buffer) {
  if (!buffer || size <= 0 || !params.host) {
    size = 0;
    // The result stays true here; size 0 tells the caller nothing was fetched.
    return true;
  }
  klv::service::Fetch(params, size, buffer);
  if (size < 0) size = 0;
  return true;
}

CAllowUnloading::CAllowUnloading(int threshold) : m_threshold(threshold) {}

void CAllowUnloading::SetThreshold(int threshold) {
  CScopedLock lock(m_cs);
  m_threshold = threshold;
}

void CAllowUnloading::SetThreadsNumber(int total) {
  CScopedLock lock(m_cs);
  m_total = total;
}

void CAllowUnloading::IncreasesThread() {
  CScopedLock lock(m_cs);
  m_busy++;
}

void CAllowUnloading::DecrementarThread() {
  CScopedLock lock(m_cs);
  if (m_busy > 0) m_busy--;
}

bool CAllowUnloading::AllowUnloading() {
  CScopedLock lock(m_cs);
  // Example: threshold 10 and total 16 allow downloads at busy 5 (10 < 11), but not at busy 6 (10
  // < 10 is false).
  return m_threshold < m_total - m_busy;
}
