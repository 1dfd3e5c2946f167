/*
 * Connects Encoder to a caller's FILE through fread and fwrite; an end or error on the file ends
 * the encoder's input.
 */
#include "foundation/crp/FileEncoder.h"

FileEncoder::FileEncoder(const unsigned char *key, FILE *file, bool reader, bool blocks)
    : Encoder(key, reader, blocks), m_file(file) {
  // A reader loads its first block here; with a null file it starts at the end.
  if (!m_reader) return;
  if (!m_file) {
    m_eoi = true;
    return;
  }
  read();
}

FileEncoder::~FileEncoder() {}

unsigned int FileEncoder::readBuffer(unsigned char *buffer, unsigned int n) {
  if (!m_file) {
    m_eoi = true;
    return 0;
  }
  size_t got = fread(buffer, 1, n, m_file);
  if (feof(m_file) || ferror(m_file)) m_eoi = true;
  return static_cast<unsigned int>(got);
}

unsigned int FileEncoder::writeBuffer(const unsigned char *bytes, unsigned int n) {
  if (!m_file) return 0;
  return static_cast<unsigned int>(fwrite(bytes, 1, n, m_file));
}
