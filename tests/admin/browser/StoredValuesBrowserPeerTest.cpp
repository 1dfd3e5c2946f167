// The settings pages show what the installation's files hold, in a real browser against
// a running kelvane_server: Debian's chromium driven by playwright-core
// (stored_values.cjs beside this file). The files hold values other than the pages'
// usual ones; each page must show them, and saving each page unchanged must leave every
// file as it was, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/admin/PagesTestKit.h"
#include "tests/admin/browser/BrowserKit.h"

using namespace klvtest;

namespace {

// A file of the installation with lines replaced; each line replaced must be there.
struct StoredFile {
  const char *name;
  std::vector<std::pair<std::string, std::string>> lines;
};

// What stored_values.cjs expects each page to show.
const StoredFile kStored[] = {
    {"etc/config.conf",
     {{"active TRUE\n", "active MONITOR\n"},
      {"request_log 2\n", "request_log 1\n"},
      {"log_days 30\n", "log_days 12\n"},
      {"domain_search TRUE\n", "domain_search FALSE\n"},
      {"domain_search_len 3\n", "domain_search_len 4\n"},
      {"block_page_lang \"eng\"\n", "block_page_lang \"ita\"\n"}}},
    {"etc/skype.conf",
     {{"MAR 10\n", "MAR 7\n"},
      {"Active FALSE\n", "Active TRUE\n"},
      {"TTL 3600\n", "TTL 5400\n"},
      {"usePort80 TRUE\n", "usePort80 FALSE\n"}}},
};

}  // namespace

TEST(StoredValuesBrowser, EachPageShowsWhatIsStoredAndAnUnchangedSaveKeepsIt) {
  KLV_NEED_BROWSER();
  CPagesDaemon d;
  ASSERT_TRUE(d.Inst().Ok()) << d.Inst().Error();
  std::map<std::string, std::string> stored;
  for (const StoredFile &f : kStored) {
    std::string text = d.Read(f.name);
    for (const auto &line : f.lines) {
      size_t at = text.find(line.first);
      ASSERT_NE(at, std::string::npos) << f.name << " lacks " << line.first << text;
      text.replace(at, line.first.size(), line.second);
    }
    d.Write(f.name, text);
    stored[f.name] = text;
  }
  ASSERT_TRUE(d.Start());
  std::string printed;
  int status = RunBrowserScript(d.Inst(), "stored_values.cjs", "", printed);
  EXPECT_EQ(status, 0) << printed;
  for (const auto &file : stored) EXPECT_EQ(d.Read(file.first), file.second) << file.first;
}
