// Provisional CConfig for the administration web server until the filter configuration
// lands: the accessors the administration server reads, and a loader of config.conf's
// keys. Replaced (and this file deleted) by the real class.
// Thread-safe: m_cs guards every field; text getters return the stored text.
#pragma once

#include <string>

#include "foundation/sync/CriticalSection.h"

typedef int eFILTERSTATUS;

class CConfig {
 public:
  CConfig() = default;
  CConfig(const CConfig &) = delete;
  CConfig &operator=(const CConfig &) = delete;

  // Reads etc/config.conf; true when the ten required keys were found.
  bool Load();

  eFILTERSTATUS GetStatus();
  void SetStatus(eFILTERSTATUS status);
  const char *GetUrl();
  void SetUrl(const char *url);
  const char *GetLogDirectory();
  void SetLogDirectory(const char *dir);
  const char *GetDefLang();
  void SetDefLang(const char *lang);
  const char *GetBlockPageLang();
  void SetBlockPageLang(const char *lang);

 private:
  CCriticalSection m_cs;
  eFILTERSTATUS m_status KLV_GUARDED_BY(m_cs) = 2;
  std::string m_url KLV_GUARDED_BY(m_cs);
  std::string m_logDir KLV_GUARDED_BY(m_cs);
  std::string m_defLang KLV_GUARDED_BY(m_cs);
  std::string m_blockPageLang KLV_GUARDED_BY(m_cs) = "eng";
};

extern CConfig g_Config;
