// The line format of cluster.conf and the values it can carry. Every line is a keyword,
// optionally followed by one blank and a value between double quotes, and ends with
// CR LF. The settings parser reads a quoted value only up to the next double quote,
// treats '#' anywhere as the start of a comment and reads at most 1,024 characters of a
// line, so a value holding '"', '#', CR, LF or NUL, or a very long one, would come back
// as something else (or break the next load, which stops cluster management): such
// values are refused before anything changes.
#pragma once

#include <stdio.h>

#include <string>

namespace klv {
namespace cluster {

// Longest name, address, account or other value cluster.conf takes; a password is
// written as twice as many hexadecimal digits, which still leaves its line well under
// the parser's limit.
constexpr size_t kMaxConfValue = 400;

// True when value can be written to cluster.conf and read back unchanged.
bool IsStorableConfValue(const std::string &value);

// Writes keyword, and when value is given a blank and the value between double quotes,
// then CR LF. False when the write failed.
bool PutConfLine(FILE *file, const char *keyword, const char *value);

}  // namespace cluster
}  // namespace klv
