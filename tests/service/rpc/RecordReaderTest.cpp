// CRecordReader on one end of a local stream socket: the bytes of a record arrive in the
// pieces each case writes, and the reader is asked after each piece.
#include "service/rpc/RecordReader.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using klv::service::CRecordReader;

// A fragment's mark and bytes.
std::string Fragment(const std::string &bytes, bool last) {
  uint32_t mark = static_cast<uint32_t>(bytes.size()) | (last ? 0x80000000u : 0);
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++) out[i] = static_cast<char>(mark >> (24 - 8 * i));
  return out + bytes;
}

// A connected pair of non-blocking stream sockets, closed at the end.
struct SocketPair {
  SocketPair() { ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) == 0; }
  ~SocketPair() {
    if (!ok) return;
    close(fd[0]);
    if (fd[1] >= 0) close(fd[1]);
  }
  bool Write(const std::string &bytes) {
    return write(fd[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseWriter() {
    close(fd[1]);
    fd[1] = -1;
  }
  bool ok = false;
  int fd[2] = {-1, -1};
};

const char *Name(CRecordReader::Result result) {
  switch (result) {
    case CRecordReader::kPartial:
      return "partial";
    case CRecordReader::kComplete:
      return "complete";
    case CRecordReader::kEnded:
      return "ended";
    case CRecordReader::kRefused:
      return "refused";
  }
  return "?";
}

const char kEnd[] = "<end of stream>";

TEST(RecordReader, AssemblesARecordFromItsFragmentsHoweverTheyArriveUpToTheCap) {
  struct Step {
    std::string bytes;  // written before the reader is asked; kEnd closes the writer
    CRecordReader::Result result;
  };
  struct Case {
    const char *what;
    size_t cap;
    std::vector<Step> steps;
    std::string record;  // of the last step, when complete
  } cases[] = {
      {"one fragment", 16, {{Fragment("hello", true), CRecordReader::kComplete}}, "hello"},
      {"a mark cut in two",
       16,
       {{std::string("\x80\x00", 2), CRecordReader::kPartial},
        {std::string("\x00\x05", 2) + "hel", CRecordReader::kPartial},
        {"lo", CRecordReader::kComplete}},
       "hello"},
      {"three fragments, the last one later",
       16,
       {{Fragment("ab", false) + Fragment("c", false), CRecordReader::kPartial},
        {Fragment("def", true), CRecordReader::kComplete}},
       "abcdef"},
      {"fragments up to the cap",
       6,
       {{Fragment("abc", false) + Fragment("def", true), CRecordReader::kComplete}},
       "abcdef"},
      {"an empty last fragment ends the record",
       16,
       {{Fragment("ab", false) + Fragment("", true), CRecordReader::kComplete}},
       "ab"},
      {"fragments past the cap",
       5,
       {{Fragment("abc", false) + Fragment("def", true), CRecordReader::kRefused}},
       ""},
      {"one fragment past the cap", 5, {{Fragment("abcdef", true), CRecordReader::kRefused}}, ""},
      {"an empty fragment that is not the last",
       16,
       {{Fragment("ab", false) + Fragment("", false), CRecordReader::kRefused}},
       ""},
      {"the stream ends inside a fragment",
       16,
       {{Fragment("hello", true).substr(0, 6), CRecordReader::kPartial},
        {kEnd, CRecordReader::kEnded}},
       ""},
      {"the stream ends between fragments",
       16,
       {{Fragment("ab", false), CRecordReader::kPartial}, {kEnd, CRecordReader::kEnded}},
       ""},
  };
  for (const Case &c : cases) {
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    CRecordReader reader(c.cap);
    CRecordReader::Result result = CRecordReader::kPartial;
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step &step = c.steps[i];
      if (step.bytes == kEnd) {
        pair.CloseWriter();
      } else {
        ASSERT_TRUE(pair.Write(step.bytes)) << c.what;
      }
      result = reader.Read(pair.fd[0]);
      EXPECT_EQ(Name(result), std::string(Name(step.result))) << c.what << ", step " << i;
    }
    if (result == CRecordReader::kComplete) {
      EXPECT_EQ(std::string(reader.Data(), reader.Size()), c.record) << c.what;
    }
  }
}

// A read never takes bytes past the end of its record: a second call written together
// with the first is read whole after it, and meanwhile the first one's bytes stay put.
TEST(RecordReader, ReadsOneRecordAtATimeAndLeavesTheNextInTheSocket) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Write(Fragment("first", false) + Fragment(" call", true) +
                         Fragment("second", true) + Fragment("thi", false)));
  CRecordReader reader(64);
  ASSERT_EQ(reader.Read(pair.fd[0]), CRecordReader::kComplete);
  EXPECT_EQ(std::string(reader.Data(), reader.Size()), "first call");
  char next[4];
  ASSERT_EQ(recv(pair.fd[0], next, sizeof(next), MSG_PEEK), 4) << "the second call stays unread";
  ASSERT_EQ(reader.Read(pair.fd[0]), CRecordReader::kComplete);
  EXPECT_EQ(std::string(reader.Data(), reader.Size()), "second");
  EXPECT_EQ(reader.Read(pair.fd[0]), CRecordReader::kPartial);
  reader.Release();
  ASSERT_TRUE(pair.Write(Fragment("rd", true)));
  ASSERT_EQ(reader.Read(pair.fd[0]), CRecordReader::kComplete);
  EXPECT_EQ(std::string(reader.Data(), reader.Size()), "third");
}

}  // namespace
