/*
 * Checks that CReporter writes its reporter address and port as a two-line text file and reads it
 * back, and how a load behaves when the file is partial, out of order or missing.
 */
#include "updates/settings/Reporter.h"

#include <string>

#include "tests/support/TempDir.h"

namespace {

TEST(Reporter, StoreThenLoad) {
  CTempDir dir;
  CReporter r;
  r.SetReporterIp("reports.local");
  r.SetReporterPort(8443);
  std::string path = dir.File("reporter.conf");
  ASSERT_TRUE(r.Store(path.c_str()));
  EXPECT_EQ(CTempDir::Read(path), "dir_ip \"reports.local\"\nport 8443\n");
  CReporter l;
  ASSERT_TRUE(l.Load(path.c_str()));
  char ip[256];
  l.GetReporterIp(ip, sizeof ip);
  EXPECT_STREQ(ip, "reports.local");
  EXPECT_EQ(l.GetReporterPort(), 8443);
}

TEST(Reporter, PartialFilesAndLongAddresses) {
  CTempDir dir;
  CReporter r;
  // Load fails when the port line is missing, but the address it did read is kept and the port
  // stays at its default of 10241.
  EXPECT_FALSE(r.Load(dir.Write("a.conf", "dir_ip \"10.1.1.1\"\n").c_str()));
  char ip[256];
  r.GetReporterIp(ip, sizeof ip);
  EXPECT_STREQ(ip, "10.1.1.1");
  EXPECT_EQ(r.GetReporterPort(), 10241);
  CReporter s;
  // With the keys in the wrong order the load fails and the address stays at its default.
  EXPECT_FALSE(s.Load(dir.Write("b.conf", "port 99\ndir_ip \"x\"\n").c_str()));
  s.GetReporterIp(ip, sizeof ip);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_FALSE(s.Load(dir.File("missing").c_str()));
  std::string longIp(300, 'a');
  s.SetReporterIp(longIp.c_str());
  s.GetReporterIp(ip, sizeof ip);
  // The address is cut to 255 characters, and a smaller buffer gets as much as fits before the
  // NUL.
  EXPECT_EQ(std::string(ip).size(), 255u);
  s.GetReporterIp(ip, 4);
  EXPECT_STREQ(ip, "aaa");
  s.SetReporterIp("bad\"quote");
  // An address with a quote cannot be written inside the quoted value, so Store refuses it.
  EXPECT_FALSE(s.Store(dir.File("c.conf").c_str()));
}

}  // namespace
