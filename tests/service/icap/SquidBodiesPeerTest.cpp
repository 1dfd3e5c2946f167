// Request and response bodies through squid 5 with the daemon (its own process) as its
// ICAP service, with the sample's squid settings, and an origin on 127.0.0.1 that tells
// what it received: the method, the body's length and its SHA-256.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/LocalPeer.h"
#include "tests/support/NeedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDaemon.h"

namespace {

// Answers every method with "<method> <body length> <body sha256>", reading a body of the
// announced length or a chunked one without holding it; /file/NAME serves the file NAME
// of its folder as application/octet-stream.
const char kOrigin[] = R"(import hashlib, http.server, os, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def body(self):
        digest, got = hashlib.sha256(), 0
        def take(left):
            nonlocal got
            while left > 0:
                data = self.rfile.read(min(left, 1 << 20))
                if not data:
                    return
                digest.update(data)
                got += len(data)
                left -= len(data)
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            while True:
                size = int(self.rfile.readline().split(b';')[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b''):
                        pass
                    break
                take(size)
                self.rfile.readline()
        else:
            take(int(self.headers.get('Content-Length') or 0))
        return got, digest.hexdigest()
    def answer(self):
        if self.path.startswith('/file/'):
            with open(os.path.join(sys.argv[2], self.path[6:]), 'rb') as f:
                text, kind = f.read(), 'application/octet-stream'
        else:
            got, digest = self.body()
            text, kind = ('%s %d %s' % (self.command, got, digest)).encode(), 'text/plain'
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(text)))
        self.end_headers()
        self.wfile.write(text)
    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)";

// The SHA-256 of a file in hexadecimal, from sha256sum.
std::string Sha256Of(const std::string &path) {
  std::string out;
  if (FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char line[256];
    if (fgets(line, sizeof(line), p)) out = line;
    pclose(p);
  }
  return out.substr(0, out.find(' '));
}

// Writes a file of size bytes of a repeating pattern, a megabyte at a time.
std::string WritePattern(const CTempDir &dir, const std::string &name, size_t size) {
  std::string block(1 << 20, 0);
  for (size_t i = 0; i < block.size(); i++)
    block[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  std::string path = dir.File(name);
  std::ofstream out(path, std::ios::binary);
  for (size_t left = size; left > 0;) {
    size_t n = left < block.size() ? left : block.size();
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path;
}

class SquidBodies : public ::testing::Test {
 protected:
  // The daemon, the origin and squid with the sample's settings plus extra lines.
  void Start(const std::vector<std::string> &squidExtra = {}) {
    ASSERT_TRUE(m_inst.Ok()) << m_inst.Error();
    ASSERT_TRUE(m_daemon.Start(m_inst));
    ASSERT_TRUE(m_daemon.WaitForLog("KELVANE started successfully.")) << m_daemon.Log();
    ASSERT_TRUE(m_daemon.WaitForPort(m_inst.filterPort));
    int port = FreeLoopbackPort();
    ASSERT_TRUE(m_origin.Start(
        {"python3", m_files.Write("origin.py", kOrigin), std::to_string(port), m_files.Path()}));
    ASSERT_TRUE(m_origin.WaitForPort(port));
    m_originUrl = "http://127.0.0.1:" + std::to_string(port);
    // The sample's lines first: an extra line (icap_preview_enable off) overrides them.
    std::vector<std::string> lines = SampleSquidLines(m_inst.filterPort);
    ASSERT_FALSE(lines.empty());
    lines.insert(lines.end(), squidExtra.begin(), squidExtra.end());
    ASSERT_TRUE(m_squid.Start("", "", lines)) << m_squid.Log();
  }
  void TearDown() override {
    m_squid.Stop();
    if (m_daemon.Running()) EXPECT_EQ(m_daemon.Stop(), 15) << m_daemon.Log();
  }
  // Sends the file with method through squid: what the origin said, or the head of an
  // answer that did not come from it. The rate is held below what squid passes on to the
  // origin: squid 5.7 takes its full request buffer for the end of the client's upload
  // and drops the connection.
  std::string Upload(const std::string &method, const std::string &path) {
    std::string body;
    std::string head =
        CurlThroughProxy(m_squid.ProxyUrl(), m_originUrl + "/upload", &body,
                         {"-S", "--max-time", "120", "--limit-rate", "20M", "-X", method, "-H",
                          "Expect:", "-H", "Content-Type: application/octet-stream", "-T", path});
    return head.compare(0, 15, "HTTP/1.1 200 OK") == 0 ? body : head;
  }

  CTestInstallation m_inst;
  CTestDaemon m_daemon;
  CTempDir m_files;
  CLocalPeer m_origin;
  std::string m_originUrl;
  CSquidPeer m_squid;
};

TEST_F(SquidBodies, RequestBodiesArriveWholeWhateverTheMethod) {
  KLV_NEED_PROGRAMS("squid", "curl", "python3", "sha256sum");
  Start();
  std::string path = WritePattern(m_files, "body", 100000);
  std::string sha = Sha256Of(path);
  for (const char *method : {"POST", "PUT", "PATCH", "DELETE"})
    EXPECT_EQ(Upload(method, path), std::string(method) + " 100000 " + sha) << m_squid.Log();
}

// A 140 MB upload reaches the origin whole, and the daemon's resident size does not grow
// with it: a URL decision reads no body.
TEST_F(SquidBodies, LargeUploadReachesTheOriginWithoutGrowingTheDaemon) {
  KLV_NEED_PROGRAMS("squid", "curl", "python3", "sha256sum");
  Start();
  std::string small = WritePattern(m_files, "small", 1 << 20);
  EXPECT_EQ(Upload("POST", small), "POST 1048576 " + Sha256Of(small));
  long before = ProcessStatusKb(m_daemon.Pid(), "VmHWM");
  ASSERT_GT(before, 0);
  std::string large = WritePattern(m_files, "large", 140u << 20);
  EXPECT_EQ(Upload("POST", large), "POST 146800640 " + Sha256Of(large)) << m_squid.Log();
  long after = ProcessStatusKb(m_daemon.Pid(), "VmHWM");
  fprintf(stderr, "daemon VmHWM after 1 MB: %ld kB, after 140 MB: %ld kB\n", before, after);
  EXPECT_LT(after - before, 32 * 1024) << "VmHWM " << before << " kB -> " << after << " kB";
}

// With previews off squid sends whole responses: a program is still refused on its first
// bytes, and an allowed file still arrives whole.
TEST_F(SquidBodies, ResponsesWithoutPreviewAreDecidedOnTheirContent) {
  KLV_NEED_PROGRAMS("squid", "curl", "python3");
  Start({"icap_preview_enable off"});
  std::string program = "MZ";
  program.resize(20000, 'p');
  m_files.Write("tool", program);
  std::string text;
  for (int i = 0; text.size() < 20000; i++)
    text += "a calm line about gardens " + std::to_string(i) + "\n";
  m_files.Write("notes", text);
  std::string body;
  std::string head = CurlThroughProxy(m_squid.ProxyUrl(), m_originUrl + "/file/tool", &body);
  EXPECT_EQ(body.find("MZ"), std::string::npos) << head;
  EXPECT_NE(body.find("/cgi-bin/stop?"), std::string::npos) << head << body << m_squid.Log();
  head = CurlThroughProxy(m_squid.ProxyUrl(), m_originUrl + "/file/notes", &body);
  EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
  EXPECT_EQ(body, text);
}

}  // namespace
