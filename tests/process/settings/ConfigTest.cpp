/*
 * Tests CConfig against a real etc/config.conf under a temporary install directory. Each test
 * writes the file text, calls Load or the setters, then checks the getters, what Store writes
 * back, or Current(). Load is all-or-nothing, so a refused file leaves the previous values in
 * force. The local-address tests drive the shared test clock and reset it at the end, and the
 * binding test saves and puts back g_ulBindIpLocal. The thread tests run a second thread against
 * the same object.
 */
#include "process/settings/Config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/system/Clock.h"
#include "foundation/system/ProgramSettings.h"
#include "tests/support/InstallDir.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// All fourteen keys in the order Store writes them. Tests derive variants from this text by find
// and replace, so the first match of each searched token matters.
const char kComplete[] =
    "active TRUE\n"
    "stop_url \"local\"\n"
    "log_dir \"/var/log/kelvane\"\n"
    "def_lang \"esp\"\n"
    "request_log 2\n"
    "request_format \"111111111111\"\n"
    "crypt_state FALSE\n"
    "log_days 30\n"
    "log_chunk_size 65536\n"
    "encrypt_reporter_protocol TRUE\n"
    "domain_search TRUE\n"
    "domain_search_len 4\n"
    "average_request_size 8192\n"
    "block_page_lang \"fra\"\n";

class ConfigTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so m_dir exists before m_install takes its path. The
  // etc directory must exist before WriteConf writes into it.
  ConfigTest() : m_install(m_dir.Path()) { mkdir(m_dir.File("etc").c_str(), 0755); }
  void WriteConf(const std::string &text) { m_dir.Write("etc/config.conf", text); }
  std::string ReadConf() { return CTempDir::Read(m_dir.File("etc/config.conf")); }

  CTempDir m_dir;
  CScopedInstallDir m_install;
  CConfig m_config;
};

TEST_F(ConfigTest, StoreAfterLoadReproducesTheFourteenLines) {
  WriteConf(kComplete);
  ASSERT_TRUE(m_config.Load());
  EXPECT_EQ(m_config.GetStatus(), FILTER_ACTIVE);
  EXPECT_EQ(m_config.GetUrl(), "local");
  EXPECT_EQ(m_config.GetLogDirectory(), "/var/log/kelvane");
  EXPECT_EQ(m_config.GetDefLang(), "esp");
  EXPECT_EQ(m_config.GetRequestLog(), 2);
  EXPECT_EQ(m_config.GetRequestFormat(), "111111111111");
  EXPECT_FALSE(m_config.GetCrypt());
  EXPECT_EQ(m_config.GetLogDays(), 30);
  EXPECT_EQ(m_config.GetLogChunkSize(), 65536u);
  EXPECT_TRUE(m_config.CryptReporterProtocol());
  EXPECT_TRUE(m_config.GetDomainSearch());
  EXPECT_EQ(m_config.GetDomainSearchLen(), 4);
  EXPECT_EQ(m_config.GetAverageRequestSize(), 8192);
  EXPECT_EQ(m_config.GetBlockPageLang(), "fra");
  // Emptying the file first makes the comparison show only what Store wrote, with nothing left
  // over from the loaded text.
  WriteConf("");
  ASSERT_TRUE(m_config.Store());
  EXPECT_EQ(ReadConf(), kComplete);
}

TEST_F(ConfigTest, StatusWordsAreComparedWithCase) {
  struct Case {
    const char *word;
    eFILTERSTATUS status;
    const char *stored;
  } cases[] = {
      {"TRUE", FILTER_ACTIVE, "TRUE"},  {"MONITOR", FILTER_MONITOR, "MONITOR"},
      {"monitor", FILTER_OFF, "FALSE"}, {"true", FILTER_OFF, "FALSE"},
      {"FALSE", FILTER_OFF, "FALSE"},
  };
  for (const auto &c : cases) {
    std::string text = kComplete;
    // The first "TRUE" in kComplete is the active value, so only that word changes. For example
    // "monitor" gives the line "active monitor", which loads as FILTER_OFF and stores as FALSE.
    text.replace(text.find("TRUE"), 4, c.word);
    WriteConf(text);
    ASSERT_TRUE(m_config.Load()) << c.word;
    EXPECT_EQ(m_config.GetStatus(), c.status) << c.word;
    ASSERT_TRUE(m_config.Store());
    EXPECT_EQ(ReadConf().substr(0, ReadConf().find('\n')), std::string("active ") + c.stored);
  }
}

