#include "filter/analysis/ContentSniff.h"

#include <string.h>

namespace {

// Position of the first occurrence of pat (patLen bytes) at or after from, or -1.
// Every start is tried, so a failed partial match never hides an overlapping one.
int FindBytes(const unsigned char *bytes, int length, int from, const unsigned char *pat,
              int patLen) {
  for (int i = from; i >= 0 && i + patLen <= length; ++i) {
    if (memcmp(bytes + i, pat, patLen) == 0) return i;
  }
  return -1;
}

const int kBitrates[16] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0, 0};
const int kSampleRates[4] = {44100, 48000, 32000, 0};
const int kMp3Window = 3000;

// Frame length for a bitrate table index and the third header byte; 0 for none.
int FrameLength(int tableIndex, unsigned char h) {
  int b = kBitrates[tableIndex & 15];
  int s = kSampleRates[(h >> 2) & 3];
  return 144000 * b / (s + 4);
}

// The frame-distance rules shared by both passes. The caller decides per position
// whether a header stands there and which bitrate table index it carries.
struct FrameRun {
  bool haveFirst = false;
  int firstPos = 0;  // position of the first frame's first sync byte
  int base = 0;
  int expected = 0;
  int count = 0;

  // Returns 1 when three frames are counted, -1 to restart the scan at *restart, else 0.
  int Header(int pos, int frameLen, int *restart) {
    if (!haveFirst) {
      if (frameLen >= 150 && frameLen <= 1000) {
        haveFirst = true;
        firstPos = pos;
        base = pos + 2;
        expected = frameLen;
        count = 1;
      }
      return 0;
    }
    int d = pos - base;
    if (d > expected + 30) {
      haveFirst = false;
      count = 0;
      *restart = firstPos + 2;
      return -1;
    }
    if (d <= expected - 5) return 0;
    ++count;
    expected += d;
    return count >= 3 ? 1 : 0;
  }
};

}  // namespace

bool IsAVI(const unsigned char *bytes, int length) {
  if (!bytes || length <= 12) return false;
  return memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "AVI ", 4) == 0;
}

bool IsZip(const unsigned char *bytes, int length) {
  if (!bytes || length <= 4) return false;
  return bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
}

bool IsExe(const unsigned char *bytes, int length) {
  if (!bytes || length <= 24 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  if (bytes[24] != 0x40) return true;
  // The new-header offset is read byte by byte; a buffer too short to hold it has no
  // new header we could check.
  if (length <= 61) return false;
  int a = bytes[60] | (bytes[61] << 8);
  if (length > a + 23 && bytes[a] == 'P' && bytes[a + 1] == 'E' && bytes[a + 2] == 0 &&
      bytes[a + 3] == 0)
    return (bytes[a + 23] & 0x20) == 0;
  if (length > a + 13 && bytes[a] == 'N' && bytes[a + 1] == 'E') return (bytes[a + 13] & 0x80) == 0;
  return false;
}

bool IsMPEG(const unsigned char *bytes, int length) {
  static const unsigned char kSeq[4] = {0x00, 0x00, 0x01, 0xB3};
  static const unsigned char kGop[4] = {0x00, 0x00, 0x01, 0xB8};
  static const unsigned char kPic[4] = {0x00, 0x00, 0x01, 0x00};
  if (!bytes || length <= 0) return false;
  int seq = FindBytes(bytes, length, 0, kSeq, 4);
  if (seq < 0) return false;
  int gop = FindBytes(bytes, length, seq + 4, kGop, 4);
  if (gop < 0) return false;
  int b8 = gop + 3;
  if (length - (b8 + 1) < 9) return false;
  return memcmp(bytes + b8 + 5, kPic, 4) == 0;
}

char *GetZipExt(const unsigned char *bytes, int length) {
  if (!bytes || length <= 26) return nullptr;
  int n = bytes[26];
  if (n == 0 || length < 30 + n) return nullptr;
  const unsigned char *name = bytes + 30;
  int dot = -1;
  for (int i = 0; i < n; ++i) {
    if (name[i] == '.') dot = i;
  }
  if (dot < 0) return nullptr;
  int extLen = n - dot - 1;
  char *ext = new char[extLen + 1];
  memcpy(ext, name + dot + 1, extLen);
  ext[extLen] = '\0';
  return ext;
}

int es_mp3(unsigned char *bytes, int length) {
  if (!bytes || length < 1000) return 0;
  if (memcmp(bytes, "%PDF", 4) == 0) return 0;
  if ((memcmp(bytes, "II", 2) == 0 || memcmp(bytes, "MM", 2) == 0) && bytes[2] == 0x00 &&
      bytes[3] == '*')
    return 0;
  int window = length < kMp3Window ? length : kMp3Window;

  // First pass: MPEG-1 layer III headers FF FB.
  {
    FrameRun run;
    for (int i = 0; i + 2 < window; ++i) {
      if (bytes[i] != 0xFF || bytes[i + 1] != 0xFB) continue;
      unsigned char h = bytes[i + 2];
      int index = h >> 4;
      int frameLen = 0;
      if (!run.haveFirst) {
        if (index == 0) continue;
        frameLen = FrameLength(index - 1, h);
      }
      int restart = 0;
      int r = run.Header(i, frameLen, &restart);
      if (r == 1) return 1;
      if (r < 0) i = restart - 1;
    }
    if (run.haveFirst && run.count == 2) return 1;
  }

  // Second pass: any FF x header with bit 0 of x set; the first frame fixes x.
  {
    FrameRun run;
    unsigned char fixedX = 0;
    for (int i = 0; i + 2 < window; ++i) {
      unsigned char x = bytes[i + 1];
      if (bytes[i] != 0xFF || x == 0xFF || (x & 1) == 0) continue;
      if (run.haveFirst && x != fixedX) continue;
      unsigned char h = bytes[i + 2];
      int index = h >> 4;
      int frameLen = 0;
      if (!run.haveFirst) {
        if (index == 0) continue;
        frameLen = FrameLength((x & 0x08) ? ((index - 1) & 15) : ((index + 12) & 15), h);
        fixedX = x;
      }
      int restart = 0;
      int r = run.Header(i, frameLen, &restart);
      if (r == 1) return 1;
      if (r < 0) i = restart - 1;
    }
  }
  return 0;
}
