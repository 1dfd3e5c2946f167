// The pages of the reporting product (a separate program with a web interface of its
// own): "LaunchReporter" probes the product at the address of etc/reporter.conf and
// serves template "reporter", whose page script either opens the product or shows that
// it does not answer; "StoreReporter" stores a new address and port.
//
// Each request loads etc/reporter.conf into an object of its own; nothing is kept. The
// probe waits up to three 5-second time-outs when nothing answers. An address the file
// cannot carry (control characters, '"', '#', more than 255 characters) or a port that
// is no number is refused with MANAGER_ERROR before anything is stored.
#pragma once

void CGILaunchReporter(char *query, int socket);
// True when the request is to be replayed on the cluster members.
bool CGIStoreReporter(char *query, int socket);
