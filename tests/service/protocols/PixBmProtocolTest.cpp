// PIX and BM beyond the shared exchanges: what reaches the decision service, user names
// and addresses at their limits, the flags turned into veto categories, and the content
// step with its gate.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/categories/BMCategoryMap.h"
#include "filter/categories/CategorySet.h"
#include "service/protocols/BmProtocol.h"
#include "service/protocols/PixProtocol.h"
#include "tests/service/protocols/ProtocolTestSupport.h"

namespace {

using klvtest::CFakeDecisions;
using klvtest::CProtocolScope;
using klvtest::CServedConnection;
using klvtest::Hex;
using klvtest::U16;
using klvtest::U32;

// Builds a PIX question: a fixed 2-byte code, id, client address, a fixed second address, the
// URL's length, w, the URL with a NUL, then the user bytes; callers pass as w the user field's
// size with its NUL.
std::string Pix(uint32_t id, uint32_t address, const std::string &url, const std::string &user,
                int w) {
  return U16(0x0200) + U32(id) + U32(address) + U32(0x7F000001) +
         U16(static_cast<uint16_t>(url.size())) + U16(static_cast<uint16_t>(w)) + url +
         std::string(1, '\0') + user;
}

// Builds a BM question: a fixed code, 8 flag bytes, 3 zero bytes, a 16-bit id, the URL's length
// and the URL.
std::string Bm(const std::string &flags, uint16_t id, const std::string &url) {
  return U16(0x0120) + flags + std::string(3, '\0') + U16(id) +
         U16(static_cast<uint16_t>(url.size())) + url;
}

TEST(PixProtocol, UsersAreCutTo255AndAddressesKeptWhole) {
  CFakeDecisions fake;
  CProtocolScope scope(5, &fake);
  CServedConnection c;
  std::string longUser(300, 'u');
  // A 300-byte user plus its NUL, so w is 301; the check must see only the first 255 bytes.
  c.Send(Pix(1, 0xC0A86464, "http://ok.example.org/", longUser + std::string(1, '\0'), 301));
  // The allowed reply is 10 bytes and carries the question's id 1 in bytes 2 to 5.
  EXPECT_EQ(Hex(c.Read(10)), "00020000000100000000");
  c.Send(Pix(2, 0x0A000001, "http://ok.example.org/", std::string(1, '\0'), 1));
  EXPECT_EQ(Hex(c.Read(10)), "00020000000200000000");
  c.Finish();
  auto asked = fake.Asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].user, std::string(255, 'u'));
  EXPECT_EQ(asked[0].ip, "192.168.100.100");
  EXPECT_EQ(asked[0].groups, "-");
  // PIX also hands the URL to the check as its data.
  EXPECT_EQ(asked[0].data, "http://ok.example.org/");
  EXPECT_EQ(asked[1].user, "");
}

TEST(PixProtocol, TheContentStepWaitsForTheGateAndBlocksWithTheContentsText) {
  CFakeDecisions fake;
  fake.contentBlocks = true;
  CProtocolScope scope(5, &fake);
  g_bDownloadContent = true;
  CServedConnection c;
  std::string ana("ana\0", 4);
  // With the gate closed the page is not fetched and the reply is the plain allowed one.
  fake.allowDownload = false;
  c.Send(Pix(1, 0x0A000001, "http://h.test/a.html", ana, 4));
  EXPECT_EQ(Hex(c.Read(10)), "00020000000100000000");
  EXPECT_TRUE(fake.Fetched().empty());
  fake.allowDownload = true;
  c.Send(Pix(2, 0x0A000001, "http://h.test/a.html", ana, 4));
  std::string frame = c.Read(11 + fake.contentText.size());
  // The block reply ends its 10-byte header with the text's length, 0x0f = 15 for "CONTENT
  // BLOCKED", then the text and a NUL, hence 11 extra bytes read.
  EXPECT_EQ(Hex(frame.substr(0, 10)), "0102000000020000000f");
  EXPECT_EQ(frame.substr(10, fake.contentText.size()), fake.contentText);
  EXPECT_EQ(frame.back(), '\0');
  // A URL the lists deny is not downloaded.
  c.Send(Pix(3, 0x0A000001, "http://adult.example.com/a.html", ana, 4));
  EXPECT_EQ(c.Read(11 + fake.blockText.size()).substr(10, 16), fake.blockText.substr(0, 16));
  c.Finish();
  auto fetched = fake.Fetched();
  ASSERT_EQ(fetched.size(), 1u);
  // Unlike KLV, the PIX download carries the client's address and user.
  EXPECT_EQ(fetched[0].ip, "10.0.0.1");
  EXPECT_EQ(fetched[0].user, "ana");
  EXPECT_EQ(fetched[0].path, "/a.html");
}

// Without -download_content (the scope's default) no protocol fetches a page, even where
// the gate allows it and the content would block.
TEST(PixProtocol, WithoutContentDownloadsNothingIsFetched) {
  CFakeDecisions fake;
  fake.contentBlocks = true;
  fake.allowDownload = true;
  CProtocolScope scope(5, &fake);
  ASSERT_FALSE(g_bDownloadContent);
  CServedConnection c;
  std::string ana("ana\0", 4);
  c.Send(Pix(1, 0x0A000001, "http://h.test/a.html", ana, 4));
  EXPECT_EQ(Hex(c.Read(10)), "00020000000100000000");
  c.Finish();
  EXPECT_TRUE(fake.Fetched().empty());
  EXPECT_EQ(fake.Asked().size(), 1u);
}

