// UFP and CSP beyond the shared exchanges: the attribute text, many questions in one
// message, connections answered only their own questions, the count of URLs under
// analysis, and CSP's per-question echo and length cut.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/protocols/CspProtocol.h"
#include "service/protocols/UfpProtocol.h"
#include "tests/service/protocols/ProtocolTestSupport.h"
#include "tests/support/JoiningThread.h"

namespace {

using klvtest::CFakeDecisions;
using klvtest::CProtocolScope;
using klvtest::CServedConnection;
using klvtest::Hex;
using klvtest::U16;
using klvtest::U32;

// The default attribute text of UfpQuestion. The first test checks each value it carries.
const char kAttributes[] =
    ":source (:ip (10.0.0.5) :port (1234)) :destination (:ip (192.0.2.80) :port (80)) "
    ":user_name (ana) :mask (255.255.255.0) :mask_len (24) :rule (:type (url))";

// A 12-byte UFP frame: a length that counts itself, an operation and one argument.
std::string UfpFrame(uint32_t op, uint32_t arg) {
  return U32(12) + U32(op) + U32(arg);
}

// The length counts the whole frame: 4 length, 4 operation, 4 id, 8 zero bytes, 4 URL length, the
// URL, 4 zero bytes, 4 text length and the text, which is 32 fixed bytes plus the URL and the
// text.
std::string UfpQuestion(uint32_t id, const std::string &url,
                        const std::string &text = kAttributes) {
  return U32(static_cast<uint32_t>(32 + url.size() + text.size())) + U32(0x01010901) + U32(id) +
         std::string(8, '\0') + U32(static_cast<uint32_t>(url.size())) + url + U32(0) +
         U32(static_cast<uint32_t>(text.size())) + text;
}

// Operation 0x04200081 carries a 32-bit URL length. Any other operation carries a 16-bit length
// plus two trailing zero bytes. The 24-byte head is included in the first field, so a short form
// with a 22-character URL gives 24 + 26 = 50.
std::string CspQuestion(uint32_t op, uint32_t id, uint16_t value, uint32_t address,
                        const std::string &url) {
  bool longForm = op == 0x04200081;
  std::string tail = longForm ? U32(static_cast<uint32_t>(url.size())) + url
                              : U16(static_cast<uint16_t>(url.size())) + url + U16(0);
  return U16(static_cast<uint16_t>(24 + tail.size())) + U32(op) + U32(id) + U16(value) + U32(0) +
         U32(address) + U32(0) + tail;
}

// Reads a big-endian 32-bit value at the given offset.
uint32_t Get32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Reads one UFP frame.
std::string UfpRead(CServedConnection &c) {
  // The 4-byte head is the frame's full length. A head shorter than 4 bytes, as on a closed or
  // silent connection, is returned as it is.
  std::string head = c.Read(4);
  if (head.size() < 4) return head;
  return head + c.Read(Get32(head, 0) - 4);
}

// The verdicts of count UFP questions: (id, blocked), each after its acknowledgement.
std::vector<std::pair<uint32_t, bool>> UfpVerdicts(CServedConnection &c, int count) {
  // Each question yields an acknowledgement frame with its id, then a verdict frame with the id at
  // offset 8 and a blocked flag at offset 24. A verdict shorter than 30 bytes ends the loop, so
  // missing answers show up as a shorter result.
  std::vector<std::pair<uint32_t, bool>> out;
  for (int i = 0; i < count; i++) {
    std::string ack = UfpRead(c), verdict = UfpRead(c);
    if (verdict.size() < 30) break;
    uint32_t id = Get32(verdict, 8);
    EXPECT_EQ(Hex(ack), Hex(UfpFrame(0x01010005, id)));
    out.emplace_back(id, verdict[24] == 1);
  }
  return out;
}

TEST(UfpAttributes, ValuesAreFoundAndCutToTheirFields) {
  UfpAttributes v;
  InfProtocolUFP_In(kAttributes, v);
  EXPECT_STREQ(v.srcIp, "10.0.0.5");
  EXPECT_EQ(v.srcPort, 1234);
  EXPECT_STREQ(v.dstIp, "192.0.2.80");
  EXPECT_EQ(v.dstPort, 80);
  EXPECT_STREQ(v.user, "ana");
  EXPECT_STREQ(v.mask, "255.255.255.0");
  EXPECT_EQ(v.maskLen, 24);
  EXPECT_STREQ(v.type, "url");

  // A null user means the expected user is 128 'u' characters, the cut length.
  struct Case {
    std::string text;
    const char *srcIp, *dstIp, *user;
    int srcPort;
  } cases[] = {
      // Without ":destination" nothing is found.
      {":source (:ip (10.0.0.5) :port (1234))", "", "", "-", 0},
      // Without ":user_name" the destination is not read and the user is "-".
      {":source (:ip (10.0.0.5)) :destination (:ip (192.0.2.1))", "10.0.0.5", "", "-", 0},
      {":source (:ip (10.0.0.5) :port (x)) :destination (:ip (1.2.3.4)) :user_name (bo)",
       "10.0.0.5", "1.2.3.4", "bo", 0},
      // Hostile lengths are cut: addresses to 31 characters, users to 128.
      {":source (:ip (" + std::string(500, '1') + ")) :destination () :user_name (" +
           std::string(900, 'u') + ")",
       "1111111111111111111111111111111", "", nullptr, 0},
      {"", "", "", "-", 0},
  };
  // Each case starts from a fresh UfpAttributes, so values cannot leak between cases.
  for (const Case &c : cases) {
    UfpAttributes got;
    InfProtocolUFP_In(c.text.c_str(), got);
    EXPECT_STREQ(got.srcIp, c.srcIp) << c.text;
    EXPECT_STREQ(got.dstIp, c.dstIp) << c.text;
    EXPECT_EQ(got.srcPort, c.srcPort) << c.text;
    std::string user = c.user ? c.user : std::string(128, 'u');
    EXPECT_EQ(std::string(got.user), user) << c.text;
  }
  // Null text still leaves the user as "-".
  InfProtocolUFP_In(nullptr, v);
  EXPECT_STREQ(v.user, "-");
}

// out holds 8 bytes, so at most 7 characters are copied. With no closing mark the output keeps its
// old text; with null input it becomes empty.
TEST(UfpAttributes, ParseaUfpCopiesBetweenMarksOrLeavesItsOutput) {
  char out[8] = "keep";
  ParseaUFP("a (b) c", "(", ")", out, sizeof(out));
  EXPECT_STREQ(out, "b");
  strcpy(out, "keep");
  ParseaUFP("a (b c", "(", ")", out, sizeof(out));
  EXPECT_STREQ(out, "keep");
  ParseaUFP("x (0123456789) y", "(", ")", out, sizeof(out));
  EXPECT_STREQ(out, "0123456");
  ParseaUFP(nullptr, "(", ")", out, sizeof(out));
  EXPECT_STREQ(out, "");
  // With a single mark, the copy runs to the end of the input and is still cut to 7 characters.
  ParseaUFP(":ip 10.0.0.1", ":ip ", out, sizeof(out));
  EXPECT_STREQ(out, "10.0.0.");
}

TEST(UfpProtocol, TheQuestionsAttributesReachTheListCheck) {
  CFakeDecisions fake;
  // By ProtocolNumber's table, 7 is UFP and 8 is CSP.
  CProtocolScope scope(7, &fake);
  CServedConnection c;
  // (Argument 3 would make it the dictionary request.)
  c.Send(UfpQuestion(4, "http://ok.example.org/"));
  EXPECT_EQ(UfpVerdicts(c, 1).size(), 1u);
  c.Finish();
  auto asked = fake.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ip, "10.0.0.5");
  EXPECT_EQ(asked[0].user, "ana");
  // UFP supplies no groups, so the list check gets "-".
  EXPECT_EQ(asked[0].groups, "-");
  EXPECT_EQ(asked[0].data, "http://ok.example.org/");
}

