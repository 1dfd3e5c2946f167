/*
 * Reads kelvane_server's argv into global settings and cinfo. The first argument is the
 * installation folder. The rest are flags or option-value pairs matched against fixed word tables.
 * Small helpers check ports, numbers, addresses and protocol words, and each helper either changes
 * its target setting or leaves it as it was. The first refusal stops parsing, so settings read
 * before it remain changed.
 */
#include "daemon/CommandLine.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/system/ProgramSettings.h"
#include "process/settings/ProcessSettings.h"

int g_iRpcInstance = 0;

namespace klv::daemon {

namespace {

// A leading decimal integer (sign allowed), clamped to the int range; false when the
// text does not start with one.
bool LeadingNumber(const char *text, int &out) {
  // The first character after an optional sign must be a digit, so " 12" and "-x" are refused even
  // though strtoll would accept leading spaces.
  const char *p = text;
  if (*p == '-' || *p == '+') p++;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  // Digits are read until the first non-digit and trailing text is ignored, so "80abc" gives 80.
  // Values beyond int are clamped, so "99999999999" becomes INT_MAX.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

bool ReadPort(const char *text, int &port) {
  int v;
  // The range check applies only to text that starts with a number. "70000", "0", "-5" and a
  // clamped INT_MAX are all refused.
  if (!LeadingNumber(text, v)) return true;  // unchanged
  if (v < 1 || v > 65535) return false;
  port = v;
  return true;
}

void ReadNumber(const char *text, int &value) {
  int v;
  // The value is not range-checked here. Callers that need a bound check the setting afterwards,
  // so a non-numeric value still gets checked against the setting's current value.
  if (LeadingNumber(text, v)) value = v;
}

// Parses a dotted IPv4 address of at most 31 characters into host byte order.
bool ReadAddress(const char *text, uint32_t &out) {
  if (strlen(text) > 31) return false;
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

}  // namespace

// The result is the 1-based position in the table, which leaves 0 free to mean "unknown". For
// example, "KLV" gives 3 and "BM_PROTO" gives 6, the value start-up tests before it loads the BM
// categories.
int ProtocolNumber(const char *word) {
  static const char *const kWords[] = {"ICAP095",   "ICAP10",   "KLV",       "CF",
                                       "PIX_PROTO", "BM_PROTO", "UFP_PROTO", "CSP_PROTO"};
  for (int i = 0; i < 8; i++)
    if (strcmp(word, kWords[i]) == 0) return i + 1;
  return 0;
}

void PrintUsage(FILE *out) {
  fprintf(out,
          "KELVANE Server %s.%s%c\nusage: kelvane_server <dir> [-p <icap_portnum>] [-a port_admon] "
          "[-wt <webserverthreads_num>][-rpc] [-icap_clients <number_of_proxies_conected_by_ICAP>]"
          "[-icap_services <number_of_ICAP_services_running_in_KELVANE>][-proto "
          "KLV|ICAP10|BM_PROTO|PIX_PROTO|UFP_PROTO|CSP_PROTO][-download_content TRUE|FALSE]"
          "[-send_ip_user TRUE|FALSE][-remove_domain TRUE|FALSE][-log_server_port <portnum>]"
          "[-log_server_clients <numclients>]",
          "5.27", "15", 'L');
  fprintf(out, "[-bind_ip_local <local ip>][-rpc_instance <instance number>]\n\n");
}

CommandLineStatus ParseCommandLine(int argc, char **argv) {
  // "-v" and "-h" are recognised only as the first argument. Later in the line they are unknown
  // words and give kUsage.
  if (argc < 2 || strcmp(argv[1], "-v") == 0 || strcmp(argv[1], "-h") == 0)
    return CommandLineStatus::kUsageQuiet;
  // Any copy from an earlier parse is freed first, so a repeated call does not leak it.
  free(g_szInstallDir);
  g_szInstallDir = strdup(argv[1]);
  // The address is reset on every parse, so it is 0 unless this command line gives -bind_ip_local.
  g_ulBindIpLocal = 0;
  for (int i = 2; i < argc; i++) {
    const char *opt = argv[i];
    if (strcmp(opt, "-icap_only") == 0) {
      cinfo.icap_only = 1;
      continue;
    }
    if (strcmp(opt, "-rpc") == 0) {
      cinfo.rpc = 1;
      continue;
    }
    static const char *const kWithValue[] = {"-p",
                                             "-a",
                                             "-wt",
                                             "-bind_ip_local",
                                             "-test",
                                             "-rpc_instance",
                                             "-icap_clients",
                                             "-icap_services",
                                             "-proto",
                                             "-download_content",
                                             "-send_ip_user",
                                             "-remove_domain",
                                             "-log_server_port",
                                             "-log_server_clients"};
    bool known = false;
    for (const char *w : kWithValue) known = known || strcmp(opt, w) == 0;
    // An unknown word is refused, and so is a known option that stands last without its value, as
    // in "dir -p".
    if (!known || i + 1 >= argc) return CommandLineStatus::kUsage;
    const char *value = argv[++i];
    if (strcmp(opt, "-p") == 0) {
      if (!ReadPort(value, cinfo.port)) return CommandLineStatus::kUsage;
    } else if (strcmp(opt, "-a") == 0) {
      if (!ReadPort(value, g_WebPort)) return CommandLineStatus::kUsage;
    } else if (strcmp(opt, "-log_server_port") == 0) {
      if (!ReadPort(value, g_iLogServerPort)) return CommandLineStatus::kUsage;
    } else if (strcmp(opt, "-wt") == 0) {
      ReadNumber(value, g_nWebServerThreads);
      // The count is checked after reading, so a non-numeric value is accepted only when the
      // current count is already at least 1.
      if (g_nWebServerThreads < 1) return CommandLineStatus::kUsage;
    } else if (strcmp(opt, "-bind_ip_local") == 0) {
      if (!ReadAddress(value, g_ulBindIpLocal)) return CommandLineStatus::kUsage;
    } else if (strcmp(opt, "-test") == 0) {
      // Accepted and without effect.
    } else if (strcmp(opt, "-rpc_instance") == 0) {
      ReadNumber(value, g_iRpcInstance);
      if (g_iRpcInstance < 0) return CommandLineStatus::kUsage;
    } else if (strcmp(opt, "-icap_clients") == 0) {
      ReadNumber(value, cinfo.icap_clients);
    } else if (strcmp(opt, "-icap_services") == 0) {
      ReadNumber(value, cinfo.icap_services);
    } else if (strcmp(opt, "-proto") == 0) {
      int p = ProtocolNumber(value);
      if (p == 0) return CommandLineStatus::kUsage;
      cinfo.protocol = p;
    } else if (strcmp(opt, "-download_content") == 0) {
      // The three boolean options compare differently. This one is true unless the value is
      // exactly "FALSE", -send_ip_user is true only for exactly "TRUE", and -remove_domain is true
      // unless the value is exactly lower-case "false", so "FALSE" leaves it true.
      g_bDownloadContent = strcmp(value, "FALSE") != 0;
    } else if (strcmp(opt, "-send_ip_user") == 0) {
      g_bSendIpUser = strcmp(value, "TRUE") == 0;
    } else if (strcmp(opt, "-remove_domain") == 0) {
      g_bRemoveDomain = strcmp(value, "false") != 0;
    } else if (strcmp(opt, "-log_server_clients") == 0) {
      ReadNumber(value, g_iLogServerClients);
    }
  }
  return CommandLineStatus::kOk;
}

}  // namespace klv::daemon
