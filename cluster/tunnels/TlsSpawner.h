// The tunnel starter tlsspawner: starts and stops the TLS tunnels through which the
// cluster manager reaches members whose httpflag is 0. Each tunnel is one client-mode
// stunnel process (3.x command line) that listens on 127.0.0.1 at a local port from
// 10247 upwards and forwards to the member's address and administration port over TLS;
// the local port becomes the member's tunnel port in cluster.conf.
//
// Command line: tlsspawner FLAG DIR/ [SERVER]; FLAG 0 restarts every tunnel, 1 stops
// every tunnel, 2 starts the named member's tunnel, 3 restarts it, 4 stops it. DIR is the
// folder of cluster.conf and of the tunnels' pid files ("stunnel.<ip>.<port>.pid").
// A tunnel is stopped through its pid file, and only when that process is a stunnel.
// A run takes its turn with the other runs that rewrite cluster.conf through the file's
// lock (ClusterConfLock.h) while it loads and while it stores, never across the tunnel
// starts: it stores only the tunnel ports it set, into the file as it is then.
// Single-threaded; the tunnels outlive the program.
#pragma once

#include <string>

#include "cluster/tunnels/TunnelSettings.h"

class CClusterManager;

// The next local port to try; 10247 at program start.
extern int gPuertoInicial;

// Starts a tunnel to ip:port on the first local port from gPuertoInicial on whose start
// stunnel wrote nothing to its error file "salida.txt" (in the current folder) and kept
// running for 5 seconds; a failed start's process is killed. Returns the port as a new
// decimal text (array new), "0" when no port could be had within the settings' bound.
char *FindFreePortAndRunStunnel(const char *dir, const char *ip, const char *port);
// Starts the tunnel of the named member, or of every member with httpflag 0 when name is
// null or empty, and records the ports. 0 after a failed start, else 1.
int LaunchStunnel(const char *dir, const char *name, CClusterManager *manager);
// Stops the named member's tunnel through its pid file and removes the file.
void KillStunnel(const char *dir, const char *name, CClusterManager *manager);
// Stops every tunnel that has a pid file in dir and removes the pid files.
void KillAllStunnel(const char *dir);

namespace klv {
namespace cluster {

// The settings the operations above use (defaults until the program loads its file).
CTunnelSettings &TunnelSettings();
// "<dir>stunnel.<ip>.<port>.pid".
std::string StunnelPidFile(const std::string &dir, const std::string &ip, const std::string &port);
// True when pid is a running process whose name starts with "stunnel".
bool IsStunnelProcess(long pid);
// The whole program; returns the exit status (1 after an action; 0 for a wrong argument
// count, an unreadable cluster.conf or a flag outside 0 to 4).
int RunTlsSpawner(int argc, char **argv);

}  // namespace cluster
}  // namespace klv
