/*
 * Tests of ParseCommandLine. Each case builds an argv with the program name in front, parses it,
 * and checks either the returned status (kOk, kUsage or kUsageQuiet) or the process-wide settings
 * the parser writes into cinfo and the g_ globals. Because those settings are global, the fixture
 * puts them back to fixed defaults before and after every test. The loops that parse many times
 * also reset them between rows, so no option's effect leaks into the next case.
 */
#include "daemon/CommandLine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessSettings.h"

namespace {

using klv::daemon::CommandLineStatus;
using klv::daemon::ParseCommandLine;

// The program name is inserted first, so argc counts it. The argv pointers point into args' own
// strings, which live until ParseCommandLine returns, and the trailing null keeps the usual argv
// shape.
CommandLineStatus Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kelvane_server");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // The installation folder the parser stores is released with free and reset to null, so the next
  // test starts without one.
  void TearDown() override {
    Reset();
    free(g_szInstallDir);
    g_szInstallDir = nullptr;
  }
  // These defaults are the values the tests compare against; for example "-p abc" and "-test
  // updates" must both leave the port at 1344.
  static void Reset() {
    cinfo.port = 1344;
    cinfo.protocol = 2;
    cinfo.icap_only = 0;
    cinfo.rpc = 0;
    cinfo.icap_clients = 1;
    cinfo.icap_services = 2;
    g_WebPort = 10237;
    g_nWebServerThreads = 50;
    g_bDownloadContent = true;
    g_bSendIpUser = false;
    g_bRemoveDomain = true;
    g_iLogServerPort = 10239;
    g_iLogServerClients = 5;
    g_ulBindIpLocal = 0;
    g_iRpcInstance = 0;
  }
};

// -h ends parsing with the quiet usage even when options follow it.
TEST_F(CommandLine, NoArgumentOrVersionOrHelpGiveTheUsageAlone) {
  EXPECT_EQ(Parse({}), CommandLineStatus::kUsageQuiet);
  EXPECT_EQ(Parse({"-v"}), CommandLineStatus::kUsageQuiet);
  EXPECT_EQ(Parse({"-h", "-p", "1"}), CommandLineStatus::kUsageQuiet);
}

TEST_F(CommandLine, OptionsFillTheSettings) {
  ASSERT_EQ(Parse({"/inst",
                   "-p",
                   "2000",
                   "-a",
                   "2001",
                   "-wt",
                   "7",
                   "-bind_ip_local",
                   "127.0.0.2",
                   "-icap_only",
                   "-icap_clients",
                   "3",
                   "-icap_services",
                   "4",
                   "-proto",
                   "KLV",
                   "-log_server_port",
                   "2002",
                   "-log_server_clients",
                   "9",
                   "-rpc_instance",
                   "5",
                   "-test",
                   "updates",
                   "-rpc"}),
            CommandLineStatus::kOk);
  EXPECT_STREQ(g_szInstallDir, "/inst");
  EXPECT_EQ(cinfo.port, 2000);
  EXPECT_EQ(g_WebPort, 2001);
  EXPECT_EQ(g_nWebServerThreads, 7);
  EXPECT_EQ(g_ulBindIpLocal, 0x7f000002u);
  EXPECT_EQ(cinfo.icap_only, 1);
  EXPECT_EQ(cinfo.icap_clients, 3);
  EXPECT_EQ(cinfo.icap_services, 4);
  EXPECT_EQ(cinfo.protocol, 3);
  EXPECT_EQ(g_iLogServerPort, 2002);
  EXPECT_EQ(g_iLogServerClients, 9);
  EXPECT_EQ(g_iRpcInstance, 5);
  EXPECT_EQ(cinfo.rpc, 1);
}

