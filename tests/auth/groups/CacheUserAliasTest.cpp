// The user alias cache without a directory: off means untouched, a text no directory
// resolves becomes its own alias 300 s older than a found one, keys ignore case, a
// stale alias outlives a failing directory, and a lookup under way when the cache is
// cleared leaves nothing in it.
#include "auth/groups/CacheUserAlias.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "auth/directory/LdapConnection.h"
#include "auth/directory/ListLDAP.h"
#include "foundation/system/Clock.h"
#include "tests/support/JoiningThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr time_t kNow = 1700000000;

// A directory on 127.0.0.1 that reads a lookup's first request and never answers: the
// lookup waits until Close, then fails.
class CStalledDirectory {
 public:
  CStalledDirectory() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(m_fd, 4) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      Close();
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  ~CStalledDirectory() { Close(); }
  CStalledDirectory(const CStalledDirectory &) = delete;
  CStalledDirectory &operator=(const CStalledDirectory &) = delete;

  int Port() const { return m_port; }
  // True once a lookup has connected and sent its first request.
  bool WaitForLookup() {
    pollfd p = {m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&p, 1, klvtest::kLoadedMachineMs) != 1) return false;
    m_connection = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    pollfd request = {m_connection, POLLIN, 0};
    return m_connection >= 0 && poll(&request, 1, klvtest::kLoadedMachineMs) == 1;
  }
  void Close() {
    for (int *fd : {&m_connection, &m_fd}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

 private:
  int m_fd = -1;
  int m_connection = -1;
  int m_port = 0;
};

class AliasCache : public ::testing::Test {
 protected:
  void SetUp() override {
    KlvSetClock(kNow);
    cache.SetActive(true);
    cache.SetTTL(3600);
  }
  void TearDown() override { KlvResetClock(); }
  std::string Alias(const char *user, int size = 256) {
    char buffer[512] = "untouched";
    int n = cache.GetUserAlias(user, none, buffer, size);
    EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
    return buffer;
  }
  std::string File() {
    std::string path = dir.File("mapping_alias.dat");
    EXPECT_TRUE(cache.Store(path.c_str()));
    return CTempDir::Read(path);
  }
  CCacheUserAlias cache;
  CListLDAP none;  // no directory: every lookup fails
  CTempDir dir;
};

}  // namespace

TEST_F(AliasCache, OffLeavesTheBufferUntouched) {
  cache.SetActive(false);
  char buffer[16] = "untouched";
  EXPECT_EQ(cache.GetUserAlias("uid=jdoe,o=x", none, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(File(), "");
}

TEST_F(AliasCache, AnUnresolvedTextIsItsOwnAliasForLessTime) {
  EXPECT_EQ(Alias("uid=nobody,o=x"), "uid=nobody,o=x");
  EXPECT_EQ(File(), "uid=nobody,o=x\tuid=nobody,o=x\t1699999700\n");
  // Found aliases live 3,600 s; this one 3,300 s, then it is looked up again.
  KlvSetClock(kNow + 3299);
  char value[64];
  EXPECT_GT(cache.GetKeyVal("uid=nobody,o=x", value, sizeof(value)), 0);
  KlvSetClock(kNow + 3300);
  EXPECT_EQ(cache.GetKeyVal("uid=nobody,o=x", value, sizeof(value)), 0);
  EXPECT_EQ(Alias("UID=NOBODY,O=X"), "uid=nobody,o=x");  // the old entry, revived
  EXPECT_EQ(Alias(""), "");
  EXPECT_EQ(Alias("tab\there"), "tab\there");                         // answered, never cached
  EXPECT_EQ(File(), "uid=nobody,o=x\tuid=nobody,o=x\t1700000000\n");  // revived
}

TEST_F(AliasCache, KeysIgnoreCaseAndAStaleAliasOutlivesAFailingDirectory) {
  cache.AddKeyVal("uid=jdoe,ou=people,dc=example,dc=test", "jdoe", 0);
  EXPECT_EQ(Alias("UID=JDoe,ou=People,dc=example,dc=test"), "jdoe");
  KlvSetClock(kNow + 7200);  // stale; the directory fails
  EXPECT_EQ(Alias("uid=jdoe,ou=people,dc=example,dc=test"), "jdoe");
  // Revived for 300 s: its time is now - 3,600 + 300.
  EXPECT_EQ(File(), "uid=jdoe,ou=people,dc=example,dc=test\tjdoe\t1700003900\n");
}

// An answer that comes after a Clear (here a failure, which would make the text its own
// alias) is handed to its request but not cached: the cleared cache must not get an
// identity back that the directory gave before the Clear.
TEST_F(AliasCache, ALookupUnderWayWhenTheCacheIsClearedIsNotCached) {
  const char kDn[] = "uid=jdoe,o=x";
  CStalledDirectory stalled;
  ASSERT_GT(stalled.Port(), 0);
  CLDAP server;
  server.SetServer("127.0.0.1");
  server.SetPort(stalled.Port());
  server.SetName("ldap000000001");
  CListLDAP servers;
  servers.AddLDAP(server);
  const int saved = klv::auth::LdapTimeLimit();
  klv::auth::SetLdapTimeLimit(600);  // the lookup ends when the test closes, not before
  signal(SIGPIPE, SIG_IGN);          // as the daemon does: the closed directory may be written

  std::string answer;
  klvtest::CJoiningThread lookup([&] {
    char buffer[256] = "";
    cache.GetUserAlias(kDn, servers, buffer, sizeof(buffer));
    answer = buffer;
  });
  const bool connected = stalled.WaitForLookup();
  cache.Clear();
  stalled.Close();
  lookup.Join();
  klv::auth::SetLdapTimeLimit(saved);
  ASSERT_TRUE(connected);
  EXPECT_EQ(answer, kDn);
  EXPECT_EQ(cache.GetKeyVal(kDn, nullptr, 0), 0);
}

TEST_F(AliasCache, LongAliasesAreCutAndNoTimeToLiveMeansForever) {
  cache.AddKeyVal("k", std::string(300, 'a').c_str(), 0);
  EXPECT_EQ(Alias("k", 512), std::string(255, 'a'));
  EXPECT_EQ(Alias("k", 4), "aaa");
  cache.SetTTL(0);
  KlvSetClock(kNow + 100 * 86400);
  EXPECT_EQ(Alias("k", 4), "aaa");
}
