/*
 * Writes crp packages and reads them back, all through FileEncoder streams under the key Key()
 * picks. pack() checks every name before it touches the output, writes the header (time, names,
 * marker, count), then copies each member's non-empty lines, each followed by the marker and that
 * member's line count, and only replaces the file at Commit. check() and unpack() both start with
 * readHeader(), which refills m_names and m_time, and then walk the members in the order the
 * header names them. composePath() is the one helper that allocates, and the caller frees its
 * result.
 */
#include "foundation/crp/Packer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "foundation/crp/FileEncoder.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"
#include "foundation/system/Clock.h"

namespace crp = klv::foundation::crp;

namespace {

// strtoll stops at the first non-digit, and text with no leading number yields 0.
long long ParseDecimal(const std::string &text) {
  return strtoll(text.c_str(), nullptr, 10);
}

// The cast makes bytes 0x80 and above compare as large values, so they pass; only bytes below 0x20
// and DEL count as control characters.
bool HasControl(const char *s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F) return true;
  return false;
}

// Compares at most the first 17 characters of line with the whole marker, so a line shorter than
// the marker is never a match.
bool StartsWithMarker(const std::string &line) {
  return line.compare(0, crp::kMarkerLength, crp::kMarker) == 0;
}

}  // namespace

// With a null key m_hasKey stays false, and Key() then falls back to the installation's package
// key at every call.
Packer::Packer(const char *key) {
  if (key) {
    m_key = key;
    m_hasKey = true;
  }
}

Packer::~Packer() {
  Clear();
}

void Packer::Clear() {
  m_names.clear();
}

const unsigned char *Packer::Key() const {
  const std::string &k = m_hasKey ? m_key : KlvKeys().package;
  return reinterpret_cast<const unsigned char *>(k.c_str());
}

const char *Packer::GetName(int i) const {
  if (i < 0 || i >= GetCount()) return nullptr;
  return m_names[i].c_str();
}

bool Packer::IsMarker(const std::string &line) {
  return line == crp::kMarker;
}

// m_time is set before the names are checked, so it changes even when the header fails. The name
// list ends at the marker, and also at an empty line or a failed read. The line after that must
// hold the number of names read: two names need the count line "2".
bool Packer::readHeader(FileEncoder &reader) {
  std::string line;
  if (reader.nextLine(line) != 1 || line.empty()) return false;
  m_time = ParseDecimal(line);
  Clear();
  for (;;) {
    if (reader.nextLine(line) != 1 || line.empty() || IsMarker(line)) break;
    m_names.push_back(line);
  }
  if (reader.nextLine(line) != 1) return false;
  return ParseDecimal(line) == static_cast<long long>(m_names.size());
}

// For each member, the count GetNumberOfLines returns for the marker must be non-negative and must
// equal the decimal on the line read after it. A sticky reader error fails the whole check.
bool Packer::check(const char *path) {
  if (!path) return false;
  CCheckedFile file(fopen(path, "rb"));
  if (!file) return false;
  FileEncoder reader(Key(), file.Get(), true, true);
  if (!readHeader(reader)) return false;
  std::string line;
  for (size_t i = 0; i < m_names.size(); ++i) {
    int count = reader.GetNumberOfLines(crp::kMarker, crp::kMarkerLength);
    if (count < 0) return false;
    if (reader.nextLine(line) != 1) return false;
    if (ParseDecimal(line) != count) return false;
  }
  return reader.error() == 0;
}