TEST_F(CommandLine, ProtocolWordsAreExact) {
  struct Case {
    const char *word;
    int protocol;
  } cases[] = {{"ICAP095", 1},   {"ICAP10", 2},   {"KLV", 3},       {"CF", 4},
               {"PIX_PROTO", 5}, {"BM_PROTO", 6}, {"UFP_PROTO", 7}, {"CSP_PROTO", 8}};
  for (const Case &c : cases) {
    ASSERT_EQ(Parse({"/i", "-proto", c.word}), CommandLineStatus::kOk) << c.word;
    EXPECT_EQ(cinfo.protocol, c.protocol);
  }
  // Matching is exact and case-sensitive, so lowercase or partial words, and the empty word, are
  // usage errors.
  for (const char *bad : {"icap10", "Icap10", "ICAP", "klv", ""})
    EXPECT_EQ(Parse({"/i", "-proto", bad}), CommandLineStatus::kUsage) << bad;
}

// Each flag recognises one spelling only: "false" for -remove_domain, "FALSE" for
// -download_content, "TRUE" for -send_ip_user. Any other word still writes the flag, setting it to
// the other value; for example "-remove_domain FALSE" turns it on.
TEST_F(CommandLine, FlagWordsFollowTheirOwnSpelling) {
  struct Case {
    const char *option, *value;
    bool *flag;
    bool expected;
  } cases[] = {
      {"-remove_domain", "false", &g_bRemoveDomain, false},
      {"-remove_domain", "FALSE", &g_bRemoveDomain, true},
      {"-remove_domain", "no", &g_bRemoveDomain, true},
      {"-download_content", "FALSE", &g_bDownloadContent, false},
      {"-download_content", "false", &g_bDownloadContent, true},
      {"-send_ip_user", "TRUE", &g_bSendIpUser, true},
      {"-send_ip_user", "true", &g_bSendIpUser, false},
  };
  for (const Case &c : cases) {
    Reset();
    *c.flag = !c.expected;
    ASSERT_EQ(Parse({"/i", c.option, c.value}), CommandLineStatus::kOk);
    EXPECT_EQ(*c.flag, c.expected) << c.option << " " << c.value;
  }
}

// "2345xyz" gives 2345 and, of repeated options, the last one wins; a value without leading digits
// leaves the port at its default.
TEST_F(CommandLine, NumbersAreReadFromTheirLeadingDigits) {
  ASSERT_EQ(Parse({"/i", "-p", "abc"}), CommandLineStatus::kOk);
  EXPECT_EQ(cinfo.port, 1344);
  ASSERT_EQ(Parse({"/i", "-p", "2345xyz"}), CommandLineStatus::kOk);
  EXPECT_EQ(cinfo.port, 2345);
  ASSERT_EQ(Parse({"/i", "-p", "10", "-p", "11"}), CommandLineStatus::kOk);
  EXPECT_EQ(cinfo.port, 11);
}

// Refused: unknown options, a missing value, a port above 65535 or of 0 or below, a malformed or
// named address, zero threads, "-p=1344" read as an unknown option, and a second bare argument.
TEST_F(CommandLine, UsageErrors) {
  std::vector<std::vector<std::string>> cases = {
      {"/i", "-unknown"},
      {"/i", "-p"},
      {"/i", "-proto"},
      {"/i", "-p", "70000"},
      {"/i", "-a", "0"},
      {"/i", "-log_server_port", "-5"},
      {"/i", "-bind_ip_local", "300.1.1.1"},
      {"/i", "-bind_ip_local", "localhost"},
      {"/i", "-wt", "0"},
      {"/i", "-p=1344"},
      {"/i", "1344"},
  };
  for (const auto &c : cases) EXPECT_EQ(Parse(c), CommandLineStatus::kUsage) << c.back();
}

