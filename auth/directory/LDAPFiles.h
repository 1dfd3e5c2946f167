// etc/ldap.conf: one block of keys per directory server, in list order. The admin DN
// and its password are stored as UriCode text under the installation's UriCode key
// (KlvKeys().uricode); the file is written crash-safely with mode 0600.
//
//   server "h"  port n  admin "x"  password "x"  base "b"  type n  user_query "q"
//   user_name "a"  user_membership_query "q"  group_query "q"  group_name "a"
//   group_membership_query "q"  [group_nested_membership_level n]  [user_filter "p"]
//   [order n]  name "ldap#########"
//
// No lock of their own: the list locks itself.
#pragma once

class CListLDAP;

// Empties the list (also when the file cannot be opened), then reads every block into
// it. False for a file that cannot be opened or a broken block; the servers of the
// complete blocks before it stay.
bool LoadLDAP(const char *path, CListLDAP &list);
// Rewrites the file from the list. False, with the old file kept, when it cannot be
// written or when a value would not read back (a double quote, '#', CR or LF).
bool StoreLDAP(const char *path, CListLDAP &list);