TEST(UfpProtocol, SixtyQuestionsInOneMessageGetSixtyVerdicts) {
  CFakeDecisions fake;
  CProtocolScope scope(7, &fake);
  CServedConnection c;
  std::string message;
  std::vector<std::pair<uint32_t, bool>> want;
  for (uint32_t id = 101; id <= 160; id++) {
    // Ids 104, 108, ... up to 160 are denied, which is 15 of the 60, so any misordered verdict
    // shows up in the comparison.
    bool deny = id % 4 == 0;
    message += UfpQuestion(id, deny ? "http://adult.example.com/x" : "http://ok.example.org/");
    want.emplace_back(id, deny);
  }
  c.Send(message);
  EXPECT_EQ(UfpVerdicts(c, 60), want);
  c.Finish();
  // GetTama of g_pListUFP must be back to 0 once all sixty questions are answered.
  EXPECT_EQ(g_pListUFP->GetTama(), 0);
}

TEST(UfpProtocol, AQuestionNumberedZeroIsAnsweredAndHoldsNothingUp) {
  CFakeDecisions fake;
  CProtocolScope scope(7, &fake);
  CServedConnection c;
  c.Send(UfpQuestion(0, "http://ok.example.org/"));
  // Id 0 gets its verdict, and the next question's answer still arrives after it.
  EXPECT_EQ(UfpVerdicts(c, 1), (std::vector<std::pair<uint32_t, bool>>{{0, false}}));
  c.Send(UfpQuestion(5, "http://adult.example.com/x"));
  EXPECT_EQ(UfpVerdicts(c, 1), (std::vector<std::pair<uint32_t, bool>>{{5, true}}));
  c.Finish();
}

