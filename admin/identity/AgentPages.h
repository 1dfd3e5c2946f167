// The domain-controller agent pages (g_DCServers, etc/dcserver.conf): list, order,
// delete, the agent form, a new agent and its save. Saving checks the identifier and the
// host before anything changes (a control character, '"' or '#' would not read back
// from dcserver.conf). A change of the list empties the group cache; deleting or saving
// an agent also drops every login and has every agent asked again for all its logons.
// The action pages return whether their request is to be relayed. No state of their
// own; the list, the login sessions and the group cache lock themselves.
#pragma once

// Display page (template "DCservers") with message.
void DCServers(char *query, int socket, const char *message);
bool SortDCServer(char *query, int socket);
bool DelDCServer(char *query, int socket);
// The agent form (template "DCserver") of the agent DCServer names, with outcome nError.
void ModifyDCServer(char *query, int socket, int nError);
// The form of a new agent; the agent is added to the list in memory only.
void NewDCServer(char *query, int socket);
bool SaveDCServer(char *query, int socket);