TEST_F(ConfigTest, OptionalKeysFallBackToTheirDefaults) {
  std::string text = kComplete;
  // Cutting at "domain_search " (with the space, so not at the _len key) drops the last four
  // lines, leaving every optional key absent.
  text = text.substr(0, text.find("domain_search "));
  WriteConf(text);
  ASSERT_TRUE(m_config.Load());
  EXPECT_TRUE(m_config.GetDomainSearch());
  EXPECT_EQ(m_config.GetDomainSearchLen(), 3);
  EXPECT_EQ(m_config.GetAverageRequestSize(), 4096);
  EXPECT_EQ(m_config.GetBlockPageLang(), "eng");

  // Only domain_search_len missing.
  text = kComplete;
  // Removing one optional line shows that each default applies on its own: the keys after it still
  // take their file values.
  text.erase(text.find("domain_search_len"), strlen("domain_search_len 4\n"));
  WriteConf(text);
  ASSERT_TRUE(m_config.Load());
  EXPECT_EQ(m_config.GetDomainSearchLen(), 3);
  EXPECT_EQ(m_config.GetAverageRequestSize(), 8192);
  EXPECT_EQ(m_config.GetBlockPageLang(), "fra");
}

TEST_F(ConfigTest, AnIncompleteFileLeavesTheConfigurationInForce) {
  WriteConf(kComplete);
  ASSERT_TRUE(m_config.Load());
  // Each cut removes one required line: the first, middle ones and the encryption flag. def_lang
  // is also changed to deu, so any partial apply would show.
  const char *cuts[] = {"request_log 2\n", "active TRUE\n", "encrypt_reporter_protocol TRUE\n",
                        "log_days 30\n"};
  for (const char *cut : cuts) {
    std::string text = kComplete;
    text.erase(text.find(cut), strlen(cut));
    // Different values before the gap must not leak in either.
    text.replace(text.find("esp"), 3, "deu");
    WriteConf(text);
    EXPECT_FALSE(m_config.Load()) << cut;
    EXPECT_EQ(m_config.GetDefLang(), "esp") << cut;
    EXPECT_EQ(m_config.GetRequestLog(), 2) << cut;
    EXPECT_EQ(m_config.GetLogDays(), 30) << cut;
    EXPECT_EQ(m_config.GetStatus(), FILTER_ACTIVE) << cut;
  }
  // A non-numeric value and a missing file are refused too, and request_format stays as the first
  // load set it.
  WriteConf("request_log abc\n");
  EXPECT_FALSE(m_config.Load());
  unlink(m_dir.File("etc/config.conf").c_str());
  EXPECT_FALSE(m_config.Load());
  EXPECT_EQ(m_config.GetRequestFormat(), "111111111111");
}

TEST_F(ConfigTest, AFileWhoseTextsCouldNotBeWrittenBackIsRefused) {
  WriteConf(kComplete);
  ASSERT_TRUE(m_config.Load());
  std::string text = kComplete;
  // Replacing the 7 characters of the quoted "local" with lo"cal leaves a text that holds a quote.
  // Load refuses it and keeps "local".
  text.replace(text.find("\"local\""), 7, "lo\"cal");
  WriteConf(text);
  EXPECT_FALSE(m_config.Load());
  EXPECT_EQ(m_config.GetUrl(), "local");
  // log_chunk_size is unsigned: what Store writes reads back the same.
  text = kComplete;
  // 4294967295 is the largest 32-bit unsigned value. It must survive Store and then a load by a
  // fresh object reading the same install directory.
  text.replace(text.find("65536"), 5, "4294967295");
  WriteConf(text);
  ASSERT_TRUE(m_config.Load());
  EXPECT_EQ(m_config.GetLogChunkSize(), 4294967295u);
  ASSERT_TRUE(m_config.Store());
  CConfig again;
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.GetLogChunkSize(), 4294967295u);
}