TEST(UfpCspProtocol, TwoConnectionsAskingAtOnceEachGetOnlyTheirOwn) {
  for (int protocol : {7, 8}) {
    CFakeDecisions fake;
    CProtocolScope scope(protocol, &fake);
    // Each client sends 30 messages of four questions with ids base + 4 × round + k, alternating
    // allowed and denied URLs. It must read back exactly ids base..base+119 in order. A short read
    // returns early, which leaves fewer ids and fails the comparison.
    auto client = [&](uint32_t base, std::vector<uint32_t> &seen) {
      CServedConnection c;
      for (uint32_t round = 0; round < 30; round++) {
        std::string message;
        for (uint32_t k = 0; k < 4; k++) {
          uint32_t id = base + round * 4 + k;
          std::string url = k % 2 ? "http://adult.example.com/x" : "http://ok.example.org/";
          message += protocol == 7 ? UfpQuestion(id, url)
                                   : CspQuestion(0x04200081, id, 1, 0x0A000001, url);
        }
        c.Send(message);
        for (int k = 0; k < 4; k++) {
          if (protocol == 7) {
            UfpRead(c);
            std::string verdict = UfpRead(c);
            if (verdict.size() < 12) return;
            seen.push_back(Get32(verdict, 8));
          } else {
            // A CSP answer starts with a 16-bit length that counts itself, and carries the id at
            // offset 6.
            std::string head = c.Read(2);
            if (head.size() < 2) return;
            std::string rest = c.Read(static_cast<size_t>(
                ((static_cast<unsigned char>(head[0]) << 8) | static_cast<unsigned char>(head[1])) -
                2));
            seen.push_back(Get32(head + rest, 6));
          }
        }
      }
      c.Finish();
    };
    std::vector<uint32_t> a, b;
    // The two clients run at once against the same scope, so answers sent to the wrong connection
    // would appear in the other list.
    klvtest::CJoiningThread ta(client, 1000, std::ref(a)), tb(client, 2000, std::ref(b));
    ta.Join();
    tb.Join();
    std::vector<uint32_t> wantA, wantB;
    for (uint32_t i = 0; i < 120; i++) {
      wantA.push_back(1000 + i);
      wantB.push_back(2000 + i);
    }
    EXPECT_EQ(a, wantA) << protocol;
    EXPECT_EQ(b, wantB) << protocol;
  }
}

