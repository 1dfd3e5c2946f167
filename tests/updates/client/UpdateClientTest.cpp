#include "updates/client/UpdateClient.h"

#include <string>

#include "foundation/crp/PackageKey.h"
#include "foundation/crp/StringEncoder.h"
#include "tests/support/InstallDir.h"
#include "tests/support/TempDir.h"
#include "updates/settings/DistFile.h"

namespace crp = klv::foundation::crp;

namespace {

using klv::updates::CActionLine;
using klv::updates::CUpdateReply;
using klv::updates::ReplyStatus;

TEST(UpdateClient, ParsesActionLines) {
  struct Case {
    const char *line;
    bool ok;
    int list, action;
    const char *type, *args;
  } cases[] = {
      {"3 120 list add porn yes http://bad.example/", true, 3, 120, "list",
       "add porn yes http://bad.example/"},
      {"x3,y120   config   time 5", true, 3, 120, "config", "time 5"},
      {"1 2 message hello\tworld", true, 1, 2, "message", "hello"},
      {"12000 7 confirm", true, 12000, 7, "confirm", ""},
      {"1 99999999999 status", true, 1, 2147483647, "status", ""},
      {"1 2", false, 1, 2, "", ""},
      {"", false, 0, 0, "", ""},
  };
  for (const auto &c : cases) {
    CActionLine a;
    EXPECT_EQ(klv::updates::ParseActionLine(c.line, a), c.ok) << c.line;
    EXPECT_EQ(a.listId, c.list) << c.line;
    EXPECT_EQ(a.actionId, c.action) << c.line;
    if (c.ok) {
      EXPECT_EQ(a.type, c.type) << c.line;
      EXPECT_EQ(a.arguments, c.args) << c.line;
    }
  }
}

std::string Encode(const std::string &text) {
  StringEncoder w(crp::PackageKey());
  w.putBuffer(text.data(), text.size());
  w.flush();
  return std::string(w.getString(), w.getStringLen());
}

TEST(UpdateClient, ReadsPlainAndEncodedReplies) {
  struct Case {
    std::string body;
    ReplyStatus status;
    size_t actions;
  } cases[] = {
      {"20260101\nTRUE\n3 120 list add porn yes http://bad.example/\n", ReplyStatus::kActions, 1},
      {Encode("20260101\r\nTRUE\r\n1 1 confirm\r\n2 2 confirm\r\n"), ReplyStatus::kActions, 2},
      {"20260101\nFALSE\n", ReplyStatus::kNoActions, 0},
      {"0\nTRUE\n", ReplyStatus::kWrongDate, 0},
      {"\nTRUE\n", ReplyStatus::kNoDate, 0},
      {"20260101\n", ReplyStatus::kNoSecondLine, 0},
      {std::string("crp1.0\0xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 37), ReplyStatus::kDamaged, 0},
  };
  for (const auto &c : cases) {
    CUpdateReply r;
    klv::updates::ParseUpdateReply(c.body.data(), static_cast<int>(c.body.size()), r);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.actions.size(), c.actions) << c.body;
  }
  CUpdateReply r;
  std::string cut = "1\nTRUE\n1 1 confirm\n\n2 2 confirm\n";
  klv::updates::ParseUpdateReply(cut.data(), static_cast<int>(cut.size()), r);
  EXPECT_EQ(r.actions.size(), 1u);
  EXPECT_TRUE(r.cut);
}

TEST(UpdateClient, WaitsAtLeastASecond) {
  EXPECT_EQ(klv::updates::SleepSeconds(0), 1);
  EXPECT_EQ(klv::updates::SleepSeconds(-5), 1);
  EXPECT_EQ(klv::updates::SleepSeconds(5), 5);
}

TEST(UpdateClient, RequestIdLayout) {
  CTempDir dir;
  CScopedInstallDir inst(dir.Path());
  DistFile none;
  EXPECT_EQ(none.RequestId(1767607200, "5.27.15L"),
            "1767607200#          #                                    #    #  5.27.15L#    #   "
            "1#590");
}

}  // namespace