TEST_F(ConfigTest, TextSettersRefuseWhatWouldBreakTheFile) {
  EXPECT_TRUE(m_config.SetUrl("http://block.example/stop"));
  // Embedded CR LF would add a line, a quote would end the text early, and kMaxText + 1 characters
  // is one over the limit. Each refusal keeps the previous URL.
  EXPECT_FALSE(m_config.SetUrl("http://x/\r\nactive TRUE"));
  EXPECT_FALSE(m_config.SetUrl("say \"hi\""));
  EXPECT_FALSE(m_config.SetLogDirectory(std::string(CConfig::kMaxText + 1, 'a').c_str()));
  EXPECT_EQ(m_config.GetUrl(), "http://block.example/stop");
  // A null text is taken as empty rather than refused.
  EXPECT_TRUE(m_config.SetRequestFormat(nullptr));
  EXPECT_EQ(m_config.GetRequestFormat(), "");
  // Empty texts are written as "" and read back.
  ASSERT_TRUE(m_config.Store());
  EXPECT_NE(ReadConf().find("request_format \"\"\n"), std::string::npos);
  CConfig again;
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.GetUrl(), "http://block.example/stop");
  EXPECT_EQ(again.GetRequestFormat(), "");
}

TEST_F(ConfigTest, DestroyEmptiesTheTextsAndTurnsFilteringOff) {
  WriteConf(kComplete);
  ASSERT_TRUE(m_config.Load());
  m_config.Destroy();
  EXPECT_EQ(m_config.GetStatus(), FILTER_OFF);
  EXPECT_EQ(m_config.GetUrl(), "");
  EXPECT_EQ(m_config.GetRequestLog(), 0);
  EXPECT_EQ(m_config.GetLogDays(), 0);
  EXPECT_FALSE(m_config.CryptReporterProtocol());
  // Destroy leaves domain_search_len at the loaded 4, while the counts and flags checked above go
  // to zero or off.
  EXPECT_EQ(m_config.GetDomainSearchLen(), 4);
}

TEST_F(ConfigTest, LocalAddressIsADottedTextOtherThanLoopbackAndIsCached) {
  KlvSetClock(1000000);
  // Sixteen bytes fit the longest dotted quad (15 characters) and its terminator. The "x" shows
  // whether the call overwrote the buffer.
  char ip[16] = "x";
  ASSERT_TRUE(m_config.GetLocalIP(ip));
  EXPECT_STRNE(ip, "127.0.0.1");
  EXPECT_LT(strlen(ip), 16u);
  char host[1024];
  ASSERT_TRUE(m_config.GetLocalHost(host));
  EXPECT_EQ(std::string(host), std::string("http://") + ip);
  ASSERT_TRUE(m_config.GetLocalUrl(host));
  EXPECT_EQ(std::string(host), std::string("http://") + ip + "/*");
  // 300 seconds is still within the cache time; the loopback test below needs 301 before a new
  // lookup happens.
  KlvAdvanceClock(300);
  char again[16];
  ASSERT_TRUE(m_config.GetLocalIP(again));
  EXPECT_STREQ(again, ip);
  KlvResetClock();
}

// A daemon bound to one address is reached there only: its own pages are named by that
// address, whatever the host's is; bound to every interface (0), by the host's. The host's
// own address stays the interfaces' either way.
TEST_F(ConfigTest, TheOwnAddressIsTheBoundOneWhenThereIsOne) {
  char host[16] = "x";
  ASSERT_TRUE(m_config.GetHostIP(host));
  const uint32_t saved = g_ulBindIpLocal;
  const struct {
    uint32_t bound;
    std::string own;
  } cases[] = {
      {0x7f000001, "127.0.0.1"},
      {0x0a010203, "10.1.2.3"},
      {0, host},
      {0xc0000202, "192.0.2.2"},
  };
  for (const auto &c : cases) {
    g_ulBindIpLocal = c.bound;
    char ip[16] = "x", text[1024] = "x";
    ASSERT_TRUE(m_config.GetLocalIP(ip));
    EXPECT_EQ(std::string(ip), c.own) << c.bound;
    ASSERT_TRUE(m_config.GetLocalHost(text));
    EXPECT_EQ(std::string(text), "http://" + c.own) << c.bound;
    ASSERT_TRUE(m_config.GetLocalUrl(text));
    EXPECT_EQ(std::string(text), "http://" + c.own + "/*") << c.bound;
    // GetHostIP ignores the binding: every case returns the address read before the loop.
    ASSERT_TRUE(m_config.GetHostIP(ip));
    EXPECT_STREQ(ip, host) << c.bound;
  }
  g_ulBindIpLocal = saved;
}