TEST(UfpProtocol, TheEndOfAnalysisFollowsTheLastConfirmation) {
  CFakeDecisions fake;
  CProtocolScope scope(7, &fake);
  CServedConnection c;
  // Two URLs announced (no answer), then one confirmed: one is still under analysis, so
  // the confirmation goes on to the opening request of its message.
  c.Send(UfpFrame(0x01010004, 0) + UfpFrame(0x01010001, 1) + UfpFrame(0x01010001, 2));
  c.Send(UfpFrame(0x01010003, 1) + UfpFrame(0x01010001, 3));
  // The newly opened question 3 is acknowledged, then a 43-byte frame follows.
  EXPECT_EQ(Hex(UfpRead(c)), Hex(UfpFrame(0x01010005, 3)));
  EXPECT_EQ(UfpRead(c).size(), 43u);
  EXPECT_EQ(klv::service::NumURLAnalizarParalelo(), 1);
  // Confirming URL 2 twice leaves the count at zero rather than driving it lower, and brings the
  // 0x0101000A frame.
  c.Send(UfpFrame(0x01010003, 2) + UfpFrame(0x01010003, 2));
  EXPECT_EQ(Hex(UfpRead(c)), Hex(UfpFrame(0x0101000A, 0)));
  EXPECT_EQ(klv::service::NumURLAnalizarParalelo(), 0);
  c.Finish();
}

TEST(CspProtocol, EachVerdictEchoesItsOwnQuestion) {
  CFakeDecisions fake;
  CProtocolScope scope(8, &fake);
  CServedConnection c;
  c.Send(CspQuestion(0x0420008B, 1, 11, 0xC0A80102, "http://ok.example.org/") +
         CspQuestion(0x04200081, 2, 22, 0x0A000001, "http://ok.example.org/"));
  // Each 20-byte verdict echoes its own question's operation, id and 16-bit value: 000b is 11 and
  // 0016 is 22.
  EXPECT_EQ(Hex(c.Read(20)), "00140420008b00000001000b0000000000000000");
  EXPECT_EQ(Hex(c.Read(20)),
            "001404200081000000020016"
            "0000000000000000");
  c.Finish();
  auto asked = fake.Asked();
  ASSERT_EQ(asked.size(), 2u);
  // The address 0xC0A80102 reaches the list check as 192.168.1.2. CSP gives neither user nor
  // groups.
  EXPECT_EQ(asked[0].ip, "192.168.1.2");
  EXPECT_EQ(asked[0].user, "-");
  EXPECT_EQ(asked[0].groups, "-");
}

TEST(CspProtocol, LongBlockTextsAreCutToTheLengthField) {
  CFakeDecisions fake;
  fake.blockText = std::string(70000, 'c');
  CProtocolScope scope(8, &fake);
  CServedConnection c;
  c.Send(CspQuestion(0x04200081, 4, 1, 0x0A000001, "http://adult.example.com/x"));
  // 65535 is the most a 16-bit length can say, so the whole frame is read in one go.
  std::string frame = c.Read(65535);
  c.Finish();
  ASSERT_EQ(frame.size(), 65535u);
  // The frame length is ffff. The last field, ffeb = 65515 = 65535 - 20, is the block text length
  // that fits after the 20-byte head.
  EXPECT_EQ(Hex(frame.substr(0, 20)), "ffff04200081000000040001000100010000ffeb");
}

TEST(CspProtocol, AMessageOfFramesPastOneMegabyteIsRefused) {
  CFakeDecisions fake;
  CProtocolScope scope(8, &fake);
  CServedConnection c;
  // Seventeen frames of the largest size (skipped codes) never end where a read does
  // before the message passes its cap.
  std::string frame = U16(0xFFFF) + U32(0x04200099) + std::string(0xFFFF - 6, 'f');
  std::string message;
  for (int i = 0; i < 17; i++) message += frame;
  c.Send(message);
  EXPECT_TRUE(c.ClosedByServer());
  // The refusal comes before any question reaches the list check.
  EXPECT_TRUE(fake.Asked().empty());
}

TEST(CspProtocol, DecBin32WritesTheBitsMostSignificantFirst) {
  // 32 bits plus the terminating NUL.
  char out[33];
  dec_bin32(0x80000005u, out);
  EXPECT_STREQ(out, "10000000000000000000000000000101");
}

}  // namespace
