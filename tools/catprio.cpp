// catprio: writes an installation's etc/catpriority.txt from its URL package, so that the
// priority file always matches the categories (and texts) that the package carries.
// The categories are loaded exactly as the daemon loads them (member "categoryex.edu" of
// the package plus the user categories of categoryuserex.edu) and written in set order
// with StoreCatPriority; the order of categoryex.edu is therefore the priority order.
//
//   catprio PACKAGE USERFILE OUT
//
// Exit status 0 when the file was written, 1 when the categories did not load or the
// file could not be written, 2 for a wrong command line.
#include <stdio.h>

#include "filter/categories/CategoryFiles.h"
#include "filter/categories/CategorySet.h"
#include "foundation/system/SysLog.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: catprio PACKAGE USERFILE OUT\n");
    return 2;
  }
  KlvOpenLog("catprio");
  CCategorySet set;
  if (!LoadCategorySetExFromCRP(argv[1], "categoryex.edu", argv[2], set)) {
    fprintf(stderr, "catprio: the categories of %s and %s did not load\n", argv[1], argv[2]);
    return 1;
  }
  if (!StoreCatPriority(argv[3], set)) {
    fprintf(stderr, "catprio: %s could not be written\n", argv[3]);
    return 1;
  }
  return 0;
}
