// Test fixtures for crp packages and category files. Packages are built with the
// project's own Packer from small member texts, in a temporary folder; the plain-text
// form writes the same decoded layout unencoded (readers accept both). CatReadPackage
// parses a package independently of the section classes, for assertions.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CatMember {
  std::string name;
  std::string text;  // lines separated by "\n"
};

// Encoded package at path, made by Packer::pack from the members (their texts are
// written as plain files in dir/members-of-<basename>). Also checked with Packer::check.
bool CatMakePackage(const std::string &path, const std::vector<CatMember> &members);
// The same package written as plain text: "1000", names, marker, n, then per member its
// non-empty lines, marker and count.
bool CatMakePlainPackage(const std::string &path, const std::vector<CatMember> &members);

struct CatPackageDump {
  std::string header;
  std::vector<std::string> index;
  std::string indexCount;
  // Per section in file order: its lines and its count line.
  std::vector<std::vector<std::string>> sections;
  std::vector<std::string> counts;
};
// Reads a whole package (encoded or plain). False when it does not parse.
bool CatReadPackage(const std::string &path, CatPackageDump &dump);
// Number of crp1.0 blocks in a file (occurrences of the 7-byte magic).
int CatCountBlocks(const std::string &path);

// A categoryex.edu member: two categories in two languages (esp, eng).
extern const char kCatSampleCategoryEx[];
// An empty files/categoryuserex.edu.
extern const char kCatEmptyUserEx[];
