// crptool: encoded streams, packages, DES lines and UriCode texts from the command line.
// Used by the tests and to build the sample installation's files (files/list.crp,
// dist.conf, admin.cfg). A KEY argument of "-" means the installation's key for that
// use (package key for streams and packages, UriCode key for uricode and des).
//
//   crptool encode KEY  < data   > stream     crp1.0 blocks of stdin
//   crptool decode KEY  < stream > data       decoded bytes (plain text passes unchanged)
//   crptool pack OUT DIR NAME...              package of DIR/NAME members
//   crptool check PKG                         exit 0 when the package is sound, else 1
//   crptool list PKG                          member names, one a line
//   crptool extract PKG DIR                   members as encoded files inside DIR
//   crptool des-enc KEY < lines > file        one DES-enciphered line per input line
//   crptool des-dec KEY < file  > lines
//   crptool uricode-enc KEY TEXT
//   crptool uricode-dec KEY HEX
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crp/Packer.h"
#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/crypto/UriCode.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: crptool encode|decode KEY\n"
          "       crptool pack OUT DIR NAME...\n"
          "       crptool check|list PKG\n"
          "       crptool extract PKG DIR\n"
          "       crptool des-enc|des-dec KEY\n"
          "       crptool uricode-enc|uricode-dec KEY TEXT\n");
  return 2;
}

std::string Key(const char *arg, const std::string &fallback) {
  return strcmp(arg, "-") == 0 ? fallback : std::string(arg);
}

const unsigned char *U(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.c_str());
}

int Encode(const std::string &key) {
  FileEncoder w(U(key), stdout, false, true);
  std::vector<char> buf(1 << 20);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), stdin)) > 0) {
    if (w.putBuffer(buf.data(), n) != 0) break;
  }
  if (ferror(stdin) || w.error() || fflush(stdout) != 0) {
    fprintf(stderr, "crptool: encode failed (%d)\n", w.error());
    return 1;
  }
  return 0;
}

int Decode(const std::string &key) {
  FileEncoder r(U(key), stdin, true, true);
  std::vector<char> buf;
  while (!r.eof()) {
    int n = r.getBuffer(nullptr, 0);
    if (n < 0) break;
    buf.resize(n);
    r.getBuffer(buf.data(), 1);
    if (n && fwrite(buf.data(), 1, n, stdout) != static_cast<size_t>(n)) return 1;
    r.read();
  }
  if (r.error()) {
    fprintf(stderr, "crptool: decode failed (%d)\n", r.error());
    return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}

int DesEnc(const std::string &key) {
  CDESCtl des;
  if (!des.SetKey(key.c_str())) {
    fprintf(stderr, "crptool: the DES key must have 8 characters\n");
    return 2;
  }
  std::string line;
  int c;
  bool any = false;
  while ((c = getchar()) != EOF) {
    any = true;
    if (c == '\n') {
      if (!des.EncryptLine(stdout, line.c_str())) return 1;
      line.clear();
      any = false;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (any && !des.EncryptLine(stdout, line.c_str())) return 1;
  return fflush(stdout) == 0 ? 0 : 1;
}

int DesDec(const std::string &key) {
  CDESCtl des;
  if (!des.SetKey(key.c_str())) {
    fprintf(stderr, "crptool: the DES key must have 8 characters\n");
    return 2;
  }
  char *text = nullptr;
  for (;;) {
    if (!des.DecryptLine(stdin, text)) {
      fprintf(stderr, "crptool: damaged enciphered line\n");
      return 1;
    }
    if (!text) break;
    printf("%s\n", text);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  const CInstallKeys &keys = KlvKeys();
  if (cmd == "encode" && argc == 3) return Encode(Key(argv[2], keys.package));
  if (cmd == "decode" && argc == 3) return Decode(Key(argv[2], keys.package));
  if (cmd == "pack" && argc >= 4) {
    Packer p;
    return p.pack(argv[2], argv[3], argc - 4, argv + 4) ? 0 : 1;
  }
  if (cmd == "check" && argc == 3) {
    Packer p;
    return p.check(argv[2]) ? 0 : 1;
  }
  if (cmd == "list" && argc == 3) {
    FILE *f = fopen(argv[2], "rb");
    if (!f) return 1;
    Packer p;
    FileEncoder r(U(keys.package), f, true, true);
    bool ok = p.readHeader(r);
    fclose(f);
    if (!ok) return 1;
    for (int i = 0; i < p.GetCount(); ++i) printf("%s\n", p.GetName(i));
    return 0;
  }
  if ((cmd == "extract" || cmd == "unpack") && argc == 4) {
    Packer p;
    return p.unpack(argv[2], argv[3]) ? 0 : 1;
  }
  if (cmd == "des-enc" && argc == 3) return DesEnc(Key(argv[2], keys.uricode));
  if (cmd == "des-dec" && argc == 3) return DesDec(Key(argv[2], keys.uricode));
  if ((cmd == "uricode-enc" || cmd == "uricode-dec") && argc == 4) {
    std::string key = Key(argv[2], keys.uricode);
    UriCode u(key.c_str());
    printf("%s\n", cmd == "uricode-enc" ? u.encode(argv[3]) : u.decode(argv[3]));
    return 0;
  }
  return Usage();
}
