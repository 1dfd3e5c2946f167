#include "updates/settings/DistFile.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/system/ProgramSettings.h"

DistFile *g_DistFile = nullptr;

DistFile::DistFile() : m_key(KlvKeys().dist) {
  m_loaded = readData();
}

DistFile::~DistFile() = default;

bool DistFile::readData() {
  CCheckedFile file(KlvInstallPath("etc/dist.conf").c_str(), "rb");
  if (!file) return false;
  CDESCtl des;
  if (!des.SetKey(m_key.c_str())) return false;
  for (;;) {
    char *line = nullptr;
    if (!des.DecryptLine(file.Get(), line)) {
      delete[] line;
      return false;
    }
    if (!line) return true;
    m_lines.emplace_back(line);
    delete[] line;
  }
}

const char *DistFile::getValue(int i) const {
  if (i < 0 || i >= static_cast<int>(m_lines.size())) return nullptr;
  return m_lines[i].c_str();
}

const char *DistFile::getAlternativeServer(int i) const {
  if (i < 0 || i >= NUM_ALTERNATIVE_SERVERS) return nullptr;
  return getValue(FIRST_ALTERNATIVE_SERVER + i);
}

char *DistFile::getPath() const {
  if (!g_szInstallDir) return nullptr;
  std::string path = KlvInstallPath("etc/dist.conf");
  char *out = new char[path.size() + 1];
  memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

std::string DistFile::RequestId(time_t now, const char *version) const {
  auto value = [this](int i) {
    const char *v = getValue(i);
    return v ? v : "";
  };
  // The time is printed as the 32-bit number the id has always carried; each text is cut
  // at 1,000 characters. Block answers build it for every denied request: a short id
  // (the usual case) stays on the stack.
  static const char kFormat[] = "%010d#%10.1000s#%36.1000s#%4.1000s#%10.1000s#%4.1000s#%4d#590";
  auto print = [&](char *out, size_t size) {
    return snprintf(out, size, kFormat, static_cast<int32_t>(now), value(INSTALLATION_CODE),
                    value(INSTALLATION_ID), value(PRODUCT), version ? version : "",
                    value(DISTRIBUTOR_CODE), 1);
  };
  char small[256];
  int n = print(small, sizeof small);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  print(&out[0], out.size());
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string DistFile::NewInstallationId() {
  unsigned char b[16];
  CCheckedFile random("/dev/urandom", "rb");
  if (!random || fread(b, 1, sizeof b, random.Get()) != sizeof b) return "";
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  snprintf(text, sizeof text,
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}
