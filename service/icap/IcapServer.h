// Registration of the protocol server: installs the ICAP 1.0 and 0.95 front ends in
// the protocol table, loads the ICAP answer templates of etc/options.conf and sizes the
// worker pool by its "Max-Connections: " line (n x icap_services x icap_clients + 10).
#pragma once

// Returns only when the templates are loaded; a missing or malformed options.conf is
// logged and ends the daemon with klv::process::ProcessExit().End(-1).
void iserver_reg_api();

// Registers the two ICAP front ends (done by iserver_reg_api; tests call it alone).
void IcapRegisterFrontEnds();

// The worker count the Max-Connections rule gives for a template value n: n > 0 gives
// n x services x clients + 10 (kept when that overflows), else current.
int IcapWorkerCount(int n, int services, int clients, int current);
