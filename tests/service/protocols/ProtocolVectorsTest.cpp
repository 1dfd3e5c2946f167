// Every exchange and every malformed message of vectors.txt (those not marked for the
// daemon alone) through the front ends in-process, with the fake decision's block text
// in place of the daemon's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/service/protocols/ProtocolTestSupport.h"
#include "tests/service/protocols/Vectors.h"

namespace {

using klvtest::CFakeDecisions;
using klvtest::CProtocolScope;
using klvtest::CServedConnection;
using klvtest::Hex;
using klvtest::ProtocolVector;

std::vector<ProtocolVector> UnitVectors() {
  std::vector<ProtocolVector> out;
  for (const ProtocolVector &v : klvtest::LoadProtocolVectors(klvtest::ProtocolVectorsPath()))
    if (v.where != "daemon") out.push_back(v);
  return out;
}

// The first plain exchange of a protocol: the question a connection asks to show it is
// still served.
const ProtocolVector &GoodExchange(const std::vector<ProtocolVector> &all, const std::string &p) {
  for (const ProtocolVector &v : all)
    if (v.proto == p && !v.malformed && !v.steps.empty() && !v.steps[0].expect.empty()) return v;
  throw std::runtime_error("no exchange for " + p);
}

// Plays the steps of v; every answer frame must be exactly the rendered pattern.
void Play(CServedConnection &c, const ProtocolVector &v, const std::string &text) {
  for (const klvtest::VectorStep &step : v.steps) {
    c.Send(step.send);
    for (const klvtest::VectorPattern &frame : step.expect) {
      std::string want = klvtest::RenderVector(frame, text);
      std::string got = c.Read(want.size());
      EXPECT_EQ(Hex(got), Hex(want)) << v.name;
    }
  }
}

TEST(ProtocolVectors, TheFileCoversEveryProtocolAndEveryMalformedKind) {
  std::vector<ProtocolVector> all = klvtest::LoadProtocolVectors(klvtest::ProtocolVectorsPath());
  std::set<std::string> exchanges, malformed;
  for (const ProtocolVector &v : all) {
    ASSERT_NE(klvtest::ProtocolNumber(v.proto), 0) << v.name;
    (v.malformed ? malformed : exchanges).insert(v.proto);
    if (v.malformed) {
      EXPECT_FALSE(v.log.empty()) << v.name;
    } else {
      EXPECT_FALSE(v.steps.empty()) << v.name;
    }
  }
  EXPECT_EQ(exchanges.size(), 6u);
  EXPECT_EQ(malformed.size(), 6u);
}

TEST(ProtocolVectors, ExchangesAreAnsweredByteForByte) {
  std::vector<ProtocolVector> all = UnitVectors();
  for (const ProtocolVector &v : all) {
    if (v.malformed) continue;
    SCOPED_TRACE(v.name);
    CFakeDecisions fake;
    CProtocolScope scope(klvtest::ProtocolNumber(v.proto), &fake);
    CServedConnection c;
    Play(c, v, fake.blockText);
    c.Finish();
    // Nothing beyond the expected frames was written.
    EXPECT_EQ(c.Read(1, 200), "") << v.name;
  }
}

TEST(ProtocolVectors, MalformedMessagesCloseOnlyTheirOwnConnection) {
  std::vector<ProtocolVector> all = UnitVectors();
  for (const ProtocolVector &v : all) {
    if (!v.malformed) continue;
    SCOPED_TRACE(v.name);
    CFakeDecisions fake;
    CProtocolScope scope(klvtest::ProtocolNumber(v.proto), &fake);
    const ProtocolVector &good = GoodExchange(all, v.proto);
    CServedConnection other;
    Play(other, good, fake.blockText);
    {
      CServedConnection bad;
      bad.Send(v.malformedBytes);
      if (v.halfClose) bad.HalfClose();
      if (v.staysOpen) {
        // A question that arrives with the refused message is dropped with it: ask until
        // the connection answers (a bounded number of times); the answer is the question's.
        const klvtest::VectorStep &step = good.steps[0];
        std::string want = klvtest::RenderVector(step.expect[0], fake.blockText);
        std::string got;
        for (int i = 0; i < 50 && got.empty(); i++) {
          bad.Send(step.send);
          got = bad.Read(want.size(), 100);
        }
        EXPECT_EQ(Hex(got), Hex(want));
      } else {
        EXPECT_TRUE(bad.ClosedByServer()) << v.name;
      }
    }
    Play(other, good, fake.blockText);
    other.Finish();
  }
}

}  // namespace
