// IMessageCatalogue gives the engine the texts of the administration server's language
// catalogue: the rule preview shows category names in the administrator's language. The
// engine cannot see the administration server, so the daemon registers its catalogue once
// at start-up with SetMessageCatalogue. While none is registered (null, the default) every
// key is shown as it is.
//
// The registered object is not owned and must outlive every preview. It is called while
// the rule set's lock is held (the rule set's lock comes first), from any administration
// worker, so it guards itself and never calls back into the rule set.
#pragma once

namespace klv::filter {

class IMessageCatalogue {
 public:
  virtual ~IMessageCatalogue() = default;
  // The text of key in the language lang; the key itself, or null, when there is none.
  // The text stays valid until the catalogue is loaded again.
  virtual const char *Mensaje(const char *lang, const char *key) = 0;
};

// Registers the daemon's catalogue; null restores the neutral one.
void SetMessageCatalogue(IMessageCatalogue *catalogue);
// The registered catalogue, or the neutral one, which gives every key back unchanged.
IMessageCatalogue &MessageCatalogue();

}  // namespace klv::filter