// Names are checked before the output is opened, so a refused name leaves the file at path
// untouched.
bool Packer::pack(const char *path, const char *directory, int n, char **names) {
  if (!path || n < 0 || (n > 0 && !names)) return false;
  for (int i = 0; i < n; ++i) {
    if (!names[i] || !*names[i] || HasControl(names[i]) || StartsWithMarker(names[i])) {
      syslog(LOG_ERR, "Packer::pack: bad member name");
      return false;
    }
  }
  CAtomicFile out(path);
  if (!out.Stream()) {
    printf("cant open output file\n");
    return false;
  }
  FileEncoder writer(Key(), out.Stream(), false, true);
  Clear();
  // The time line is the first line of the header, and readHeader() requires it to be non-empty.
  m_time = static_cast<int64_t>(KlvNow());
  char num[32];
  snprintf(num, sizeof(num), "%lld", static_cast<long long>(m_time));
  writer.putLine(num, strlen(num));
  for (int i = 0; i < n; ++i) {
    m_names.push_back(names[i]);
    writer.putLine(names[i], strlen(names[i]));
  }
  writer.putLine(crp::kMarker, crp::kMarkerLength);
  snprintf(num, sizeof(num), "%d", n);
  writer.putLine(num, strlen(num));

  std::string line;
  // Each member is opened with a reader FileEncoder, so the member file may be plain or already
  // encoded.
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<const char, void (*)(const char *)> memberPath(
        composePath(directory, names[i]), [](const char *p) { free(const_cast<char *>(p)); });
    CCheckedFile member(memberPath ? fopen(memberPath.get(), "rb") : nullptr);
    if (!member) {
      syslog(LOG_ERR, "Packer::pack: %s: %s", memberPath ? memberPath.get() : names[i],
             strerror(errno));
      return false;
    }
    FileEncoder reader(Key(), member.Get(), true, true);
    long long written = 0;
    int rc;
    while ((rc = reader.nextLine(line)) == 1) {
      // Empty lines are neither written nor counted, so unpack's count, which includes empty
      // lines, still matches.
      if (line.empty()) continue;
      size_t len = strlen(line.c_str());  // up to the first NUL byte
      // The check runs on the line as written, cut at the first NUL, so this refusal matches what
      // a reader would later see.
      if (StartsWithMarker(line)) {
        syslog(LOG_ERR, "Packer::pack: %s: a line begins with the marker", memberPath.get());
        return false;
      }
      if (writer.putLine(line.c_str(), len) != 0) return false;
      ++written;
    }
    if (rc < 0) {
      syslog(LOG_ERR, "Packer::pack: %s: unreadable (%d)", memberPath.get(), rc);
      return false;
    }
    // The marker and count close the member, and check() and unpack() compare against this count.
    writer.putLine(crp::kMarker, crp::kMarkerLength);
    snprintf(num, sizeof(num), "%lld", written);
    writer.putLine(num, strlen(num));
  }
  // Any return before Commit leaves the old file at path in place.
  if (writer.flush() != 0) return false;
  return out.Commit();
}

bool Packer::unpack(const char *path, const char *directory) {
  if (!path) return false;
  CCheckedFile file(fopen(path, "rb"));
  if (!file) return false;
  FileEncoder reader(Key(), file.Get(), true, true);
  if (!readHeader(reader)) return false;
  // The directory is cut to 1024 characters, and each name is cut to 1024 below.
  std::string dir = directory ? directory : ".";
  if (dir.size() > 1024) dir.resize(1024);
  std::string line;
  for (const std::string &name : m_names) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      syslog(LOG_ERR, "Packer::unpack: refused member name");
      return false;
    }
    std::string out = dir + "/" + name.substr(0, 1024);
    // Unlinking first and then creating with O_EXCL|O_NOFOLLOW means an existing file or link is
    // replaced, never written through. If a path reappears in between, open fails.
    if (unlink(out.c_str()) != 0 && errno != ENOENT) return false;
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      syslog(LOG_ERR, "Packer::unpack: %s: %s", out.c_str(), strerror(errno));
      return false;
    }
    // If fdopen fails, the FILE does not own fd, so it is closed by hand.
    CCheckedFile member(fdopen(fd, "wb"));
    if (!member) {
      close(fd);
      return false;
    }
    FileEncoder writer(Key(), member.Get(), false, true);
    long long count = 0;
    bool ended = false;
    int rc;
    while ((rc = reader.nextLine(line)) == 1) {
      if (IsMarker(line)) {
        ended = true;
        break;
      }
      // Every line up to the marker counts, empty ones included, even though empty lines are not
      // written.
      ++count;
      if (line.empty()) continue;
      if (writer.putLine(line.data(), line.size()) != 0) return false;
    }
    // A member that runs out before its marker fails. Members written before it stay on disk.
    if (!ended) return false;
    if (writer.flush() != 0) return false;
    // The encoder is flushed first, then the stdio buffer, so Close sees every byte.
    if (fflush(member.Get()) != 0 || ferror(member.Get())) return false;
    if (!member.Close()) return false;
    if (reader.nextLine(line) != 1 || ParseDecimal(line) != count) return false;
  }
  return reader.error() == 0;
}

// For example ("data", "a") gives "data/a", ("data/", "a") gives "data/a", and (nullptr, "a")
// gives "./a". If malloc fails it returns null, and pack() then reports the member as unopenable.
const char *Packer::composePath(const char *directory, const char *name) {
  std::string path;
  if (!directory || !*directory) {
    path = "./";
  } else {
    path = directory;
    char last = path.back();
    if (last != '/' && last != '\\') path += '/';
  }
  if (name) path += name;
  char *result = static_cast<char *>(malloc(path.size() + 1));
  if (result) memcpy(result, path.c_str(), path.size() + 1);
  return result;
}
