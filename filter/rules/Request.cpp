#include "filter/rules/Request.h"

#include <stdio.h>
#include <string.h>

#include "filter/rules/LocalTime.h"
#include "foundation/system/Clock.h"
#include "foundation/text/StrCase.h"

namespace {
const char *const szMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void CopyBounded(char *dst, const char *src) {
  strncpy(dst, src, 1024);
  dst[1024] = '\0';
}
}  // namespace

char *CHour::PrintHour() {
  snprintf(text, sizeof(text), "%02d:%02d", hour, minute);
  return text;
}

bool CHour::ScanfHour(const char *in) {
  if (!in) return false;
  int h = 0, m = 0;
  if (sscanf(in, "%2d:%2d", &h, &m) != 2) return false;
  hour = h;
  minute = m;
  return true;
}

CRequest::CRequest(const char *u, const char *usr, const char *address, const char *data, int len) {
  size_t urlLen = u ? strlen(u) : 0;
  url = new char[urlLen + 1];
  if (u) memcpy(url, u, urlLen);
  url[urlLen] = '\0';

  if (usr && *usr) {
    CopyBounded(user, usr);
    strlwr(user);
  } else {
    strcpy(user, "-");
  }
  if (address && *address)
    CopyBounded(ip, address);
  else
    strcpy(ip, "0.0.0.0");

  if (len < 0) len = 0;
  content = new char[len + 1];
  if (data && len > 0) memcpy(content, data, len);
  content[len] = '\0';

  weekday = 0;
  date[0] = '\0';
  UpToDateDateTime();

  filetype[0] = '\0';
  length = len;
  groups = nullptr;
}

CRequest::~CRequest() {
  delete[] url;
  delete[] content;
}

void CRequest::UpToDateDateTime() {
  m_time = KlvNow();
  struct tm t;
  klv::filter::LocalTime(m_time, t);
  hour.hour = t.tm_hour;
  hour.minute = t.tm_min;
  weekday = (t.tm_wday >= 0 && t.tm_wday <= 6) ? 1 << t.tm_wday : 0;
  int mon = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
  snprintf(date, sizeof(date), "%02d/%s/%d:%02d:%02d:%02d", t.tm_mday, szMonths[mon],
           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

void CRequest::SetIp(const char *text) {
  CopyBounded(ip, text ? text : "");
}

void CRequest::SetUser(const char *text) {
  CopyBounded(user, text ? text : "");
  strlwr(user);
}

void CRequest::SetFileType(const char *text) {
  CopyBounded(filetype, text ? text : "");
}
