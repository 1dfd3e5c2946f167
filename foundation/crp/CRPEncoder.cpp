#include "foundation/crp/CRPEncoder.h"

#include <string.h>

#include <vector>

#include "foundation/crp/CRPSections.h"
#include "foundation/crp/FileEncoder.h"
#include "foundation/files/AtomicFile.h"

namespace crp = klv::foundation::crp;

CRPEncoder::CRPEncoder() = default;

CRPEncoder::~CRPEncoder() {
  Destroy();
}

void CRPEncoder::FreeEncoders() {
  m_reader.reset();
  m_writer.reset();
  m_lines = 0;
  m_inSection = false;
}

void CRPEncoder::Destroy() {
  FreeEncoders();
  m_tmp.reset();
  m_in.Close();
}

bool CRPEncoder::OpenTemp() {
  // The old object removes its temporary file when destroyed: drop it before the new
  // one creates the file again under the same name.
  m_tmp.reset();
  m_tmp.reset(new CAtomicFile(m_path.c_str(), 0644, ".tmp"));
  if (m_tmp->Stream()) return true;
  m_tmp.reset();
  return false;
}

bool CRPEncoder::Create(const char *path) {
  Destroy();
  if (!path) return false;
  m_path = path;
  m_in = CCheckedFile(path, "rb");
  if (!m_in) return false;
  if (!OpenTemp()) {
    Destroy();
    return false;
  }
  return true;
}

bool CRPEncoder::OpenFile(const char *name) {
  if (!m_in || !name) return false;
  if (m_reader || m_writer || !m_tmp) {
    // A section was started before: start the copy again from scratch.
    FreeEncoders();
    if (!OpenTemp()) return false;
  }
  if (fseek(m_in.Get(), 0, SEEK_SET) != 0) return false;
  clearerr(m_in.Get());
  m_reader.reset(new FileEncoder(crp::PackageKey(), m_in.Get(), true, true));
  m_writer.reset(new FileEncoder(crp::PackageKey(), m_tmp->Stream(), false, true));

  std::string header;
  std::vector<std::string> index;
  bool ok = crp::ReadHead(*m_reader, header, index) && !index.empty();
  size_t at = index.size();
  for (size_t i = 0; ok && i < index.size(); i++)
    if (index[i] == name) {
      at = i;
      break;
    }
  if (ok) {
    std::vector<std::string> written = index;
    if (at == index.size()) written.push_back(name);
    ok = crp::WriteHead(*m_writer, header, written) == 0;
  }
  // Copy the sections before the named one and drop the old named one; for a new
  // section, copy them all.
  for (size_t i = 0; ok && i < index.size() && i <= at; i++)
    ok = crp::CopySection(*m_reader, i == at ? nullptr : m_writer.get());
  if (!ok || m_writer->error()) {
    FreeEncoders();
    // The temporary file may hold a partial copy: begin a fresh one for a retry.
    OpenTemp();
    return false;
  }
  m_lines = 0;
  m_inSection = true;
  return true;
}

int CRPEncoder::PutLine(const char *text, int length) {
  if (!m_writer) return 0;
  if (!m_inSection) return -1;
  return crp::PutSectionLine(*m_writer, m_lines, text, length);
}

bool CRPEncoder::CloseFile() {
  if (!m_writer || !m_reader || !m_inSection) return false;
  m_writer->putLine(crp::kMarker, crp::kMarkerLength);
  char count[16];
  snprintf(count, sizeof(count), "%d", m_lines);
  m_writer->putLine(count, strlen(count));
  bool ok = m_writer->flush() == 0;
  // Copy the remaining sections line by line.
  std::string line;
  int copied = 0;
  int r = 0;
  while (ok && (r = m_reader->nextLine(line)) == 1) {
    if (m_writer->putLine(line.data(), line.size()) != 0) ok = false;
    if (ok && ++copied % crp::kCopyFlushLines == 0 && m_writer->flush() != 0) ok = false;
  }
  if (r < 0 || m_reader->error()) ok = false;
  if (ok && m_writer->flush() != 0) ok = false;
  FreeEncoders();
  if (ok) {
    m_tmp->KeepPrevious((m_path + ".bak").c_str());
    ok = m_tmp->Commit();
  }
  if (!ok) {
    OpenTemp();
    return false;
  }
  std::string path = m_path;
  return Create(path.c_str());
}
