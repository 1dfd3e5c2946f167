// ISkypeNetwork gives the Skype probes what only the daemon knows: the host's own
// address (from the filter configuration) and the proxy of the update settings, through
// which probes tunnel. The engine cannot see those layers, so the daemon registers one
// implementation at start-up with SetSkypeNetwork. While none is registered (null, the
// default) the host's address is unknown, so nothing is probed, and there is no proxy.
//
// The registered object is not owned and must outlive every probe. Probes run on many
// protocol workers at once and call it without holding the detector's lock, so it guards
// itself.
#pragma once

namespace klv::filter {

class ISkypeNetwork {
 public:
  virtual ~ISkypeNetwork() = default;
  // The host's own IPv4 address in dotted form into out (16 bytes); false when unknown.
  virtual bool GetLocalIP(char *out) = 0;
  // The update settings' proxy; host, user and password are buffers of 128 bytes.
  virtual void GetProxy(bool &useProxy, char *host, int &port, bool &useAuth, char *user,
                        char *password) = 0;
};

// Registers the daemon's implementation; null restores the neutral one.
void SetSkypeNetwork(ISkypeNetwork *network);
// The registered implementation, or the neutral one.
ISkypeNetwork &SkypeNetwork();

}  // namespace klv::filter