// One row per effect and per refusal of every option: the setting it writes (read back
// as text) or the usage error. The program-level effects are in CommandLinePeerTest.cpp
// and, for -rpc and -rpc_instance, in tests/service/rpc/RpcPeerTest.cpp.
TEST_F(CommandLine, EveryOptionHasItsEffectOrItsUsageError) {
  // Rows expecting the usage error carry a null setting, which is never called; any other row
  // reads its setting back as text. For example, "-rpc_instance x" reads back 0.
  const char *kUsage = "(usage)";
  auto number = [](int v) { return std::to_string(v); };
  auto flag = [](bool v) { return std::string(v ? "on" : "off"); };
  struct Row {
    std::vector<std::string> args;
    std::function<std::string()> setting;
    std::string expected;
  } rows[] = {
      {{"-p", "2000"}, [&] { return number(cinfo.port); }, "2000"},
      {{"-p", "65536"}, nullptr, kUsage},
      {{"-a", "2001"}, [&] { return number(g_WebPort); }, "2001"},
      {{"-a", "0"}, nullptr, kUsage},
      {{"-wt", "7"}, [&] { return number(g_nWebServerThreads); }, "7"},
      {{"-wt", "-3"}, nullptr, kUsage},
      {{"-bind_ip_local", "10.1.2.3"},
       [&] { return number(static_cast<int>(g_ulBindIpLocal)); },
       number(0x0a010203)},
      {{"-bind_ip_local", "10.1.2"}, nullptr, kUsage},
      {{"-bind_ip_local", "127.000.000.001.000.000.000.000.000.1"}, nullptr, kUsage},
      {{"-test", "updates"}, [&] { return number(cinfo.port); }, "1344"},
      {{"-test"}, nullptr, kUsage},
      {{"-icap_only"}, [&] { return number(cinfo.icap_only); }, "1"},
      {{"-rpc"}, [&] { return number(cinfo.rpc); }, "1"},
      {{"-rpc_instance", "5"}, [&] { return number(g_iRpcInstance); }, "5"},
      {{"-rpc_instance", "2147483647"}, [&] { return number(g_iRpcInstance); }, "2147483647"},
      {{"-rpc_instance", "x"}, [&] { return number(g_iRpcInstance); }, "0"},
      {{"-rpc_instance", "-1"}, nullptr, kUsage},
      {{"-rpc_instance"}, nullptr, kUsage},
      {{"-icap_clients", "3"}, [&] { return number(cinfo.icap_clients); }, "3"},
      {{"-icap_services", "4"}, [&] { return number(cinfo.icap_services); }, "4"},
      {{"-icap_services"}, nullptr, kUsage},
      {{"-proto", "CSP_PROTO"}, [&] { return number(cinfo.protocol); }, "8"},
      {{"-proto", "csp_proto"}, nullptr, kUsage},
      {{"-download_content", "FALSE"}, [&] { return flag(g_bDownloadContent); }, "off"},
      {{"-download_content", "no"}, [&] { return flag(g_bDownloadContent); }, "on"},
      {{"-send_ip_user", "TRUE"}, [&] { return flag(g_bSendIpUser); }, "on"},
      {{"-send_ip_user", "yes"}, [&] { return flag(g_bSendIpUser); }, "off"},
      {{"-remove_domain", "false"}, [&] { return flag(g_bRemoveDomain); }, "off"},
      {{"-remove_domain", "FALSE"}, [&] { return flag(g_bRemoveDomain); }, "on"},
      {{"-log_server_port", "2002"}, [&] { return number(g_iLogServerPort); }, "2002"},
      {{"-log_server_port", "99999"}, nullptr, kUsage},
      {{"-log_server_clients", "9"}, [&] { return number(g_iLogServerClients); }, "9"},
      {{"-log_server_clients"}, nullptr, kUsage},
  };
  for (const Row &row : rows) {
    Reset();
    std::vector<std::string> args = {"/i"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The option and its first value label a failing row, for example "-p 65536".
    std::string shown = row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "");
    CommandLineStatus status = Parse(args);
    if (row.expected == kUsage) {
      EXPECT_EQ(status, CommandLineStatus::kUsage) << shown;
    } else {
      EXPECT_EQ(status, CommandLineStatus::kOk) << shown;
      EXPECT_EQ(row.setting(), row.expected) << shown;
    }
  }
}

// A leading dash in the first argument is taken as the folder's name, while "-unknown" after a
// folder is a usage error.
TEST_F(CommandLine, TheInstallationFolderIsTakenAsItStands) {
  ASSERT_EQ(Parse({"-odd-folder"}), CommandLineStatus::kOk);
  EXPECT_STREQ(g_szInstallDir, "-odd-folder");
}

}  // namespace
