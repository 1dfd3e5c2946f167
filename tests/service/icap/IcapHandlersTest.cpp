/*
 * Unit tests for the ICAP request handlers and the options-template loader. The handlers take user
 * names from X-Authenticated-User values, convert UTF-8 to Latin-1, rebuild URLs from the
 * encapsulated request line, read header tokens, and classify the proxy kind. Some tests change
 * process-wide state, either g_bRemoveDomain or the installed request-decision service, and put it
 * back before they end. The template tests write etc/options.conf into a temporary directory and
 * check both the templates built from it and the resulting worker-pool size.
 */
#include "service/icap/IcapHandlers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "process/settings/ProcessSettings.h"
#include "service/icap/IcapMessages.h"
#include "service/icap/IcapServer.h"
#include "tests/service/icap/IcapTestSupport.h"
#include "tests/support/IcapTestClient.h"
#include "tests/support/TempDir.h"

namespace {

// Takes ownership of a malloc-allocated result and frees it. A null result becomes the text
// "(null)", because building a std::string from a null pointer is undefined.
std::string Malloced(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

// Same as Malloced, but for results allocated with new[].
std::string NewArray(char *text) {
  std::string s = text ? text : "(null)";
  delete[] text;
  return s;
}

TEST(IcapHandlers, UserNamesFromXAuthenticatedUser) {
  struct Case {
    const char *decoded;
    bool removeDomain;
    const char *user;
  } cases[] = {
      {"WinNT://DOM/bob", true, "bob"},
      {"WinNT://DOM/bob", false, "DOM\\bob"},
      {"WinNT://bob", true, "bob"},
      {"WinNT://DOM/Jos\xc3\xa9", true, "Jos\xe9"},
      {"Radius://realm/carl", true, "carl"},
      {"Radius://carl", true, "carl"},
      {"Local://ana", true, "ana"},
      {"LDAP://srv/cn=dora,ou=staff", true, "dora"},
      {"LDAP://srv/cn=Ren\xc3\xa9", true, "Ren\xe9"},
      {"LDAP://srv/eve", true, "eve"},
      {"plainuser", true, "plainuser"},
      {"Local://Jos\xc3\xa9", true, "Jos\xc3\xa9"},
  };
  // The flag is global, so the loop restores it afterwards. EXPECT does not abort the test on
  // failure, so the restore is always reached.
  bool saved = g_bRemoveDomain;
  for (const Case &c : cases) {
    g_bRemoveDomain = c.removeDomain;
    EXPECT_EQ(NewArray(GetUserFromXAuthenticatedUser(c.decoded)), c.user) << c.decoded;
  }
  g_bRemoveDomain = saved;
}

TEST(IcapHandlers, Utf8ToLatin1KeepsTheBytesItCannotTurnAndStaysInsideTheText) {
  // Each two-byte sequence becomes one Latin-1 byte, so five input bytes become three output
  // bytes.
  EXPECT_EQ(NewArray(IcapUtf8ToLatin1("a\xc2\xa0\xc3\xbf")), "a\xa0\xff");
  // A three-byte sequence has no Latin-1 form and passes through unchanged.
  EXPECT_EQ(NewArray(IcapUtf8ToLatin1("\xe2\x82\xac!")), "\xe2\x82\xac!");
  // A lead byte cut off at the end of the text is kept as it is, and nothing is read past the
  // terminator.
  EXPECT_EQ(NewArray(IcapUtf8ToLatin1("end\xc3")), "end\xc3");
  EXPECT_EQ(IcapUtf8ToLatin1(nullptr), nullptr);
}

TEST(IcapHandlers, UrlsFromTheEncapsulatedRequestLine) {
  struct Case {
    const char *headers;
    const char *url;
  } cases[] = {
      {"GET http://a.test/x HTTP/1.1\r\nHost: b.test\r\n\r\n", "http://a.test/x"},
      {"GET ftp://a.test/f HTTP/1.1\r\n\r\n", "ftp://a.test/f"},
      {"GET /path?q=1 HTTP/1.1\r\nHost: c.test\r\n\r\n", "http://c.test/path?q=1"},
      {"CONNECT secure.test:443 HTTP/1.1\r\nHost: secure.test\r\n\r\n", "https://secure.test:443"},
      {"GET /nohost HTTP/1.1\r\n\r\n", "http:///nohost"},
      {"GARBAGE", "http://com"},
      {"", "http://com"},
  };
  // An absolute URI is kept as sent. An origin-form path is joined to the Host value, CONNECT gets
  // an https scheme, and a request line that cannot be parsed gives the fixed fallback URL.
  for (const Case &c : cases) EXPECT_EQ(Malloced(GetURLFromClientHdr(c.headers)), c.url);
}

TEST(IcapHandlers, HeaderTokensEndAtTheirCrLf) {
  // The value runs up to its CRLF.
  EXPECT_EQ(Malloced(GetTokenFromHdr("X-Client-IP: ", "A: b\r\nX-Client-IP: 1.2.3.4\r\n")),
            "1.2.3.4");
  // Without a closing CRLF the token comes back empty.
  EXPECT_EQ(Malloced(GetTokenFromHdr("X-Client-IP: ", "X-Client-IP: 1.2.3.4")), "");
  // The header name is matched case-sensitively.
  EXPECT_EQ(Malloced(GetTokenFromHdr("X-Client-IP: ", "x-client-ip: 1.2.3.4\r\n")), "");
}

TEST(IcapHandlers, UserAndGroupsFallBackToBasicAuthorisationAndDashes) {
  struct Case {
    std::string icap, request, user, groups;
  } cases[] = {
      {"", "GET / HTTP/1.1\r\n\r\n", "-", "-"},
      {"", "GET / HTTP/1.1\r\nProxy-Authorization: Basic " + IcapBase64("joe:secret") + "\r\n\r\n",
       "joe", "-"},
      {"", "GET / HTTP/1.1\r\nProxy-authorization: Basic " + IcapBase64("kim:pw:x") + "\r\n\r\n",
       "kim", "-"},
      {"X-Authenticated-User: " + IcapBase64("Local://ana") +
           "\r\nX-Authenticated-Groups: " + IcapBase64("staff\nteachers") + "\r\n",
       "GET / HTTP/1.1\r\nProxy-Authorization: Basic " + IcapBase64("joe:secret") + "\r\n\r\n",
       "ana", "staff\nteachers"},
  };
  // An authenticated-user header takes precedence over Basic credentials. The user name ends at
  // the first colon, so "kim:pw:x" gives "kim". A missing value becomes "-".
  for (const Case &c : cases) {
    // A fresh struct is used in each case. The caller owns user and groups and frees them with
    // delete[].
    DataInICAP in;
    IcapTakeUserAndGroups(c.icap.c_str(), c.request.c_str(), in);
    EXPECT_EQ(NewArray(in.user), c.user) << c.icap << c.request;
    EXPECT_EQ(NewArray(in.groups), c.groups) << c.icap << c.request;
  }
}

TEST(IcapHandlers, AliasCacheNamesTheUserWhileActive) {
  CFakeIcapServices fake;
  fake.aliasActive = true;
  // Installs the fake globally. It must be removed before the local object goes out of scope, so
  // that later tests never reach a destroyed fake.
  klv::service::SetRequestDecisions(&fake);
  DataInICAP in;
  std::string icap = "X-Authenticated-User: " + IcapBase64("WinNT://DOM/bob") + "\r\n";
  IcapTakeUserAndGroups(icap.c_str(), "", in);
  EXPECT_EQ(NewArray(in.user), "alias-of-WinNT://DOM/bob");
  // Groups is not checked here, but it is still owned and must be freed.
  delete[] in.groups;
  klv::service::SetRequestDecisions(nullptr);
}

TEST(IcapHandlers, ProxyKindsFromTheWholeHeader) {
  // A matching word anywhere in the header decides the kind, including in a later header line.
  // Anything unmatched gives kind 2.
  EXPECT_EQ(IcapProxyKind("REQMOD icap://x/bluecoat ICAP/1.0\r\n"), 1);
  EXPECT_EQ(IcapProxyKind("REQMOD icap://x/reqmod_netcache_nogroups ICAP/1.0\r\n"), 3);
  EXPECT_EQ(IcapProxyKind("REQMOD icap://x/reqmod ICAP/1.0\r\nX: bluecoat\r\n"), 1);
  EXPECT_EQ(IcapProxyKind("REQMOD icap://x/reqmod ICAP/1.0\r\n"), 2);
}

TEST(IcapTemplates, OptionsFileBuildsTheFourTemplates) {
  CTempDir dir;
  ASSERT_TRUE(LoadTestTemplates(dir.Path(),
                                "ICAP/1.0 200 OK\nMethods: x\nISTAG: y\nPreview: 1\n\n"
                                "After-The-End: dropped\nMax-Connections: 7\n"));
  // The templates use CRLF line endings and their own Methods, ISTAG and Preview values, not the
  // ones in the file.
  EXPECT_EQ(options_str_REQMOD_NetCache,
            "ICAP/1.0 200 OK\r\nMethods: REQMOD, OPTIONS\r\nISTAG: \"KELVANE5.27.15L\"\r\n"
            "Preview: 0\r\n");
  EXPECT_EQ(options_str_REQMOD_BlueCoat,
            "ICAP/1.0 200 OK\r\nMethods: REQMOD, OPTIONS\r\nISTAG: \"KELVANE5.27.15L\"\r\n"
            "Preview: 0\r\n");
  EXPECT_EQ(options_str_RESPMOD,
            "ICAP/1.0 200 OK\r\nMethods: RESPMOD, OPTIONS\r\nISTAG: \"KELVANE5.27.15L\"\r\n"
            "Preview: 4096\r\n");
  EXPECT_EQ(options_str_icap, "ICAP/1.0 200 OK\r\nISTAG: \"KELVANE5.27.15L\"\r\n");
  EXPECT_EQ(options_str_istag, "ISTAG: \"KELVANE5.27.15L\"\r\n");
}

TEST(IcapTemplates, MissingOrMalformedFilesAreRefused) {
  CTempDir dir;
  int max = -1;
  // Each failure has its own status: a missing file, a file without an ICAP status line, and a
  // status line without ISTAG.
  EXPECT_EQ(LoadIcapTemplates(dir.Path().c_str(), max), IcapTemplateStatus::kNoFile);
  dir.Write("etc/options.conf", "Service: none\nISTAG: x\n");
  EXPECT_EQ(LoadIcapTemplates(dir.Path().c_str(), max), IcapTemplateStatus::kNoStatusLine);
  dir.Write("etc/options.conf", "ICAP/1.0 200 OK\nMethods: x\n");
  EXPECT_EQ(LoadIcapTemplates(dir.Path().c_str(), max), IcapTemplateStatus::kNoIstag);
}

TEST(IcapTemplates, MaxConnectionsSizesTheWorkerPool) {
  struct Case {
    const char *line;
    int workers;
  } cases[] = {
      {"Max-Connections: 3\n", 16},  {"Max-Connections: 0\n", 5},
      {"Max-Connections: abc\n", 5}, {"", 5},
      {"Max-Connections: 20\n", 50}, {"Max-Connections: 2147483647\n", 5},
  };
  for (const Case &c : cases) {
    CTempDir dir;
    // The trailing newline ends the headers with a blank line.
    dir.Write("etc/options.conf", std::string("ICAP/1.0 200 OK\nISTAG: x\n") + c.line + "\n");
    int max = 0;
    ASSERT_EQ(LoadIcapTemplates(dir.Path().c_str(), max), IcapTemplateStatus::kOk);
    // A zero, non-numeric, absent or very large Max-Connections value is expected to give the
    // fallback of 5 workers.
    EXPECT_EQ(IcapWorkerCount(max, 2, 1, 5), c.workers) << c.line;
  }
}

}  // namespace
