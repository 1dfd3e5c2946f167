/*
 * Reads and writes a package's head and sections as lines of an Encoder. ReadHead and WriteHead
 * handle the header, the name index, the marker and the count. CopySection moves or skips one
 * section through its count line. PutSectionLine filters and counts the caller's lines.
 */
#include "foundation/crp/CRPSections.h"

#include <stdio.h>
#include <string.h>

#include "foundation/crp/Encoder.h"

namespace klv::foundation::crp {

bool IsMarker(const std::string &line) {
  return line == kMarker;
}

bool ReadHead(Encoder &in, std::string &header, std::vector<std::string> &names) {
  names.clear();
  // The count line after the marker is read but not checked against the number of names.
  if (in.nextLine(header) != 1) return false;
  std::string line;
  for (;;) {
    if (in.nextLine(line) != 1) return false;
    if (IsMarker(line)) break;
    names.push_back(line);
  }
  return in.nextLine(line) == 1;
}

int WriteHead(Encoder &out, const std::string &header, const std::vector<std::string> &names) {
  out.putLine(header.data(), header.size());
  for (const std::string &name : names) out.putLine(name.data(), name.size());
  out.putLine(kMarker, sizeof(kMarker) - 1);
  char count[16];
  snprintf(count, sizeof(count), "%d", static_cast<int>(names.size()));
  out.putLine(count, strlen(count));
  return out.flush();
}

bool CopySection(Encoder &in, Encoder *out) {
  std::string line;
  int copied = 0;
  bool marker = false;
  for (;;) {
    if (in.nextLine(line) != 1) return false;
    if (out) {
      if (out->putLine(line.data(), line.size()) != 0) return false;
      // The marker only sets a flag, so the loop ends one read later, after the count line is
      // copied; e.g. lines a, b, marker, 2 are four reads and four writes.
      if (++copied % kCopyFlushLines == 0 && out->flush() != 0) return false;
    }
    if (marker) break;  // that was the count line
    marker = IsMarker(line);
  }
  return !out || out->flush() == 0;
}

bool IsWritableLine(const char *text, int length) {
  if (!text || length < 0) return false;
  if (memchr(text, '\n', length)) return false;
  const int markerLen = sizeof(kMarker) - 1;
  return !(length >= markerLen && memcmp(text, kMarker, markerLen) == 0);
}

int PutSectionLine(Encoder &out, int &lines, const char *text, int length) {
  if (length == 0) return 0;
  if (!IsWritableLine(text, length)) return -1;
  if ((lines + 1) % kPutFlushLines == 0) {
    int r = out.flush();
    if (r != 0) return r;
  }
  int r = out.putLine(text, static_cast<unsigned long>(length));
  if (r == 0) lines++;
  return r;
}

}  // namespace klv::foundation::crp
