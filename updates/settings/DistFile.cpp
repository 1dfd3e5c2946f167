/*
 * Loads the DES-enciphered lines of etc/dist.conf when the object is built and prepares the fixed
 * parts of the update request id from them, so RequestId only has to print the time and version
 * between those parts. The constructor runs readData once; getValue, getAlternativeServer and
 * RequestId only read what it stored.
 */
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
  bool read = ReadLines();
  // The id texts are built even when reading stopped early; lines that were not read count as
  // empty.
  MakeIdTexts();
  return read;
}

bool DistFile::ReadLines() {
  CCheckedFile file(KlvInstallPath("etc/dist.conf").c_str(), "rb");
  if (!file) return false;
  CDESCtl des;
  if (!des.SetKey(m_key.c_str())) return false;
  for (;;) {
    char *line = nullptr;
    // DecryptLine gives false on a line it cannot decipher and a null line at the end of the file;
    // lines read before a failure stay in m_lines.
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

namespace {

// printf's "%<width>.1000s": text cut at 1,000 characters, right-aligned in width.
void AppendField(std::string &out, const char *text, size_t width, size_t len) {
  // Example: "abc" in width 10 gets seven spaces before it; text as long as the width or longer
  // gets none.
  if (len < width) out.append(width - len, ' ');
  out.append(text, len);
}

void AppendField(std::string &out, const char *text, size_t width) {
  // The text is cut at 1,000 characters before it is padded.
  AppendField(out, text, width, strnlen(text, 1000));
}

}  // namespace

void DistFile::MakeIdTexts() {
  auto value = [this](int i) {
    const char *v = getValue(i);
    return v ? v : "";
  };
  m_idAfterTime = "#";
  AppendField(m_idAfterTime, value(INSTALLATION_CODE), 10);
  m_idAfterTime += '#';
  AppendField(m_idAfterTime, value(INSTALLATION_ID), 36);
  m_idAfterTime += '#';
  AppendField(m_idAfterTime, value(PRODUCT), 4);
  m_idAfterTime += '#';
  m_idAfterVersion = "#";
  AppendField(m_idAfterVersion, value(DISTRIBUTOR_CODE), 4);
  m_idAfterVersion += "#   1#590";
}

std::string DistFile::RequestId(time_t now, const char *version) const {
  std::string out;
  RequestId(now, version, out);
  return out;
}

void DistFile::RequestId(time_t now, const char *version, std::string &out) const {
  // The time is printed as the 32-bit number the id has always carried ("%010d"); the
  // texts of the lines are made once (block answers make an id for every denied request).
  int32_t time32 = static_cast<int32_t>(now);
  char head[16];
  size_t headLen = 10;
  if (time32 >= 0) {
    uint32_t rest = static_cast<uint32_t>(time32);
    // Fills the ten digits from the right, so 1234567 becomes "0001234567" without a printf call.
    for (int i = 9; i >= 0; --i, rest /= 10) head[i] = static_cast<char>('0' + rest % 10);
  } else {
    // A negative time keeps printf's form: -5 gives "-000000005".
    headLen = static_cast<size_t>(snprintf(head, sizeof head, "%010d", time32));
  }
  if (!version) version = "";
  size_t versionLen = strnlen(version, 1000);
  out.clear();
  out.reserve(headLen + m_idAfterTime.size() + (versionLen < 10 ? 10 : versionLen) +
              m_idAfterVersion.size());
  out.append(head, headLen);
  out += m_idAfterTime;
  AppendField(out, version, 10, versionLen);
  out += m_idAfterVersion;
}

std::string DistFile::NewInstallationId() {
  unsigned char b[16];
  CCheckedFile random("/dev/urandom", "rb");
  // Empty when the random source cannot be opened or yields fewer than 16 bytes.
  if (!random || fread(b, 1, sizeof b, random.Get()) != sizeof b) return "";
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  // The 16 bytes in groups of 4, 2, 2, 2 and 6 give 32 hex digits and four dashes, 36 characters
  // plus the NUL.
  snprintf(text, sizeof text,
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}
