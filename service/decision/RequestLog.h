// The request-log line: one line per logged decision, in the format the reporting
// product reads, handed to g_RequestLog. request_format of config.conf chooses the
// fields; with crypt_state the client address, user and groups are written encoded.
// Control bytes in the URL, user and group texts are written as %XX so that no field can
// start a line of its own. Stateless.
#pragma once

#include <stddef.h>

class CRequest;

// Logs the request, which already holds its categories, cause record, groups and file
// type. rule: the deciding rule's name, "-", "RepeatedBlocking" or a name holding
// "Skype_". bytes is written for allowed requests, 0 for denied ones. After Exit has
// closed the request log it does not return (AwaitExit): the decision that asked is
// never answered, as its line is in no log.
void LogRequest(CRequest *request, const char *rule, bool allowed, int bytes);

namespace klv::service {

// The same line into out (at most 2,047 characters and a NUL; 2,048 bytes); returns its
// length (0 for none).
size_t FormatRequestLogLine(CRequest *request, const char *rule, bool allowed, int bytes,
                            char *out);

}  // namespace klv::service
