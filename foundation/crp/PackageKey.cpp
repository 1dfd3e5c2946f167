/*
 * Hands the encoder the installation's package key as unsigned bytes, and checks at compile time
 * that the marker string matches kMarkerLength.
 */
#include "foundation/crp/PackageKey.h"

#include "foundation/crypto/InstallKeys.h"

namespace klv::foundation::crp {

static_assert(sizeof(kMarker) == kMarkerLength + 1, "the marker is 17 characters");

const unsigned char *PackageKey() {
  return reinterpret_cast<const unsigned char *>(KlvKeys().package.c_str());
}

}  // namespace klv::foundation::crp
