/*
 * Checks the address and time-window texts a rule is given before they reach its conditions, and
 * sets its name; a text refused here leaves the rule unchanged.
 */
#include "filter/rules/Rule.h"

#include <stdio.h>
#include <string.h>

namespace {
// Four numbers "%d.%d.%d.%d", each 0..255.
bool ReadAddress(const char *text, int *o) {
  if (sscanf(text, "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]) != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (o[i] < 0 || o[i] > 255) return false;
  return true;
}

int CompareHour(const CHour &a, const CHour &b) {
  if (a.hour != b.hour) return a.hour < b.hour ? -1 : 1;
  if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
  return 0;
}
}  // namespace

COption::COption(bool action, const char *name) : m_action(action) {
  snprintf(m_name, sizeof(m_name), "%.1023s", name ? name : "");
}

bool COption::ChangeName(const char *name) {
  snprintf(m_name, sizeof(m_name), "%.1023s", name ? name : "");
  return true;
}

bool COption::AddIp(const char *text) {
  if (!text || strlen(text) > 1023) return false;
  char start[1024], end[1024];
  // The start is everything up to the first '-', and the end is the rest; reading only one field
  // means a single address.
  int parts = sscanf(text, "%1023[^-]-%1023s", start, end);
  int a[4], b[4];
  if (parts == 1) {
    if (!ReadAddress(start, a)) return false;
    return m_ips.AddIP(text);
  }
  if (parts == 2) {
    if (!ReadAddress(start, a) || !ReadAddress(end, b)) return false;
    for (int i = 0; i < 4; ++i) {
      if (a[i] < b[i]) break;
      if (a[i] > b[i]) return false;
    }
    return m_ips.AddIPRange(start, end);
  }
  return false;
}

bool COption::AddPeriod(const char *text) {
  if (!text) return false;
  char copy[1024];
  snprintf(copy, sizeof(copy), "%.1023s", text);
  char *save = nullptr;
  char *first = strtok_r(copy, "-", &save);
  char *second = first ? strtok_r(nullptr, "-", &save) : nullptr;
  CHour start, end;
  if (!first || !second || !start.ScanfHour(first) || !end.ScanfHour(second)) return false;
  // Only windows whose start is strictly before their end are kept, so 08:00-08:00 and 22:00-06:00
  // are both refused.
  if (CompareHour(start, end) >= 0) return false;
  return m_times.AddTimePeriod(start, end);
}
