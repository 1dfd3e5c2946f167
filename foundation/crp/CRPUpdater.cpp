/*
 * Rewrites a package in one pass. Open reads the old head, writes the new index and copies the
 * kept sections into a temporary CAtomicFile through m_writer, skipping replaced ones. OpenFile,
 * PutLine and CloseFile then append one new section each, counting m_pending down. Close flushes
 * and commits, keeping the old file as a backup. Abandon is the shared reset after any failure and
 * in the destructor.
 */
#include "foundation/crp/CRPUpdater.h"

#include <string.h>

#include <vector>

#include "foundation/crp/CRPSections.h"
#include "foundation/crp/FileEncoder.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/CheckedFile.h"

namespace crp = klv::foundation::crp;

CRPUpdater::CRPUpdater() = default;

CRPUpdater::~CRPUpdater() {
  Abandon();
}

void CRPUpdater::Abandon() {
  m_writer.reset();
  m_tmp.reset();  // removes the temporary file
  m_pending = 0;
  m_lines = 0;
  m_inSection = false;
}

bool CRPUpdater::InList(const char *name, CPtrList &names) {
  if (!name) return false;
  for (stPtrListNode *pos = names.GetHeadPosition(); pos;) {
    const char *n = static_cast<const char *>(names.GetNext(pos));
    if (n && strcmp(n, name) == 0) return true;
  }
  return false;
}

bool CRPUpdater::Open(const char *path, CPtrList &names) {
  Abandon();
  if (!path) return false;
  CCheckedFile in(path, "rb");
  if (!in) return false;

  m_path = path;
  m_tmp.reset(new CAtomicFile(path, 0644, ".tmp"));
  if (!m_tmp->Stream()) {
    Abandon();
    return false;
  }
  // The reader lives only in Open, because every old byte is consumed before Open returns.
  FileEncoder reader(crp::PackageKey(), in.Get(), true, true);
  m_writer.reset(new FileEncoder(crp::PackageKey(), m_tmp->Stream(), false, true));

  std::string header;
  std::vector<std::string> old;
  if (!crp::ReadHead(reader, header, old)) {
    Abandon();
    return false;
  }
  std::vector<std::string> index;
  for (const std::string &name : old)
    if (!InList(name.c_str(), names)) index.push_back(name);
  int added = 0;
  for (stPtrListNode *pos = names.GetHeadPosition(); pos;) {
    const char *n = static_cast<const char *>(names.GetNext(pos));
    // A null name still gets an empty index entry, so the index count and m_pending stay equal.
    index.push_back(n ? n : "");
    added++;
  }
  bool ok = crp::WriteHead(*m_writer, header, index) == 0;
  for (size_t i = 0; ok && i < old.size(); i++) {
    bool replaced = InList(old[i].c_str(), names);
    ok = crp::CopySection(reader, replaced ? nullptr : m_writer.get());
  }
  std::string rest;
  // After the last old section the input must be at its end; a further line or any reader or
  // writer error abandons the rewrite.
  if (ok && (reader.nextLine(rest) != 0 || reader.error() || m_writer->error())) ok = false;
  if (!ok) {
    Abandon();
    return false;
  }
  m_pending = added;
  return true;
}

bool CRPUpdater::OpenFile() {
  if (!m_writer || m_pending <= 0) return false;
  m_lines = 0;
  m_inSection = true;
  return true;
}

int CRPUpdater::PutLine(const char *text, int length) {
  if (!m_writer) return 0;
  if (!m_inSection) return -1;
  return crp::PutSectionLine(*m_writer, m_lines, text, length);
}

bool CRPUpdater::CloseFile() {
  if (!m_writer || m_pending <= 0) return false;
  m_writer->putLine(crp::kMarker, strlen(crp::kMarker));
  char count[16];
  snprintf(count, sizeof(count), "%d", m_lines);
  m_writer->putLine(count, strlen(count));
  int r = m_writer->flush();
  // m_pending drops even when the flush failed; Close then sees the writer's sticky error and
  // abandons.
  m_pending--;
  m_lines = 0;
  m_inSection = false;
  return r == 0;
}

bool CRPUpdater::Close() {
  if (!m_writer) return false;
  if (m_writer->error() || m_pending > 0) {
    Abandon();
    return false;
  }
  bool ok = m_writer->flush() == 0;
  m_writer.reset();
  if (ok) {
    // The backup name is set before Commit installs the new file.
    m_tmp->KeepPrevious((m_path + ".bak").c_str());
    ok = m_tmp->Commit();
  }
  m_tmp.reset();
  m_pending = 0;
  return ok;
}
