// Mounts of a test's own: a thread of the test moves into a mount namespace of its own
// (what `unshare -m` makes, its mounts made private so that nothing it mounts reaches the
// machine), where it may mount a small file system over a folder of its installation.
// The processes that thread starts (a daemon) see the same mounts; the rest of the test
// process and the machine keep theirs. Making one needs root (CAP_SYS_ADMIN), which CI
// has.
#pragma once

#include <functional>
#include <string>

namespace klvtest {

// Runs fn on a thread of its own in a new mount namespace whose mounts are private, and
// waits for it. Empty when fn ran; otherwise why the machine refused (fn did not run),
// for KLV_NEED.
std::string RunWithPrivateMounts(const std::function<void()> &fn);

// A folder that can be made full: a small tmpfs mounted over it (in the calling thread's
// mount namespace) holding a copy of what the folder held, with room for that and a
// little more. Fill takes every free byte, so that no file of the folder can be written or
// grow; with inodesToo every free inode as well, so that no file can be made anew, not even
// an empty one (a rewrite to nothing needs no room, but a new file); Free gives them back.
// Unmounted at the end of the scope (the folder then shows what it held before). Not thread-safe;
// used from the thread that made it.
class CFullableFolder {
 public:
  explicit CFullableFolder(const std::string &folder);
  ~CFullableFolder();
  CFullableFolder(const CFullableFolder &) = delete;
  CFullableFolder &operator=(const CFullableFolder &) = delete;

  // Empty when the tmpfs is mounted with the folder's files; otherwise why not.
  const std::string &Error() const { return m_error; }
  // True once a write of one more byte to the folder (with inodesToo, the making of one
  // more file) fails for want of space.
  bool Fill(bool inodesToo = false);
  bool Free();

 private:
  std::string m_folder;
  std::string m_filler;
  int m_inodeFillers = 0;  // the empty files that took the last inodes
  std::string m_error;
  bool m_mounted = false;
};

}  // namespace klvtest
