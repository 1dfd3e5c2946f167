// IConfigurationReload is how the reload page (CGIResetConf) has the daemon re-read its
// whole configuration: the reload belongs to the daemon's start-up, which the
// administration pages cannot see, so the daemon registers one implementation at
// start-up with SetConfigurationReload. While none is registered (null, the default, as
// in tests) nothing is reloaded and the page reports the failure.
//
// The registered object is not owned and lives until the process ends. Pages of several
// workers may call it at once.
#pragma once

namespace klv::admin {

class IConfigurationReload {
 public:
  virtual ~IConfigurationReload() = default;
  // Re-reads every setting and database in place; false at the first failed step.
  virtual bool ReloadAll() = 0;
};

// Registers the daemon's reload; null restores the one that reloads nothing.
void SetConfigurationReload(IConfigurationReload *reload);
// The registered reload, or the one that reloads nothing.
IConfigurationReload &ConfigurationReload();

}  // namespace klv::admin
