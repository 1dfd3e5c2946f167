// The pages of the reporting product (a separate program with a web interface of its
// own): "LaunchReporter" probes the product at the address of etc/reporter.conf and
// serves template "reporter", whose page script either opens the product or shows that
// it does not answer; "StoreReporter" stores a new address and port.
//
// Each request loads etc/reporter.conf into an object of its own; nothing is kept. The
// probe waits up to three 5-second time-outs when nothing answers. The address is
// stored decoded once from the query, as typed. An address the file cannot carry once
// decoded (control characters, '"', '#', more than 255 characters) is refused with
// NO_REPORTER_DIRECCION, a port that is no number with MANAGER_ERROR, before anything is
// stored.
#pragma once

void CGILaunchReporter(char *query, int socket);
// True when the request is to be replayed on the cluster members.
bool CGIStoreReporter(char *query, int socket);
