// The byte-exact exchanges of the binary protocols (vectors.txt in this folder), as the
// C++ tests read them; probe.py reads the same file for its runs against the daemon.
// See the head of vectors.txt for its form. Header-only: both test programs of this
// folder include it.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace klvtest {

// One item of an expect line.
struct VectorItem {
  // kBytes is literal bytes, kText is the block text, and kLength is the text's length plus add,
  // written big-endian in width bytes.
  enum Kind { kBytes, kText, kLength } kind = kBytes;
  std::string bytes;
  int add = 0;    // kLength: N of {N+n:width}
  int width = 0;  // kLength: 2 or 4 bytes
};
using VectorPattern = std::vector<VectorItem>;

// The bytes to send, then one pattern for each answer frame expected before the next step is sent.
struct VectorStep {
  std::string send;
  std::vector<VectorPattern> expect;  // one per answer frame
};

// where defaults to "both"; the tests skip "daemon" or "unit" vectors as they need. A malformed
// vector sends malformedBytes, optionally half-closes, and either stays open or is closed with the
// log line log.
struct ProtocolVector {
  std::string name;
  std::string proto;
  std::string where = "both";
  std::vector<VectorStep> steps;
  bool malformed = false;
  std::string malformedBytes;
  bool halfClose = false;
  bool staysOpen = false;
  std::string log;
};

// Hex digits gather across spaces until a quote, a brace or the end, so "00 01 02" becomes one
// three-byte item. An odd digit count throws.
inline VectorPattern ParseVectorItems(const std::string &text) {
  VectorPattern items;
  std::string hex;
  auto flushHex = [&] {
    if (hex.empty()) return;
    if (hex.size() % 2) throw std::runtime_error("odd hex digits: " + hex);
    VectorItem it;
    for (size_t i = 0; i < hex.size(); i += 2)
      it.bytes += static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    items.push_back(it);
    hex.clear();
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      i++;
    } else if (c == '"') {
      flushHex();
      VectorItem it;
      for (i++; i < text.size() && text[i] != '"'; i++) {
        if (text[i] != '\\') {
          it.bytes += text[i];
          continue;
        }
        // Quoted text knows \r, \n and \0. Any other escaped character stands for itself.
        char e = text[++i];
        it.bytes += e == 'r' ? '\r' : e == 'n' ? '\n' : e == '0' ? '\0' : e;
      }
      i++;
      items.push_back(it);
    } else if (c == '{') {
      flushHex();
      size_t end = text.find('}', i);
      std::string body = text.substr(i + 1, end - i - 1);
      VectorItem it;
      if (body == "text") {
        it.kind = VectorItem::kText;
      } else {
        it.kind = VectorItem::kLength;
        size_t plus = body.find('+');
        // atoi reads the leading number, so "6+n:16" gives add 6. A body without '+' gives add 0.
        it.add = plus == std::string::npos ? 0 : atoi(body.c_str());
        // A body ending in 16 gives a 2-byte field; anything else gives 4 bytes.
        it.width = body.substr(body.size() - 2) == "16" ? 2 : 4;
      }
      items.push_back(it);
      i = end + 1;
    } else {
      hex += c;
      i++;
    }
  }
  flushHex();
  return items;
}

// The bytes of a pattern with its block text filled in.
inline std::string RenderVector(const VectorPattern &items, const std::string &text) {
  std::string out;
  for (const VectorItem &it : items) {
    if (it.kind == VectorItem::kBytes) {
      out += it.bytes;
    } else if (it.kind == VectorItem::kText) {
      out += text;
    } else {
      // For example, add 6, width 2 and a 10-byte text give 16, written as 00 10.
      uint32_t v = static_cast<uint32_t>(it.add + text.size());
      for (int b = it.width - 1; b >= 0; b--) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
  }
  return out;
}

// For frames with no block text: {text} renders nothing, and a length item holds only its add.
inline std::string PlainVectorBytes(const std::string &text) {
  return RenderVector(ParseVectorItems(text), "");
}

// Blank lines and lines whose first non-blank character is '#' are skipped. A '[' in the first
// column opens a new vector named up to ']'. Every other line is key = value for the last vector
// opened.
inline std::vector<ProtocolVector> LoadProtocolVectors(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<ProtocolVector> all;
  std::string line;
  while (std::getline(in, line)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[0] == '[') {
      all.emplace_back();
      all.back().name = line.substr(1, line.find(']') - 1);
      continue;
    }
    ProtocolVector &v = all.back();
    size_t eq = line.find('=');
    std::string key;
    // Spaces are removed from the key, and leading spaces from the value.
    for (char c : line.substr(0, eq))
      if (c != ' ') key += c;
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "send") {
      v.steps.push_back({PlainVectorBytes(value), {}});
    } else if (key == "send+") {
      // send+ extends the last step's bytes rather than starting a new step.
      v.steps.back().send += PlainVectorBytes(value);
    } else if (key == "expect") {
      v.steps.back().expect.push_back(ParseVectorItems(value));
    } else if (key == "malformed") {
      v.malformed = true;
      v.malformedBytes = PlainVectorBytes(value);
    } else if (key == "proto") {
      v.proto = value;
    } else if (key == "where") {
      v.where = value;
    } else if (key == "log") {
      v.log = value;
    } else if (key == "half-close") {
      v.halfClose = value == "yes";
    } else if (key == "stays-open") {
      v.staysOpen = value == "yes";
    } else if (key != "text-has") {
      throw std::runtime_error("unknown key " + key);
    }
  }
  return all;
}

inline std::string ProtocolVectorsPath() {
  const char *env = getenv("KLV_SOURCE_DIR");
  return std::string(env && *env ? env : KLV_SOURCE_DIR) + "/tests/service/protocols/vectors.txt";
}

// The protocol number of cinfo for a vector's protocol word.
inline int ProtocolNumber(const std::string &proto) {
  // KLV maps to 3 and so on up to CSP at 8, which is why the UFP and CSP tests use 7 and 8. An
  // unknown word gives 0, which the coverage test rejects.
  static const char *const kWords[] = {"KLV", "CF", "PIX", "BM", "UFP", "CSP"};
  for (int i = 0; i < 6; i++)
    if (proto == kWords[i]) return 3 + i;
  return 0;
}

}  // namespace klvtest
