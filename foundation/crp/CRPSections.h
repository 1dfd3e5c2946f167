// Line-level helpers shared by CRPDecoder, CRPUpdater and CRPEncoder (the classes that
// read and rewrite the sections of a crp package in place). A package is one keyed
// line stream:
//   header line (creation time), index (one section name per line), marker, count,
//   then per section: its lines, the marker, the number of its lines.
// The marker and the key are those of PackageKey.h.
#pragma once

#include <string>
#include <vector>

#include "foundation/crp/PackageKey.h"

class Encoder;

namespace klv::foundation::crp {

// Sections are flushed before every 4,000th written line and after every 4,001 copied
// lines, so blocks stay small whatever the package size.
const int kPutFlushLines = 4000;
const int kCopyFlushLines = 4001;

bool IsMarker(const std::string &line);

// Reads the header line and the index up to and including the marker and the count
// line after it. False when the stream ends (or fails) before the marker or the count.
bool ReadHead(Encoder &in, std::string &header, std::vector<std::string> &names);
// Writes header, names, marker and the count of names, then flushes. Returns the
// writer's status (0 when written).
int WriteHead(Encoder &out, const std::string &header, const std::vector<std::string> &names);
// Copies one section (its lines, the marker and the count line) from in to out,
// flushing after every kCopyFlushLines lines and at the end. With out null the section
// is skipped. False when the input ends or fails before the count line, or the writer
// fails.
bool CopySection(Encoder &in, Encoder *out);
// Whether a text may be written as a section line: it must not begin with the marker
// (it would end the section for the package checker) nor hold a line feed.
bool IsWritableLine(const char *text, int length);

// Writes one line of an open section: an empty line is skipped (0), a line that could end
// the section early is refused (-1), and the writer is flushed every kPutFlushLines lines.
// Counts the written line in lines. Returns 0 or the writer's negative code.
int PutSectionLine(Encoder &out, int &lines, const char *text, int length);

}  // namespace klv::foundation::crp
