#include "filter/categories/Mask.h"

#include <string.h>

void CMask::ClearAll() {
  memset(m_bytes, 0, sizeof(m_bytes));
}

void CMask::SetAll() {
  memset(m_bytes, 0xFF, sizeof(m_bytes));
}

void CMask::Set(int n) {
  if (n < 0 || n > 127) return;
  m_bytes[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}

void CMask::Clear(int n) {
  if (n < 0 || n > 127) return;
  m_bytes[n / 8] &= static_cast<uint8_t>(~(1u << (n % 8)));
}

bool CMask::IsSet(int n) const {
  if (n < 0 || n > 127) return false;
  return (m_bytes[n / 8] & (1u << (n % 8))) != 0;
}

CMask CMask::operator|=(CMask other) {
  for (int i = 0; i < 16; i++) m_bytes[i] |= other.m_bytes[i];
  return *this;
}

CMask CMask::operator&=(CMask other) {
  for (int i = 0; i < 16; i++) m_bytes[i] &= other.m_bytes[i];
  return *this;
}

CMask::operator bool() const {
  for (int i = 0; i < 16; i++)
    if (m_bytes[i]) return true;
  return false;
}

int CMask::First() const {
  for (int i = 0; i < 16; i++) {
    if (!m_bytes[i]) continue;
    for (int b = 0; b < 8; b++)
      if (m_bytes[i] & (1u << b)) return i * 8 + b;
  }
  return -1;
}

CMask operator&(CMask a, CMask b) {
  CMask r;
  for (int i = 0; i < 16; i++) r.m_bytes[i] = a.m_bytes[i] & b.m_bytes[i];
  return r;
}

CMask operator|(CMask a, CMask b) {
  CMask r;
  for (int i = 0; i < 16; i++) r.m_bytes[i] = a.m_bytes[i] | b.m_bytes[i];
  return r;
}

CMask operator!(CMask a) {
  CMask r;
  for (int i = 0; i < 16; i++) r.m_bytes[i] = static_cast<uint8_t>(~a.m_bytes[i]);
  return r;
}

CMask operator~(CMask a) {
  return !a;
}