// On a host with loopback alone (a container, a private namespace) no address qualifies:
// that finding is kept as long as a found address, instead of being looked for again on
// every call (every decision asks); once the while is over, an address that came meanwhile
// is found.
TEST_F(ConfigTest, AHostWithoutAnAddressIsRememberedAsLongAsAnAddress) {
  KlvSetClock(1000000);
  KLV_NEED(klvtest::RunWithLoopbackAlone([this] {
    char ip[16] = "x";
    ASSERT_TRUE(m_config.GetLocalIP(ip));
    EXPECT_STREQ(ip, "");
    ASSERT_TRUE(klvtest::AddLoopbackAddress("127.0.0.2", 1));
    KlvAdvanceClock(300);
    ASSERT_TRUE(m_config.GetLocalIP(ip));
    EXPECT_STREQ(ip, "") << "looked up again within 300 s";
    KlvAdvanceClock(1);
    ASSERT_TRUE(m_config.GetLocalIP(ip));
    EXPECT_STREQ(ip, "127.0.0.2");
  }));
  KlvResetClock();
}

TEST_F(ConfigTest, ReadersNeverSeeAFreedText) {
  // Readers copy while a writer keeps replacing the text (run under the sanitizers).
  std::atomic<bool> stop{false};
  // The writer alternates two URLs of different lengths, so each replacement changes the stored
  // text while the main thread keeps copying it.
  klvtest::CJoiningThread writer([&] {
    for (int i = 0; i < 2000; ++i)
      m_config.SetUrl((i & 1) ? "http://a.example/stop" : "http://bb.example/other/stop");
    stop = true;
  });
  size_t seen = 0;
  while (!stop) seen += m_config.GetUrl().size();
  writer.Join();
  EXPECT_GT(seen + 1, 0u);
}

TEST_F(ConfigTest, EachThreadsCopyFollowsEveryChange) {
  WriteConf(kComplete);
  ASSERT_TRUE(m_config.Load());
  EXPECT_EQ(m_config.Current().stop_url, "local");
  EXPECT_EQ(m_config.Current().active, FILTER_ACTIVE);
  m_config.SetUrl("http://block.example/stop");
  m_config.SetStatus(FILTER_MONITOR);
  m_config.SetRequestLog(1);
  // Current() reflects setter changes at once in the calling thread.
  EXPECT_EQ(m_config.Current().stop_url, "http://block.example/stop");
  EXPECT_EQ(m_config.Current().active, FILTER_MONITOR);
  EXPECT_EQ(m_config.Current().request_log, 1);
  // Another thread's copy, made before the change, is made again after it.
  std::string before, after;
  std::atomic<int> step{0};
  // Handshake through step: this thread reads def_lang and sets 1. It then waits until the main
  // thread has loaded deu and set 2, and reads again.
  klvtest::CJoiningThread other([&] {
    before = m_config.Current().def_lang;
    step = 1;
    klvtest::WaitUntil([&] { return step.load() == 2; }, klvtest::kLoadedMachineMs, 1);
    after = m_config.Current().def_lang;
  });
  ASSERT_TRUE(klvtest::WaitUntil([&] { return step.load() == 1; }, klvtest::kLoadedMachineMs, 1));
  // Changes the first "esp", def_lang's value, to deu.
  WriteConf(std::string(kComplete).replace(std::string(kComplete).find("esp"), 3, "deu"));
  EXPECT_TRUE(m_config.Load());
  step = 2;
  other.Join();
  EXPECT_EQ(before, "esp");
  EXPECT_EQ(after, "deu");
  // A second configuration object is not mistaken for the first.
  CConfig second;
  EXPECT_EQ(second.Current().stop_url, "");
  EXPECT_EQ(m_config.Current().def_lang, "deu");
}

}  // namespace
