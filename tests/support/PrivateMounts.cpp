#include "tests/support/PrivateMounts.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/support/JoiningThread.h"

namespace klvtest {

namespace fs = std::filesystem;

std::string RunWithPrivateMounts(const std::function<void()> &fn) {
  std::string why;
  CJoiningThread([&] {
    // A thread's own: the other threads of the process keep their mounts.
    if (unshare(CLONE_NEWNS) != 0) {
      why = std::string(
                "a mount namespace of its own (unshare(CLONE_NEWNS), as `unshare -m` makes; "
                "it needs root): ") +
            strerror(errno);
      return;
    }
    // Shared mounts would carry what the test mounts back to the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("private mounts in a new mount namespace: ") + strerror(errno);
      return;
    }
    fn();
  }).Join();
  return why;
}

CFullableFolder::CFullableFolder(const std::string &folder)
    : m_folder(folder), m_filler(folder + "/.filler") {
  // Its files are read into memory before the tmpfs hides them.
  std::vector<std::pair<fs::path, std::string>> files;
  std::vector<fs::path> folders;
  uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::path relative = fs::relative(it->path(), folder);
    if (it->is_directory()) {
      folders.push_back(relative);
    } else if (it->is_regular_file()) {
      std::string content;
      FILE *in = fopen(it->path().c_str(), "rb");
      if (!in) continue;
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, in)) > 0) content.append(buf, n);
      fclose(in);
      bytes += content.size() + 4096;
      files.emplace_back(relative, std::move(content));
    }
  }
  if (ec) {
    m_error = folder + ": " + ec.message();
    return;
  }
  // Room for the files, each in its own pages, and for a few rewrites of them.
  // Inodes likewise, so that Fill can take the last of them too: an empty file takes no
  // room, but a rewrite still needs an inode for its new file.
  std::string options = "size=" + std::to_string(bytes + 256 * 1024) +
                        ",nr_inodes=" + std::to_string(files.size() + folders.size() + 64) +
                        ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    m_error = "a tmpfs on " + folder + ": " + strerror(errno);
    return;
  }
  m_mounted = true;
  for (const fs::path &f : folders) fs::create_directories(fs::path(folder) / f);
  for (const auto &f : files) {
    FILE *out = fopen((fs::path(folder) / f.first).c_str(), "wb");
    if (!out || fwrite(f.second.data(), 1, f.second.size(), out) != f.second.size()) {
      m_error = "copying " + f.first.string() + " into the tmpfs";
      if (out) fclose(out);
      return;
    }
    if (fclose(out) != 0) m_error = "copying " + f.first.string() + " into the tmpfs";
  }
}

CFullableFolder::~CFullableFolder() {
  if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
}

bool CFullableFolder::Fill(bool inodesToo) {
  int fd = open(m_filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char kZeros[65536] = {};
  // The tmpfs is a few hundred KiB: bounded by its size, each write taking what is left.
  bool full = false;
  for (int i = 0; i < 4096 && !full; ++i) {
    ssize_t n = write(fd, kZeros, sizeof kZeros);
    if (n < 0) full = errno == ENOSPC;
    if (n < 0 && !full) break;
  }
  close(fd);
  if (!full || !inodesToo) return full;
  // Then every free inode: the tmpfs was made with a few dozen to spare.
  bool noInodes = false;
  for (int i = 0; i < 4096 && !noInodes; ++i) {
    std::string name = m_filler + "." + std::to_string(m_inodeFillers);
    int empty = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (empty < 0) {
      noInodes = errno == ENOSPC;
      break;
    }
    close(empty);
    ++m_inodeFillers;
  }
  return noInodes;
}

bool CFullableFolder::Free() {
  bool freed = unlink(m_filler.c_str()) == 0;
  for (; m_inodeFillers > 0; --m_inodeFillers)
    freed = unlink((m_filler + "." + std::to_string(m_inodeFillers - 1)).c_str()) == 0 && freed;
  return freed;
}

}  // namespace klvtest
