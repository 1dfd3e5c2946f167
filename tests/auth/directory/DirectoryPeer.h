// Shared by the directory tests that meet a real slapd: one slapd per test program,
// loaded with tests/support/ldap/base.ldif, and directory-server settings that point at
// it. A missing slapd fails the tests, naming what is missing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth/directory/LDAP.h"
#include "foundation/containers/PtrList.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/Slapd.h"

namespace klvtest {

inline CSlapd *SharedSlapd(std::string &why) {
  static std::unique_ptr<CSlapd> slapd;
  static std::string failure;
  if (!slapd && failure.empty()) {
    std::string missing = CSlapd::Missing();
    if (!missing.empty()) {
      failure = "not installed: " + missing;
    } else {
      slapd.reset(new CSlapd);
      std::string dir = CSlapd::FixtureDir(KLV_SOURCE_DIR);
      if (!slapd->Start(dir, {dir + "/base.ldif"}, &failure)) slapd.reset();
    }
  }
  why = failure;
  return slapd.get();
}

// Fails the test (or skips it, with KLV_ALLOW_SKIPS=1) when slapd cannot be had.
#define KLV_NEED_SLAPD(slapd)                     \
  std::string slapdWhy;                           \
  CSlapd *slapd = klvtest::SharedSlapd(slapdWhy); \
  KLV_NEED(slapd ? "" : "slapd: " + slapdWhy)

// Settings of a server on the test directory, bound as the root DN.
inline CLDAP TestServer(const CSlapd &slapd, const char *name = "ldap000000001") {
  CLDAP s;
  s.SetServer("127.0.0.1");
  s.SetPort(slapd.Port());
  s.SetBase(CSlapd::kSuffix);
  s.SetAdmin(CSlapd::kRootDn);
  s.SetPassword(CSlapd::kRootPassword);
  s.SetUserQuery("(objectClass=inetOrgPerson)");
  s.SetUserName("uid");
  s.SetGroupQuery("(objectClass=groupOfNames)");
  s.SetGroupName("cn");
  s.SetName(name);
  return s;
}

// The texts of a list, which it empties.
inline std::vector<std::string> Take(CPtrList &list) {
  std::vector<std::string> out;
  while (!list.IsEmpty()) {
    char *text = static_cast<char *>(list.RemoveHead());
    out.emplace_back(text);
    delete[] text;
  }
  return out;
}

}  // namespace klvtest
