// The daemon's RPC mode: the program KELVANE_PROG plus the instance, version 2, served
// over UDP and TCP by the RPC library's loop on the main thread.
//
// RegisterRpcService creates the UDP and TCP sockets itself, bound to -bind_ip_local
// (any address when none is given) on ports of the system's choosing, hands them to the
// RPC library and registers both with the port mapper (rpcbind) under the address they
// are bound to, after removing an earlier registration of the same program and version. main calls
// it before any setting is read. UnregisterRpcService removes the registration again; the orderly
// stop calls it, so a stopped daemon leaves no stale entry behind.
//
// Exit may run on the signal thread while the main thread registers or serves calls: a
// lock held through the whole registration makes UnregisterRpcService wait until the last
// entry is made, so a stop signal during start-up leaves no entry behind either.
#pragma once

#include <stdint.h>

namespace klv::service {

// 0x20000300 plus the instance, as the unsigned 32-bit number the port mapper keeps.
// The command line refuses negative instances.
uint32_t RpcProgramNumber(int instance);

// Registers program for version 2 on UDP and TCP, bound to bindAddress (IPv4, host byte
// order; 0 = any). On failure writes the message of the failed step to standard error and
// the system log and returns false; the caller stops the daemon with status 1.
bool RegisterRpcService(uint32_t program, uint32_t bindAddress);
// Removes the port-mapper entry of the registered program, if any; safe to call twice.
void UnregisterRpcService();
// The RPC library's loop; returns only when the loop fails.
void RunRpcService();

}  // namespace klv::service
