// etc/dcserver.conf: the domain-controller agents, three lines each, in list order:
//
//   server "dc1.example.test"
//   port 7001
//   name "DC000000001"
//
// Written crash-safely with mode 0600. No lock of their own: the list locks itself.
#pragma once

class CListDCServer;

// Empties the list, then adds every complete block (AddDC, which starts the block's
// checker while checkers are on). True at the end of the file or at a token other
// than "server"; false when the file cannot be opened or a block lacks its port or
// name (the blocks before it stay).
bool LoadDC(const char *path, CListDCServer &list);
// Rewrites the file from the list. False, with the old file kept, when it cannot be
// written or a value would not read back (a double quote, '#', CR or LF).
bool StoreDC(const char *path, CListDCServer &list);
