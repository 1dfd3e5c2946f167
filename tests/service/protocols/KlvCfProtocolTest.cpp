// KLV and CF beyond the shared exchanges: what reaches the decision service, split and
// largest messages, long block texts cut to what the length fields carry, and KLV's
// content step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "service/protocols/CfProtocol.h"
#include "service/protocols/KlvProtocol.h"
#include "tests/service/protocols/ProtocolTestSupport.h"
#include "tests/support/JoiningThread.h"

namespace {

using klvtest::CFakeDecisions;
using klvtest::CProtocolScope;
using klvtest::CServedConnection;
using klvtest::Hex;
using klvtest::U16;
using klvtest::U32;

std::string Klv(uint32_t address, const std::string &user, const std::string &url,
                const std::string &data = "") {
  std::string body = U32(address) + user + std::string(1, '\0') + url + std::string(1, '\0') + data;
  return U16(0) + U16(static_cast<uint16_t>(4 + body.size())) + body;
}

// Reads a big-endian 16-bit field; the unsigned char casts keep bytes of 0x80 and up from
// sign-extending.
uint32_t Length16(const std::string &b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}

TEST(KlvProtocol, TheQuestionReachesTheUrlCheckWithItsOwnCopyOfTheData) {
  CFakeDecisions fake;
  CProtocolScope scope(3, &fake);
  CServedConnection c;
  // The explicit length keeps the NUL at offset 18 and the "tail" after it, so the check must get
  // all 23 bytes rather than a string cut at the NUL.
  std::string data("GET / HTTP/1.1\r\n\r\n\0tail", 23);
  c.Send(Klv(0xC0A80102, "ana", "http://ok.example.org/", data));
  // Four bytes ending in 4 is the reply to an allowed question.
  EXPECT_EQ(Hex(c.Read(4)), "00000004");
  c.Send(Klv(0x0A000001, "", "http://ok.example.org/b"));
  EXPECT_EQ(Hex(c.Read(4)), "00000004");
  c.Finish();
  auto asked = fake.Asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, "url");
  EXPECT_EQ(asked[0].ip, "192.168.1.2");
  EXPECT_EQ(asked[0].user, "ana");
  EXPECT_EQ(asked[0].url, "http://ok.example.org/");
  EXPECT_EQ(asked[0].data, data);
  EXPECT_EQ(asked[1].user, "");
  EXPECT_FALSE(asked[1].hasData);
}

TEST(KlvProtocol, EachQuestionCarriesOnlyItsOwnData) {
  // The buffers the connection keeps between questions: a longer question before a
  // shorter one, and a question without data after both, leave nothing behind.
  CFakeDecisions fake;
  fake.page = std::string(3000, 'p');
  CProtocolScope scope(3, &fake);
  CServedConnection c;
  // The 9000-byte data comes first so a shorter one could show its leftovers, and the empty one
  // must arrive as no data at all rather than an empty buffer.
  const std::string datas[] = {std::string(9000, 'a'), "bb", "", std::string(20, 'c')};
  for (const std::string &data : datas) {
    c.Send(Klv(0x0A000001, "ana", "http://ok.example.org/", data));
    EXPECT_EQ(Hex(c.Read(4)), "00000004");
  }
  // The content step's downloads: a long page, then a shorter one.
  g_bDownloadContent = true;
  for (const std::string &page : {std::string(4000, 'P'), std::string("short page")}) {
    fake.page = page;
    c.Send(Klv(0x0A000001, "ana", "http://h.test/page.html", "own data"));
    EXPECT_EQ(Hex(c.Read(4)), "00000004");
  }
  c.Finish();
  auto asked = fake.Asked();
  // Four questions from the first loop and two from the second.
  ASSERT_EQ(asked.size(), 6u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asked[i].hasData, !datas[i].empty());
    EXPECT_EQ(asked[i].data, datas[i]);
    if (asked[i].hasData) {
      // The fake reads the byte at data_len, so every data buffer must hold a NUL just past its
      // counted bytes.
      EXPECT_TRUE(asked[i].dataEndsWithNul);
    }
  }
  EXPECT_EQ(asked[4].data, std::string(4000, 'P'));
  EXPECT_EQ(asked[5].data, "short page");
  EXPECT_TRUE(asked[4].dataEndsWithNul);
  EXPECT_TRUE(asked[5].dataEndsWithNul);
}

TEST(KlvProtocol, SplitMessagesAreJoinedAndTheLargestIsAnswered) {
  CFakeDecisions fake;
  CProtocolScope scope(3, &fake);
  // The rest of the question comes from another thread, which a loaded machine may run late.
  iserver_set_wait_ms(klvtest::kLoadedMachineMs);
  CServedConnection c;
  std::string q = Klv(0x0A000001, "ana", "http://adult.example.com/x");
  // Three bytes stop inside the 16-bit length field, so the front end must wait for the rest
  // before it even knows the size.
  c.Send(q.substr(0, 3));
  klvtest::CJoiningThread later([&] {
    usleep(100000);
    c.Send(q.substr(3));
  });
  // The URL is denied, so the answer is 4 header bytes followed by the fake's block text.
  std::string answer = c.Read(4 + fake.blockText.size());
  later.Join();
  EXPECT_EQ(answer.substr(4), fake.blockText);
  // 16,384 bytes in all: the most a question may hold.
  std::string head = Klv(0x0A000001, "ana", "http://ok.example.org/");
  // head is the same question without data, 35 bytes, so 16349 bytes of data bring the message to
  // exactly 16384.
  c.Send(Klv(0x0A000001, "ana", "http://ok.example.org/", std::string(16384 - head.size(), 'd')));
  EXPECT_EQ(Hex(c.Read(4)), "00000004");
  c.Finish();
  EXPECT_EQ(fake.Asked().back().data.size(), 16384 - head.size());
}

