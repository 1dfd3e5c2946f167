// AppendNumber writes an integer's digits at the end of a string, as printf's %d, %u or %x
// would (lower-case hexadecimal), without printf: answers write their lengths and offsets
// for every request.
#pragma once

#include <charconv>
#include <string>

namespace klv {

template <typename T>
inline void AppendNumber(std::string &out, T value, int base = 10) {
  char digits[72];  // any 64-bit value in any base, with its sign
  out.append(digits, std::to_chars(digits, digits + sizeof(digits), value, base).ptr);
}

}  // namespace klv
