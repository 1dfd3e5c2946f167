/*
 * Builds the starting set of access profiles and the first administrator account on a profile
 * manager, and makes random passwords from the system's random source. MakeDefaultProfiles checks
 * the name and password first. It then clears the manager, adds the five profiles, denies pages to
 * each profile (DenyAllBut walks the page table and spares an allow-list), and finally creates,
 * sets and activates the one Administrator account. GeneratePassword reads one random byte per try
 * and drops the bytes that would make some characters likelier than others.
 */
#include "admin/accounts/DefaultProfiles.h"

#include <stdio.h>
#include <string.h>

#include <set>

#include "admin/server/PageTable.h"
#include "foundation/files/CheckedFile.h"

using namespace klv::web;

namespace klv::admin {

namespace {

const char *const kProfilePages[] = {"EditProfileUser",   "EditProfileAdmin",   "EditProfile",
                                     "DeleteProfileUser", "DeleteProfileAdmin", "NewProfileUser",
                                     "NewProfileAdmin",   "SetProfileUser",     "AddProfileUser"};
const char *const kUrlPages[] = {"menusup",           "Menu",
                                 "ClasificacionURLs", "GuardarClasificacionURL",
                                 "EditarURLsYes",     "AgregarURLYes",
                                 "QuitarURLYes",      "EditarURLsNot",
                                 "AgregarURLNot",     "QuitarURLNot",
                                 "EditarURLsUsuario", "AgregarURLUsuario",
                                 "QuitarURLUsuario",  "QuitarAllURLsUsuario"};

void DenyAllBut(CProfileManager &manager, const char *profile, const std::set<std::string> &keep) {
  // Walks every entry of the page table and denies each page as "/cgi-bin/<name>" unless its name
  // is in keep, so an empty keep denies the whole table.
  for (int i = 0; i < PageEntryCount(); ++i) {
    const char *name = PageEntryAt(i).name;
    if (!keep.count(name))
      manager.AddProfileNoAction(profile, (std::string("/cgi-bin/") + name).c_str());
  }
}

}  // namespace

bool MakeDefaultProfiles(CProfileManager &manager, const char *user, const char *password) {
  // Checked before Clear so that refused input leaves the manager's profiles as they were; the
  // name must be non-empty, while an empty password passes when it is storable.
  if (!IsStorableAccountText(user) || !*user || !IsStorableAccountText(password)) return false;
  manager.Clear();
  for (const char *p : {"Administrator", "Local_Administrator", "Urls_Operator", "Reports_operator",
                        "Information_operator"})
    manager.AddProfile(p);
  // Local_Administrator loses only the profile pages and nodegrid; Administrator gets no denied
  // page at all.
  for (const char *page : kProfilePages)
    manager.AddProfileNoAction("Local_Administrator", (std::string("/cgi-bin/") + page).c_str());
  manager.AddProfileNoAction("Local_Administrator", "/cgi-bin/nodegrid");
  DenyAllBut(manager, "Urls_Operator",
             std::set<std::string>(std::begin(kUrlPages), std::end(kUrlPages)));
  DenyAllBut(manager, "Reports_operator", {});
  DenyAllBut(manager, "Information_operator", {});
  // The three steps run in order and stop at the first failure, so a false from here comes after
  // the profiles were already replaced.
  return manager.AddProfileUser("Administrator", user) &&
         manager.SetProfileUser("Administrator", user, user, password) &&
         manager.SetProfileUserStatus("Administrator", user, true);
}

std::string GeneratePassword(size_t length) {
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // sizeof counts the terminating zero, hence the minus one.
  const size_t n = sizeof kAlphabet - 1;
  CCheckedFile random("/dev/urandom", "rb");
  // A source that cannot be opened gives the empty string, as does a short read below; a length of
  // 0 also returns the empty string once the source is open.
  if (!random) return "";
  std::string out;
  while (out.size() < length) {
    unsigned char b;
    if (fread(&b, 1, 1, random.Get()) != 1) return "";
    // Bytes above the largest multiple of the alphabet size would favour its start.
    if (b >= 256 - 256 % n) continue;
    // With the 57 characters here, 256 % 57 is 28, so bytes 228 to 255 are skipped and each
    // character is reached by exactly four of the byte values 0 to 227.
    out += kAlphabet[b % n];
  }
  return out;
}

}  // namespace klv::admin
