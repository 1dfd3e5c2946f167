// The daemon's implementation of what the ICAP handlers ask (IIcapServices): the
// decision service's list, content and category checks with no veto categories, the
// configuration's default language and the user alias cache. Start-up registers it
// before the protocol server accepts. Stateless; every object it calls locks itself.
#pragma once

#include "service/icap/IcapServices.h"

class CDecisionServices : public IIcapServices {
 public:
  void CheckLists(DataInICAP *in, DataOutICAP *out, CBuf *category) override;
  void CheckContent(DataInICAP *in, DataOutICAP *out) override;
  void CategoryOf(DataInICAP *in, CBuf *category) override;
  std::string DefaultLanguage() override;
  bool AliasActive() override;
  void Alias(const char *user, char *out, int size) override;
};

// The one instance start-up registers.
CDecisionServices &DaemonDecisionServices();