TEST(PixProtocol, LongBlockTextsKeepTheirWholeLength) {
  CFakeDecisions fake;
  fake.blockText = std::string(70000, 'b');
  CProtocolScope scope(5, &fake);
  CServedConnection c;
  c.Send(Pix(4, 0x0A000001, "http://adult.example.com/x", std::string("ana\0", 4), 4));
  std::string frame = c.Read(70011);
  c.Finish();
  ASSERT_EQ(frame.size(), 70011u);
  // The 70000-byte text comes back whole: its 4-byte length reads 0x00011170 = 70000, and 10
  // header bytes plus a NUL make 70011.
  EXPECT_EQ(Hex(frame.substr(0, 10)), "01020000000400011170");
}

class BmProtocol : public ::testing::Test {
 protected:
  // The daemon's own categories and a foreign list "Pornografia", "Adult_Only", "Azar".
  void SetUp() override {
    // The global mapper is saved here and put back in TearDown, so later tests see the one they
    // had.
    m_saved = g_categoriesmapper;
    m_own.Create(3, 1);
    m_own.SetCategory(0, "pornografia");
    m_own.SetCategory(1, "juegos");
    m_own.SetCategory(2, "azar");
    m_foreign.Create(3, 1);
    m_foreign.SetCategory(0, "Pornografia");
    m_foreign.SetCategory(1, "Adult_Only");
    m_foreign.SetCategory(2, "Azar");
    m_mapper.reset(new CategoriesTools::CCategoriesMapper(&m_foreign));
    g_categoriesmapper = m_mapper.get();
  }
  void TearDown() override { g_categoriesmapper = m_saved; }
  CCategorySet m_own, m_foreign;
  std::unique_ptr<CategoriesTools::CCategoriesMapper> m_mapper;
  CategoriesTools::CCategoriesMapper *m_saved = nullptr;
};

TEST_F(BmProtocol, FlagsBecomeTheVetoOfTheListCheck) {
  CFakeDecisions fake;
  CProtocolScope scope(6, &fake);
  CServedConnection c;
  // 0x01 sets flag 0 only; 0x06 sets flags 1 and 2.
  std::string flag0("\x01\0\0\0\0\0\0\0", 8), flags12("\x06\0\0\0\0\0\0\0", 8);
  std::string none(8, '\0');
  c.Send(Bm(none, 1, "http://adult.example.com/x"));
  // Every reply here has the same 11-byte allowed shape with the id echoed in the first two bytes,
  // even for the denied host, because that question is never asked.
  EXPECT_EQ(Hex(c.Read(11)), "0001010000000000000000");
  c.Send(Bm(flag0, 2, "http://ok.example.org/"));
  EXPECT_EQ(Hex(c.Read(11)), "0002010000000000000000");
  c.Send(Bm(flags12, 3, "http://ok.example.org/"));
  EXPECT_EQ(Hex(c.Read(11)), "0003010000000000000000");
  c.Send(Bm(flag0, 4, ""));
  EXPECT_EQ(Hex(c.Read(11)), "0004010000000000000000");
  c.Finish();
  auto asked = fake.Asked();
  // Flags 0 and 1 clear and the empty URL were not asked about.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].bmFlags, "(none)");
  EXPECT_EQ(asked[0].ip, "0");
  EXPECT_EQ(asked[0].user, "-");
  EXPECT_EQ(asked[0].groups, "-");
  EXPECT_EQ(asked[0].data, "http://ok.example.org/");
  // The flags go to the decision service, which names them in its own categories.
  EXPECT_EQ(asked[1].bmFlags, "011" + std::string(61, '0'));
  CMask azar;
  azar.Set(2);
  // Foreign flags 1 and 2 are Adult_Only and Azar; only Azar has an own category of that name
  // apart from case, azar at index 2, and the checks expect a nonempty veto holding nothing beyond
  // it.
  CMask veto = g_categoriesmapper->GlobalMaskConversion(m_own, asked[1].bmFlags.c_str());
  EXPECT_TRUE(static_cast<bool>(veto));
  EXPECT_FALSE(static_cast<bool>(veto & !azar));
}

TEST_F(BmProtocol, TheContentStepUsesTheVetoAndNoClient) {
  CFakeDecisions fake;
  fake.contentBlocks = true;
  fake.allowDownload = false;  // BM does not ask the gate
  CProtocolScope scope(6, &fake);
  g_bDownloadContent = true;
  CServedConnection c;
  // Flags 1 and 2 with flag 0 clear, as in the test above.
  c.Send(Bm(std::string("\x06\0\0\0\0\0\0\0", 8), 9, "http://h.test/p.php"));
  // The reply differs from the allowed shape from its third byte on, and the download below
  // happens though the gate is closed.
  EXPECT_EQ(Hex(c.Read(11)), "0009020600000000000000");
  c.Finish();
  auto fetched = fake.Fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_FALSE(fetched[0].hasIp);
  EXPECT_FALSE(fetched[0].hasUser);
  // The download gets the same flag string as the check, and no client.
  EXPECT_EQ(fetched[0].bmFlags, "011" + std::string(61, '0'));
}

TEST(BmCategories, FlagZeroOrNoFlagsMeanNoVeto) {
  EXPECT_EQ(BMVetoFlags(nullptr), nullptr);
  // A '1' in place 0 drops the veto; with '0' there the caller's own pointer comes back.
  EXPECT_EQ(BMVetoFlags("1110"), nullptr);
  const char *flags = "0110";
  EXPECT_EQ(BMVetoFlags(flags), flags);
}

}  // namespace
