// The checker threads of the domain-controller agents. While checkers are on
// (CListDCServer::InitCheckers), each agent of g_DCServers has one: it asks its agent
// for the logons since the last marker every 20 seconds and hands each (user, client
// address) to the login sessions (g_Authen.AddUserIP). A checker whose agent was
// deleted, modified or turned off no longer finds itself in the list and ends; turning
// checkers off wakes them, so they end without finishing their sleep.
//
// The wake-up lock is taken after the list's lock (ListDCServer.h), never before.
#pragma once

// The thread function; its argument is not used.
void *CheckerThread(void *);

namespace klv::auth {

// Starts one checker thread; its id goes into id. False when it cannot be started.
bool StartChecker(unsigned long *id);

// Seconds between two polls of one agent (20); tests shorten it.
int CheckerInterval();
void SetCheckerInterval(int seconds);
// Wakes every sleeping checker, so one that is no longer in the list ends at once.
void WakeCheckers();
// Number of checker threads running (tests wait for 0 before they end).
int RunningCheckers();
// Polls made by all checkers since the process started (tests wait for a few).
long CheckerPolls();

}  // namespace klv::auth
