// What the ICAP handlers ask of the rest of the daemon: the decision service, the
// default language of category names and the user alias cache. The daemon registers
// its implementation once at start-up, before the protocol server accepts; tests
// register fakes. While none is registered the handlers use neutral answers: every
// request passes with the category "-", names stay untranslated and aliases are off.
#pragma once

#include <string>

#include "service/decision/DataICAP.h"

class CBuf;

class IIcapServices {
 public:
  virtual ~IIcapServices() = default;
  // The list check of a REQMOD (no veto categories); leaves the most prior category's
  // name, or "-", in category.
  virtual void CheckLists(DataInICAP *in, DataOutICAP *out, CBuf *category) = 0;
  // The content check of a RESPMOD preview (no veto categories, no category text).
  virtual void CheckContent(DataInICAP *in, DataOutICAP *out) = 0;
  // The category of a request, for the reqmod_category service; nothing is blocked.
  virtual void CategoryOf(DataInICAP *in, CBuf *category) = 0;
  // The installation's default language code.
  virtual std::string DefaultLanguage() = 0;
  // Whether user names go through the alias cache, and the alias of a user (the user
  // itself when none is known), at most size - 1 characters.
  virtual bool AliasActive() = 0;
  virtual void Alias(const char *user, char *out, int size) = 0;
};

// Registers the services (null: the neutral answers). Not owned.
void SetIcapServices(IIcapServices *services);
IIcapServices *GetIcapServices();
