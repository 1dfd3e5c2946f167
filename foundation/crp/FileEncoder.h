// FileEncoder is the keyed encoder (Encoder.h) on an open FILE. The caller opens and
// closes the file ("rb"/"wb"); the encoder never does. A reader reads its first block
// or plain piece in the constructor. Writes go through fwrite: a writer's owner checks
// fflush/fclose (or commits its CAtomicFile) after the last flush().
// One thread; no lock.
#pragma once

#include <stdio.h>

#include "foundation/crp/Encoder.h"

class FileEncoder : public Encoder {
 public:
  FileEncoder(const unsigned char *key, FILE *file, bool reader, bool blocks);
  FileEncoder(const char *key, FILE *file, bool reader, bool blocks)
      : FileEncoder(reinterpret_cast<const unsigned char *>(key), file, reader, blocks) {}
  ~FileEncoder() override;

 protected:
  unsigned int readBuffer(unsigned char *buffer, unsigned int n) override;
  unsigned int writeBuffer(const unsigned char *bytes, unsigned int n) override;

 private:
  FILE *m_file;
};
