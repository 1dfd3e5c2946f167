/*
 * Loads config.conf as key/value token pairs under m_cs, and the getters and setters keep each
 * field behind the same lock. Text getters return a pointer into the stored string, which a later
 * setter or Load can invalidate.
 */
#include "service/provisional/Config.h"

#include "foundation/files/Parser.h"
#include "foundation/system/ProgramSettings.h"

CConfig g_Config;

bool CConfig::Load() {
  CParser parser;
  std::string path = KlvInstallPath("etc/config.conf");
  if (!parser.Create(path.c_str())) return false;
  int required = 0;
  std::string key, value;
  while (parser.GetToken(key) >= 0) {
    parser.NextToken();
    // A key with no value after it ends the read.
    if (parser.GetToken(value) < 0) break;
    parser.NextToken();
    CScopedLock lock(m_cs);
    if (key == "active") {
      // TRUE gives 0, MONITOR gives 1, and any other value gives 2.
      m_status = value == "TRUE" ? 0 : value == "MONITOR" ? 1 : 2;
    } else if (key == "stop_url") {
      m_url = value;
    } else if (key == "log_dir") {
      m_logDir = value;
    } else if (key == "def_lang") {
      m_defLang = value;
    } else if (key == "block_page_lang") {
      m_blockPageLang = value;
      // block_page_lang is stored but not counted toward the required keys.
      continue;
    } else if (key != "request_log" && key != "request_format" && key != "crypt_state" &&
               key != "log_days" && key != "log_chunk_size" && key != "encrypt_reporter_protocol") {
      // Unknown keys are skipped; the six keys listed above are only counted, and a repeated
      // counted key counts again.
      continue;
    }
    ++required;
  }
  // Ten counted keys are needed: active, stop_url, log_dir, def_lang and the six counted-only
  // keys.
  return required >= 10;
}

eFILTERSTATUS CConfig::GetStatus() {
  CScopedLock lock(m_cs);
  return m_status;
}
void CConfig::SetStatus(eFILTERSTATUS status) {
  CScopedLock lock(m_cs);
  m_status = status;
}
const char *CConfig::GetUrl() {
  CScopedLock lock(m_cs);
  return m_url.c_str();
}
void CConfig::SetUrl(const char *url) {
  CScopedLock lock(m_cs);
  m_url = url ? url : "";
}
const char *CConfig::GetLogDirectory() {
  CScopedLock lock(m_cs);
  return m_logDir.c_str();
}
void CConfig::SetLogDirectory(const char *dir) {
  CScopedLock lock(m_cs);
  m_logDir = dir ? dir : "";
}
const char *CConfig::GetDefLang() {
  CScopedLock lock(m_cs);
  return m_defLang.c_str();
}
void CConfig::SetDefLang(const char *lang) {
  CScopedLock lock(m_cs);
  m_defLang = lang ? lang : "";
}
const char *CConfig::GetBlockPageLang() {
  CScopedLock lock(m_cs);
  return m_blockPageLang.c_str();
}
void CConfig::SetBlockPageLang(const char *lang) {
  CScopedLock lock(m_cs);
  m_blockPageLang = lang ? lang : "";
}