TEST(KlvCfProtocol, LongBlockTextsAreCutToWhatTheLengthFieldsCarry) {
  CFakeDecisions fake;
  // 19 header bytes plus 70000 make a text no 16-bit length can carry.
  fake.blockText = "HTTP/1.0 200 OK\r\n\r\n" + std::string(70000, 'z');
  {
    CProtocolScope scope(3, &fake);
    CServedConnection c;
    c.Send(Klv(0x0A000001, "ana", "http://adult.example.com/x"));
    std::string frame = c.Read(65535);
    c.Finish();
    ASSERT_EQ(frame.size(), 65535u);
    // KLV's field counts its own 4 header bytes, so 65535 leaves room for 65531 bytes of text;
    // nothing of the rest follows.
    EXPECT_EQ(Hex(frame.substr(0, 4)), "0000ffff");
    EXPECT_EQ(frame.substr(4, 19), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(c.Read(1, 100), "");
  }
  {
    CProtocolScope scope(4, &fake);
    CServedConnection c;
    std::string url = "http://adult.example.com/x";
    // The CF length counts the 26 fixed bytes, the URL and a trailing NUL.
    c.Send(U16(static_cast<uint16_t>(27 + url.size())) + U16(0x0420) + U32(0x00890000) + U32(5) +
           U32(0) + U32(0x0A000002) + U32(0) + U16(static_cast<uint16_t>(url.size())) + url +
           std::string(1, '\0'));
    std::string frame = c.Read(65535);
    c.Finish();
    ASSERT_EQ(frame.size(), 65535u);
    EXPECT_EQ(Length16(frame, 0), 65535u);
    // The field at offset 18 gives 65513 bytes of text from offset 20, ending at 65533; the
    // frame's last two bytes are zeros, not text.
    EXPECT_EQ(Length16(frame, 18), 65535u - 22);
    EXPECT_EQ(Hex(frame.substr(65533)), "0000");
  }
}

TEST(KlvProtocol, TheContentStepReplacesTheDataWithTheStartOfTextPages) {
  CFakeDecisions fake;
  fake.page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>page</p>";
  CProtocolScope scope(3, &fake);
  g_bDownloadContent = true;
  CServedConnection c;
  // The query and port 8081 must reach the download as path and port.
  c.Send(Klv(0x0A000001, "ana", "http://h.test:8081/dir/page.html?x=1", "own data"));
  EXPECT_EQ(Hex(c.Read(4)), "00000004");
  c.Send(Klv(0x0A000001, "ana", "http://h.test/picture.gif", "own data"));
  EXPECT_EQ(Hex(c.Read(4)), "00000004");
  c.Finish();
  auto fetched = fake.Fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].url, "http://h.test:8081/dir/page.html?x=1");
  EXPECT_EQ(fetched[0].path, "/dir/page.html?x=1");
  EXPECT_EQ(fetched[0].host, "h.test");
  EXPECT_EQ(fetched[0].port, 8081);
  // The KLV download goes out without the client's address or user.
  EXPECT_FALSE(fetched[0].hasIp);
  EXPECT_FALSE(fetched[0].hasUser);
  auto asked = fake.Asked();
  ASSERT_EQ(asked.size(), 2u);
  // The fake's Download returns page, which the check then gets as data in place of "own data".
  EXPECT_EQ(asked[0].data, fake.page);
  // Any other URL is judged without data, its own included.
  EXPECT_FALSE(asked[1].hasData);
}

TEST(CfProtocol, TheUrlReachesTheListCheckAsItsBytesUpToANul) {
  CFakeDecisions fake;
  CProtocolScope scope(4, &fake);
  CServedConnection c;
  // The 27-byte URL field holds the URL, a NUL and "junk"; only the bytes before the NUL reach the
  // check.
  std::string url("http://ok.example.org/\0junk", 27);
  // Here the length is 26 plus the URL field, with no NUL after it.
  c.Send(U16(static_cast<uint16_t>(26 + url.size())) + U16(0x0420) + U32(0x00890000) + U32(9) +
         U32(0) + U32(0xC0A86464) + U32(0) + U16(static_cast<uint16_t>(url.size())) + url);
  EXPECT_EQ(c.Read(22).size(), 22u);
  c.Finish();
  auto asked = fake.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "lists");
  EXPECT_EQ(asked[0].url, "http://ok.example.org/");
  EXPECT_EQ(asked[0].ip, "192.168.100.100");
  // CF brings no user, groups, data or BM flags: the check sees "-", "-", a null data pointer and
  // no flags.
  EXPECT_EQ(asked[0].user, "-");
  EXPECT_EQ(asked[0].groups, "-");
  EXPECT_FALSE(asked[0].hasData);
  EXPECT_EQ(asked[0].bmFlags, "(none)");
}

}  // namespace
