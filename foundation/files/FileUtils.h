// Files, directories and child processes. Every function works through the system's
// calls directly: no path ever goes through a command interpreter or a glob pattern,
// so a path may hold any character a file name can hold (blanks, quotes, '*', '[').
// The functions keep no state; ClearOldLogFiles and RotateFile log their failures at
// error priority, the others report only through their result.
#pragma once

#include <stddef.h>
#include <time.h>

class CPtrList;

// Removes the request logs "request????????.log" of directory whose path sorts at or
// before the one dated now - (days + 1) days (local date). A negative days counts as 0.
void ClearOldLogFiles(time_t now, int days, const char *directory);
// Moves directory/name to directory/name.N, N the first number with no file of that
// name (of any kind, readable or not). False when the move fails.
bool RotateFile(const char *directory, const char *name);
// The file's size in bytes; false when it cannot be examined or is larger than
// 2,147,483,647 bytes (the size would not fit the result).
bool GetFileSize(const char *path, int &size);
// Removes directory/name with everything below it (symbolic links are removed, not
// followed). The third argument has no effect.
bool EmptyDirectory(const char *directory, const char *name, bool = false);
// Removes an empty directory.
bool DeleteDirectory(const char *path);
// Creates one directory whose parent exists; false when it exists already.
bool CreateDirectory(const char *path);
bool RemoveFile(const char *path);
// Writes the n bytes to fd, going round on a short write or an interrupted one. False on
// an error or a write that took nothing; how much went out is then unknown.
bool WriteAll(int fd, const char *bytes, size_t n);
// Moves a file, replacing a file of the new name; across file systems it is copied
// (crash-safe) and the original removed.
bool RenameFile(const char *from, const char *to);
// Appends "path/entry" (malloc; the caller frees each with free) for every entry of
// path that can be opened as a directory. False when path cannot be opened.
bool GetSubDirectories(const char *path, CPtrList &list);
// Runs program with the argument list program, argument (argument may be null) and
// waits for it to end. A program that cannot be started ends the child with status 127.
void LanzarProceso(const char *program, const char *argument);
