// The two constants every reader and writer of crp packages shares: the marker line
// that ends a package's index and each of its members, and the package key.
#pragma once

namespace klv::foundation::crp {

// The 17 characters "%%%crp1.0endmagic"; a line is the marker only when it is
// exactly these characters (a member line may not begin with them).
constexpr char kMarker[] = "%%%crp1.0endmagic";
constexpr int kMarkerLength = 17;

// The installation's package key (KlvKeys().package) as the encoder wants it.
const unsigned char *PackageKey();

}  // namespace klv::foundation::crp
