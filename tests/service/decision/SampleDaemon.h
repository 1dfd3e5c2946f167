// A test installation for the decision service: a copy of the sample installation with a
// config.conf and a dist.conf of its own, loaded through the engine's loaders in the
// daemon's start-up order into decision tables of its own, with a decision service on
// them, and marked ready. Tests change the copy's files before Load and undo every global
// they touch in the destructor.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/sessions/Authen.h"
#include "filter/analysis/Analisis.h"
#include "filter/blocking/Blockings.h"
#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "filter/categories/FileSet.h"
#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"
#include "filter/urldb/ListO.h"
#include "filter/urldb/URLDatabaseO.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/system/Clock.h"
#include "process/logs/StopLog.h"
#include "process/settings/Config.h"
#include "process/settings/ProcessSettings.h"
#include "service/decision/BlockAnswer.h"
#include "service/decision/DecisionService.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"

namespace klvtest {

// Sat 18 Mar 2023 10:00:00 (TZ=UTC in every test).
constexpr time_t kSaturday1000 = 1679133600;

inline std::string SampleSource() {
  const char *env = getenv("KLV_SOURCE_DIR");
  return std::string(env && *env ? env : KLV_SOURCE_DIR) + "/sample";
}

class CSampleDaemon {
 public:
  CSampleDaemon() {
    m_inst = m_tmp.Path() + "/kelvane";
    std::filesystem::copy(SampleSource(), m_inst, std::filesystem::copy_options::recursive);
    m_logs = m_tmp.Path() + "/logs";
    mkdir(m_logs.c_str(), 0755);
    m_install.reset(new CScopedInstallDir(m_inst));
    KlvSetClock(kSaturday1000);
    // User identification off, as authen.conf says "active FALSE": the proxy names users.
    g_Authen.SetActive(false);
    WriteConfig("TRUE", 2, "111111111111");
    WriteDist({"line0", "DST1", "line2", "line3", "PROD"});
    // The request log is the process's: lines an earlier test left in it are not this
    // installation's.
    TakeLogLines();
  }

  ~CSampleDaemon() {
    g_Authen.SetActive(true);
    g_bFiltroPreparado = false;
    delete g_DistFile;
    g_DistFile = nullptr;
    g_RequestLog.Flush();
    g_RequestLog.SetDir(m_tmp.Path().c_str());
    cinfo.protocol = 2;
    g_bSendIpUser = false;
    m_install.reset();
    KlvResetClock();
  }

  std::string Path(const std::string &relative) const { return m_inst + "/" + relative; }
  klv::filter::CDecisionTables &Tables() { return m_tables; }
  klv::service::CDecisionService &Decisions() { return m_decisions; }
  // The tables in force.
  std::shared_ptr<const klv::filter::CTableSet> Current() const { return m_tables.Snapshot(); }
  // Puts in force the tables in force as change(next) leaves them.
  template <typename Change>
  void Replace(Change change) {
    klv::filter::CDecisionTables::CChange held(m_tables);
    klv::filter::CTableSet next = held.Current();
    change(next);
    held.Install(std::move(next));
  }
  const std::string &Logs() const { return m_logs; }

  void WriteConfig(const char *active, int level, const char *format,
                   const char *stopUrl = "http://block.example/stop") {
    char text[2048];
    snprintf(text, sizeof(text),
             "active %s\nstop_url \"%s\"\nlog_dir \"%s\"\ndef_lang \"eng\"\nrequest_log %d\n"
             "request_format \"%s\"\ncrypt_state FALSE\nlog_days 30\nlog_chunk_size 65536\n"
             "encrypt_reporter_protocol FALSE\n",
             active, stopUrl, m_logs.c_str(), level, format);
    m_tmp.Write("kelvane/etc/config.conf", text);
  }

  void WriteDist(const std::vector<std::string> &lines) {
    FILE *f = fopen(Path("etc/dist.conf").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    CDESCtl des;
    ASSERT_TRUE(des.SetKey(KlvKeys().dist.c_str()));
    for (const std::string &l : lines) ASSERT_TRUE(des.EncryptLine(f, l.c_str()));
    fclose(f);
  }

  // The engine's part of start-up, then the request service's settings; ready mark on.
  void Load() {
    // The sample's authen.conf: user identification off.
    g_Authen.SetActive(false);
    ASSERT_TRUE(g_Config.Load());
    g_RequestLog.SetDir(m_logs.c_str());
    std::string pkg = Path("files/list.crp");
    klv::filter::CTableSet next;
    next.categories = std::make_shared<CCategorySet>();
    ASSERT_TRUE(LoadCategorySetExFromCRP(
        pkg.c_str(), "categoryex.edu", Path("files/categoryuserex.edu").c_str(), *next.categories));
    next.general = std::make_shared<CURLDatabaseO>();
    ASSERT_TRUE(LoadURLDatabaseOFromCRP(*next.categories, pkg.c_str(), *next.general));
    next.content = std::make_shared<CAnalisis>();
    next.url = std::make_shared<CAnalisis>();
    next.content->LoadFromCRP(&pkg[0], const_cast<char *>("multicrp.ana"));
    next.url->LoadFromCRP(&pkg[0], const_cast<char *>("multiurlcrp.ana"));
    next.fileTypes = std::make_shared<CFileSet>();
    ASSERT_TRUE(LoadFileSet(Path("etc/files.conf").c_str(), *next.fileTypes));
    next.rules = std::make_shared<CPerfiles>(next.categories);
    ASSERT_TRUE(next.rules->Load());
    next.user = std::make_shared<CURLDatabaseO>();
    next.user->SetExpressionsStatus(true);
    ASSERT_TRUE(LoadURLDatabaseO(*next.categories, Path("files/%suser.edu").c_str(), *next.user));
    next.exceptions = std::make_shared<CURLDatabaseO>();
    next.exceptions->Create(next.categories->Size());
    for (CURLDatabaseO *db : {next.general.get(), next.exceptions.get()}) {
      db->GetList().SetDomainSearch(g_Config.GetDomainSearch());
      db->GetList().SetDomainSearchLen(g_Config.GetDomainSearchLen());
    }
    next.priority = std::make_shared<CCategorySet>();
    ASSERT_TRUE(LoadCategorySet(Path("etc/catpriority.txt").c_str(), nullptr, *next.priority));
    klv::filter::CDecisionTables::CChange(m_tables).Install(std::move(next));
    ASSERT_TRUE(setupBlocking());
    g_DistFile = new DistFile();
    ASSERT_TRUE(g_DistFile->isLoaded());
    g_bFiltroPreparado = true;
  }

  // The request-log lines written since the last call.
  std::vector<std::string> TakeLogLines() {
    std::vector<std::string> lines;
    char *copy = nullptr;
    int n = g_RequestLog.GetCopyBuffer(copy);
    std::string text = n > 0 ? std::string(copy, static_cast<size_t>(n)) : std::string();
    delete[] copy;
    g_RequestLog.SetDir(m_tmp.Path().c_str());
    g_RequestLog.Flush();
    g_RequestLog.SetDir(m_logs.c_str());
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

 private:
  klv::filter::CDecisionTables m_tables;
  klv::service::CDecisionService m_decisions{m_tables};
  CTempDir m_tmp;
  std::string m_inst, m_logs;
  std::unique_ptr<CScopedInstallDir> m_install;
};

}  // namespace klvtest
