// The request-log line: one line per logged decision, in the format the reporting
// product reads, handed to g_RequestLog. request_format of config.conf chooses the
// fields; with crypt_state the client address, user and groups are written encoded.
// Control bytes in the URL, user and group texts are written as %XX so that no field can
// start a line of its own. Nothing is shared between lines but the log they go to.
#pragma once

#include <stddef.h>
#include <stdint.h>

class CRequest;

// Logs the request, which already holds its categories, cause record, groups and file
// type. rule: the deciding rule's name, "-", "RepeatedBlocking" or a name holding
// "Skype_". bytes is written for allowed requests, 0 for denied ones. After Exit has
// closed the request log it does not return (AwaitExit): the decision that asked is
// never answered, as its line is in no log.
void LogRequest(CRequest *request, const char *rule, bool allowed, int bytes);

namespace klv::service {

// One request's line, made in two steps: Begin writes the fields that the verdict does
// not change (address, user, groups, date and URL), Finish or Log the verdict's own
// (bytes, verdict, rule, categories and file type). A decision begins its line before it
// waits on the URL database's memory, so that the work of the first step overlaps those
// reads instead of following them. The line is the one LogRequest writes.
class CRequestLogLine {
 public:
  static constexpr size_t kLineMax = 2047;

  // The request must outlive the line and keep its address, user, groups and date from
  // Begin on.
  explicit CRequestLogLine(CRequest *request);
  CRequestLogLine(const CRequestLogLine &) = delete;
  CRequestLogLine &operator=(const CRequestLogLine &) = delete;

  // Writes the fields before the verdict's, with request_format and crypt_state as they
  // are now; nothing after the first call.
  void Begin();
  // Begins when that is still to do and ends the line with the verdict's fields (rule as
  // for LogRequest); returns its length (0 without a request). Once per line.
  size_t Finish(const char *rule, bool allowed, int bytes);
  // Finish, then the line to the request log, as LogRequest does.
  void Log(const char *rule, bool allowed, int bytes);
  // The line that Finish made (NUL-terminated; empty before Begin).
  const char *Text() const { return m_out; }

 private:
  CRequest *m_request;
  bool m_begun = false;
  uint32_t m_shown = 0;  // bit i: position i of request_format is '1'
  size_t m_n = 0;
  bool m_cut = false;
  char m_out[kLineMax + 1];
};

// The same line into out (at most 2,047 characters and a NUL; 2,048 bytes); returns its
// length (0 for none).
size_t FormatRequestLogLine(CRequest *request, const char *rule, bool allowed, int bytes,
                            char *out);

}  // namespace klv::service
