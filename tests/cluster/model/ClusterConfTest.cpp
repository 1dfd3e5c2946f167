/*
 * Tests of the cluster configuration model: loading cluster.conf text into a CClusterManager,
 * storing it back, the hex coding of passwords, and the list operations on clusters, servers and
 * string lists. The helpers write text into a temporary folder, load it and read back the stored
 * bytes, so most tests compare whole files. Loading also sets the process-wide g_HttpsFlag and
 * g_ActivarDesactivar from the file's first two tokens, and the tests check them right after each
 * load. A last test merges one run's state and password changes into a freshly loaded list with
 * TakeServerChanges.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cluster/model/ClusterConfFile.h"
#include "cluster/model/ClusterManager.h"
#include "cluster/model/Crypt.h"
#include "tests/support/TempDir.h"

namespace {

// The layout of one server record as cluster.conf holds it.
std::string ServerRecord(const std::string &name, const std::string &ip, const std::string &port,
                         const std::string &user, const std::string &hexPassword,
                         const std::string &portstunnel, const std::string &httpflag,
                         const std::string &state) {
  // The keys come in a fixed order: ip, port, user, password, type, portstunnel, httpflag, state.
  // Each line ends with CR LF and type is always Linux; the broken-file test shows the loader
  // rejects any other key order.
  return "server \"" + name + "\"\r\n{\r\nip \"" + ip + "\"\r\nport \"" + port + "\"\r\nuser \"" +
         user + "\"\r\npassword \"" + hexPassword + "\"\r\ntype \"Linux\"\r\nportstunnel \"" +
         portstunnel + "\"\r\nhttpflag \"" + httpflag + "\"\r\nstate \"" + state + "\"\r\n}\r\n";
}

// Loads text as cluster.conf into manager.
bool Load(CTempDir &dir, const std::string &text, CClusterManager &manager) {
  // Every call writes to the same cluster.conf in dir, so loading several texts in one folder
  // overwrites the file before each read.
  return manager.LoadClusters(dir.Write("cluster.conf", text).c_str());
}

// Stores manager and gives the file's bytes.
std::string Stored(CTempDir &dir, CClusterManager &manager) {
  std::string path = dir.File("stored.conf");
  // EXPECT rather than ASSERT: a failed store is reported, and the test still compares whatever
  // bytes the file holds.
  EXPECT_TRUE(manager.StoreClusters(path.c_str()));
  return CTempDir::Read(path);
}

}  // namespace

TEST(ClusterConf, OneClusterWithOneMemberRoundTripsByteForByte) {
  // One cluster Central with the member Branch, reached directly, last request
  // successful, https flag 0 and cluster flag 1: sixteen lines, each ended by CR LF.
  const std::string file =
      "0\r\n1\r\ncluster \"Central\"\r\n{\r\n" +
      ServerRecord("Branch", "10.0.0.2", "10237", "admin", "736563726574", "0", "1", "HTTP_OK") +
      "}\r\n";
  CTempDir dir;
  CClusterManager manager;
  ASSERT_TRUE(Load(dir, file, manager));
  // The first token "0" gives a false https flag; the second, "1", switches cluster work on.
  EXPECT_FALSE(g_HttpsFlag);
  EXPECT_EQ(g_ActivarDesactivar, 1);
  ASSERT_EQ(manager.size(), 1u);
  CCluster *central = manager.findCluster("Central");
  ASSERT_NE(central, nullptr);
  CServer *branch = central->findServerByName("Branch");
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->ip, "10.0.0.2");
  // The file holds the hex form, and the loaded server holds the decoded plain password.
  EXPECT_EQ(branch->password, "secret");
  EXPECT_TRUE(branch->httpflag);
  EXPECT_EQ(branch->state, "HTTP_OK");
  // Not stored: every loaded server gets the same method and object.
  EXPECT_EQ(branch->method, "GET");
  EXPECT_EQ(branch->object, "/cgi-bin/index?lang=eng");
  EXPECT_TRUE(branch->results.empty());
  // A byte-for-byte match means the store writes CR LF endings and the same key order it reads.
  EXPECT_EQ(Stored(dir, manager), file);
}

// Whitespace and # comments may separate the two header tokens. "yes" reads as true, any non-zero
// cluster flag such as 2 comes back as 1, and LF-only input comes back with CR LF.
TEST(ClusterConf, FlagsAndBooleansAreNormalisedOnTheWayBack) {
  struct Case {
    const char *in, *out;
    bool https;
    int flag;
  } cases[] = {
      {"0\r\n0\r\n", "0\r\n0\r\n", false, 0},
      {"0 2", "0\r\n1\r\n", false, 1},
      {"yes\n0\n", "1\r\n0\r\n", true, 0},
      {"# comment\n 0 # more\n\t1\n", "0\r\n1\r\n", false, 1},
  };
  for (const Case &c : cases) {
    CTempDir dir;
    CClusterManager manager;
    ASSERT_TRUE(Load(dir, c.in, manager)) << c.in;
    EXPECT_EQ(g_HttpsFlag, c.https) << c.in;
    EXPECT_EQ(g_ActivarDesactivar, c.flag) << c.in;
    EXPECT_EQ(Stored(dir, manager), c.out) << c.in;
  }
  // httpflag "0" is false; "1", "01" and an empty value are true and come back as "1".
  for (const char *value : {"0", "1", "01", ""}) {
    CTempDir dir;
    CClusterManager manager;
    std::string text = "0\r\n0\r\ncluster \"c\"\r\n{\r\n" +
                       ServerRecord("s", "h", "1", "u", "", "0", value, "UNKNOWN") + "}\r\n";
    ASSERT_TRUE(Load(dir, text, manager)) << value;
    // Only the exact text "0" is false, so an empty value and "01" both count as true.
    bool expected = std::string(value) != "0";
    EXPECT_EQ(manager.front()->front()->httpflag, expected) << value;
    std::string back = Stored(dir, manager);
    EXPECT_NE(back.find(expected ? "httpflag \"1\"" : "httpflag \"0\""), std::string::npos);
  }
}

// A server block with no keys and stray words between records are dropped, while an empty cluster
// survives.
TEST(ClusterConf, SkipsEmptyServerBlocksAndStrayTokensAndKeepsEmptyClusters) {
  std::string text =
      "0\r\n0\r\ncluster \"empty\"\r\n{\r\n}\r\ncluster \"c\"\r\n{\r\n"
      "server \"nothing\"\r\n{\r\n}\r\nstray\r\n" +
      ServerRecord("a", "h1", "1", "u", "", "0", "1", "UNKNOWN") + "junk junk\r\n" +
      ServerRecord("b", "h2", "2", "u", "", "0", "0", "HTTP_ERROR") + "}\r\n";
  CTempDir dir;
  CClusterManager manager;
  ASSERT_TRUE(Load(dir, text, manager));
  ASSERT_EQ(manager.size(), 2u);
  EXPECT_TRUE(manager.getCluster(0)->empty());
  CCluster *c = manager.getCluster(1);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ(c->getServer(0)->name, "a");
  EXPECT_EQ(c->getServer(1)->name, "b");
  // Indexing past the end gives nullptr rather than failing.
  EXPECT_EQ(c->getServer(2), nullptr);
  EXPECT_EQ(manager.getCluster(2), nullptr);
  // The empty cluster comes back as its three lines; skipped tokens are gone.
  EXPECT_EQ(Stored(dir, manager),
            "0\r\n0\r\ncluster \"empty\"\r\n{\r\n}\r\ncluster \"c\"\r\n{\r\n" +
                ServerRecord("a", "h1", "1", "u", "", "0", "1", "UNKNOWN") +
                ServerRecord("b", "h2", "2", "u", "", "0", "0", "HTTP_ERROR") + "}\r\n");
}

TEST(ClusterConf, BrokenFilesFailTheWholeLoad) {
  const std::string good = ServerRecord("a", "h", "1", "u", "", "0", "1", "UNKNOWN");
  std::string swapped = good;
  // The 16 replaced characters are exactly `ip "h"` CR LF `port "1"`, so the result has port
  // before ip.
  swapped.replace(swapped.find("ip \"h\"\r\nport \"1\""), 16, "port \"1\"\r\nip \"h\"");
  std::string noState = good;
  // The 17 erased characters are `state "UNKNOWN"` CR LF, which leaves the closing brace in place.
  noState.erase(noState.find("state"), 17);  // the state line, not the brace
  const char *const head = "0\r\n0\r\ncluster \"c\"\r\n{\r\n";
  struct Case {
    const char *why;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"one token only", "0\r\n"},
      {"keys in another order", head + good + swapped + "}\r\n"},
      {"no state line, last record", head + good + noState + "}\r\n"},
      {"end inside the server list", head + good},
      {"end inside a server", std::string(head) + "server \"x\"\r\n{\r\nip \"h\"\r\n"},
      {"no closing brace of the server", head + good.substr(0, good.size() - 3) + good + "}\r\n"},
      {"cluster keyword missing", "0\r\n0\r\nclusters \"c\"\r\n{\r\n}\r\n"},
      {"cluster brace missing", "0\r\n0\r\ncluster \"c\"\r\n[\r\n}\r\n"},
  };
  for (const Case &c : cases) {
    CTempDir dir;
    CClusterManager manager;
    // Each case must fail the load as a whole, not yield a partly filled manager.
    EXPECT_FALSE(Load(dir, c.text, manager)) << c.why;
  }
  // A missing file fails too.
  CClusterManager manager;
  EXPECT_FALSE(manager.LoadClusters("/nonexistent/cluster.conf"));
  // A null path is refused like a missing file.
  EXPECT_FALSE(manager.LoadClusters(nullptr));
}

TEST(ClusterConf, PasswordsAreHexCodedAndSurviveEveryByte) {
  struct Case {
    const char *plain, *hex;
  } cases[] = {{"abc", "616263"}, {"\n", "0a"}, {"", ""}, {"\xff\x01 ", "ff0120"}};
  for (const Case &c : cases) {
    char *hex = ConvertToHex(c.plain);
    // Each byte becomes two lower-case hex digits; "\xff\x01 " becomes ff, 01, 20.
    EXPECT_STREQ(hex, c.hex);
    char *back = DescifrarPassword(hex);
    EXPECT_STREQ(back, c.plain);
    delete[] hex;
    delete[] back;
  }
  // Either case decodes; an odd last character is ignored; a non-digit counts as 0.
  for (auto [hex, plain] :
       {std::pair<const char *, const char *>{"4A4b", "JK"}, {"616", "a"}, {"z1", "\x01"}}) {
    // "4A4b" gives 0x4A and 0x4b, that is J and K. "616" gives 0x61, a, and drops the lone 6. In
    // "z1" the z counts as 0, so the pair gives 0x01.
    char *back = DescifrarPassword(hex);
    EXPECT_STREQ(back, plain) << hex;
    delete[] back;
  }
  // A null input gives a null result in both directions.
  EXPECT_EQ(ConvertToHex(nullptr), nullptr);
  EXPECT_EQ(DescifrarPassword(nullptr), nullptr);

  std::string every;
  // Bytes 1 to 255 only: the password passes through C strings, where a NUL would end it.
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  CTempDir dir;
  std::string path = dir.File("cluster.conf");
  {
    CClusterManager manager;
    // The manager lives in its own scope, so it is gone before the file is loaded into a fresh
    // one.
    manager.CreateCluster("c")->crearServidor("s", "h", "u", every.substr(0, 255), "Linux", "1",
                                              "GET", "UNKNOWN", "/", "0", true);
    ASSERT_TRUE(manager.StoreClusters(path.c_str()));
  }
  CClusterManager loaded;
  ASSERT_TRUE(loaded.LoadClusters(path.c_str()));
  EXPECT_EQ(loaded.front()->front()->password, every.substr(0, 255));
}

TEST(ClusterConf, StoreIsOwnerOnlyAndRefusesValuesTheFileCannotCarry) {
  CTempDir dir;
  std::string path = dir.Write("cluster.conf", "0\r\n0\r\n");
  // The file starts readable by others, so the 0600 check below shows the store narrowing the
  // mode.
  chmod(path.c_str(), 0644);
  CClusterManager manager;
  ASSERT_TRUE(manager.LoadClusters(path.c_str()));
  manager.CreateCluster("c")->crearServidor("s", "10.0.0.1", "u", "p", "Linux", "10237", "GET",
                                            "UNKNOWN", "/", "10237", true);
  ASSERT_TRUE(manager.StoreClusters(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = CTempDir::Read(path);

  // Each of these would read back as something else or break the next load: the store
  // is refused as a whole and the file stays as it was.
  const std::string bad[] = {
      "a\"b", "a#b", "a\rb", "a\nb", std::string(401, 'x'), std::string("a\0b", 3)};
  // Each bad value is tried first as the user and then as the cluster name. Both are restored
  // afterwards, so every case starts from a storable list.
  for (const std::string &value : bad) {
    EXPECT_FALSE(klv::cluster::IsStorableConfValue(value));
    CServer *server = manager.front()->front();
    std::string saved = server->user;
    server->user = value;
    EXPECT_FALSE(manager.StoreClusters(path.c_str()));
    // A refused store must leave the earlier file untouched, not a partial or truncated one.
    EXPECT_EQ(CTempDir::Read(path), before);
    server->user = saved;
    manager.front()->rename(value);
    EXPECT_FALSE(manager.StoreClusters(path.c_str()));
    EXPECT_EQ(CTempDir::Read(path), before);
    manager.front()->rename("c");
  }
  // 400 characters is the longest value accepted; the 401-character case above is refused.
  EXPECT_TRUE(klv::cluster::IsStorableConfValue(std::string(400, 'x')));
  EXPECT_TRUE(klv::cluster::IsStorableConfValue("a b\tc'<>&"));
  // A password is hex-coded, so any byte but NUL goes; only its length is bounded.
  manager.front()->front()->password = "\"#\r\n";
  // Characters refused in other fields pass here, because the file only ever holds their hex
  // digits.
  EXPECT_TRUE(manager.StoreClusters(path.c_str()));
  manager.front()->front()->password = std::string(401, 'p');
  // The length limit applies to the password as well.
  EXPECT_FALSE(manager.StoreClusters(path.c_str()));

  // No folder to write into: false, nothing left behind.
  EXPECT_FALSE(manager.StoreClusters(dir.File("no/such/cluster.conf").c_str()));
  // A null path fails the store.
  EXPECT_FALSE(manager.StoreClusters(nullptr));
}

TEST(ClusterModel, ListsKeepOrderAndLookupsTakeTheFirstMatch) {
  CClusterManager manager;
  CCluster *first = manager.CreateCluster("x");
  manager.CreateCluster("y");
  CCluster *second = manager.CreateCluster("x");
  first->crearServidor("s", "1.1.1.1", "u", "p", "Linux", "1", "GET", "UNKNOWN", "/", "0", true);
  second->AddServer(
      new CServer("t", "2.2.2.2", "u", "p", "Linux", "2", "GET", "UNKNOWN", "/", "0", false));
  // With two clusters named x, lookups return the one created first.
  EXPECT_EQ(manager.findCluster("x"), first);
  EXPECT_EQ(manager.getFirstCluster(), first);
  // Name lookups are case-sensitive: "X" finds nothing, and neither does "S".
  EXPECT_EQ(manager.findCluster("X"), nullptr);
  EXPECT_EQ(first->findServer("1.1.1.1"), first->getFirstServer());
  EXPECT_EQ(first->findServerByName("S"), nullptr);

  // The delete calls return 1 when nothing matched and 0 when they removed an entry.
  EXPECT_EQ(first->deleteServerByName("nobody"), 1);
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(second->deleteServer("2.2.2.2"), 0);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(first->deleteServerByName("s"), 0);
  EXPECT_EQ(first->getFirstServer(), nullptr);

  manager.renameCluster("y", "z");
  EXPECT_NE(manager.findCluster("z"), nullptr);
  // Deleting x removes only the first x, so the later one becomes the match.
  EXPECT_EQ(manager.deleteCluster("x"), 0);  // the first x
  EXPECT_EQ(manager.findCluster("x"), second);
  EXPECT_EQ(manager.deleteCluster("nothing"), 1);
  EXPECT_EQ(manager.size(), 2u);

  CStringLista types;
  // On an empty list the lookup gives 0, and the case mismatch "windows" also gives 0 after the
  // defaults load.
  EXPECT_EQ(types.getIndexOf("Linux"), 0);
  types.LoadDefaultTypes();
  EXPECT_EQ(types.getIndexOf("Windows"), 2);
  EXPECT_EQ(types.getIndexOf("windows"), 0);
  CStringLista objects("label");
  objects.LoadDefaultObjects();
  // The default object has an upper-case LANG, unlike the object every loaded server receives.
  EXPECT_EQ(objects.front(), "/cgi-bin/index?LANG=eng");
  EXPECT_EQ(objects.GetLabel(), "label");
}

TEST(ClusterModel, TakeServerChangesCarriesARunsChangesIntoTheCurrentList) {
  // A run loaded two members of the same name and address and one more; its requests
  // changed their states and one password. Meanwhile the file lost "x", gained "y" and
  // the second "m" another port.
  const std::string m = ServerRecord("m", "10.0.0.2", "1", "admin", "6f6c64", "0", "1", "UNKNOWN");
  const std::string loaded =
      "0\r\n1\r\ncluster \"c\"\r\n{\r\n" + m + m +
      ServerRecord("x", "10.0.0.4", "1", "admin", "6f6c64", "0", "1", "UNKNOWN") + "}\r\n";
  CTempDir dir;
  CClusterManager base, changed, current;
  ASSERT_TRUE(Load(dir, loaded, base));
  // base and changed start equal; only changed is then edited, as a run's requests would edit it.
  ASSERT_TRUE(Load(dir, loaded, changed));
  ASSERT_EQ(changed.front()->size(), 3u);
  changed.front()->getServer(0)->state = "HTTP_OK";
  changed.front()->getServer(1)->state = "HTTP_ERROR";
  changed.front()->getServer(1)->password = "new";
  changed.front()->getServer(2)->state = "HTTP_OK";
  const std::string y = ServerRecord("y", "10.0.0.5", "1", "admin", "6f6c64", "0", "1", "UNKNOWN");
  // current is loaded last, and the expected header 0 0 is the one from its text.
  ASSERT_TRUE(Load(dir,
                   "0\r\n0\r\ncluster \"c\"\r\n{\r\n" + m +
                       ServerRecord("m", "10.0.0.2", "2", "admin", "6f6c64", "0", "1", "UNKNOWN") +
                       y + "}\r\n",
                   current));

  // As the expected file shows, the n-th m of current takes the state, and the password where it
  // changed, of the n-th m of the run, even though the second m now has port 2. The change to x is
  // dropped because current no longer has x, and y, untouched by the run, stays as loaded.
  current.TakeServerChanges(base, changed);
  EXPECT_EQ(Stored(dir, current),
            "0\r\n0\r\ncluster \"c\"\r\n{\r\n" +
                ServerRecord("m", "10.0.0.2", "1", "admin", "6f6c64", "0", "1", "HTTP_OK") +
                ServerRecord("m", "10.0.0.2", "2", "admin", "6e6577", "0", "1", "HTTP_ERROR") + y +
                "}\r\n");
}
