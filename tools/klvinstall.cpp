// klvinstall writes a complete installation folder for kelvane_server: it copies a
// sample tree (settings, URL-database package, lists, catalogues) and writes the files
// that depend on where and how the installation runs with the system's own writers:
// config.conf (its log folder inside the installation), authen.conf (the
// authentication server's port), updates.conf (update servers on an unreachable
// loopback port, so nothing leaves the machine), dist.conf (with the installation
// identifier, made on the first run and kept afterwards) and admin.cfg (enciphered
// lines; admin.cfg with mode 0600). A file the sample already holds is kept unless the
// writer owns it. The page that "/" opens, manager/index.htm, is the frameset in the
// installation's language. With --nodegrid it puts the built cluster manager where the
// administration server starts it, manager/nodegrid/nodegrid.
//
//   klvinstall <target> --from <sample> [--auth-port N] [--update-port N]
//              [--admin-password P] [--language L] [--nodegrid <program>]
//   klvinstall --help
//
// Exit status 0 on success and for --help or -h (the usage on standard output), 1 on a
// failure (one line on standard error), 2 on a usage error (a missing --from, an unknown
// option, an option without its value, a target that looks like an option): the reason
// and the usage go to standard error and nothing is written.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "foundation/crypto/DESCtl.h"
#include "foundation/crypto/InstallKeys.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/system/ProgramSettings.h"
#include "foundation/text/WebEscape.h"
#include "process/settings/Config.h"
#include "updates/settings/DistFile.h"
#include "updates/settings/Updates.h"
#include "web/catalogue/Idioma.h"
#include "web/pages/PageOutput.h"

namespace {

int Fail(const std::string &message) {
  fprintf(stderr, "klvinstall: %s\n", message.c_str());
  return 1;
}

const char kUsage[] =
    "usage: klvinstall <target> --from <sample> [--auth-port N] [--update-port N]\n"
    "                  [--admin-password P] [--language L] [--nodegrid <program>]\n"
    "       klvinstall --help\n"
    "Writes an installation folder for kelvane_server into <target> from a sample tree.\n"
    "  --from <sample>        the sample installation to copy (required)\n"
    "  --auth-port N          port of the authentication server (default 10238)\n"
    "  --update-port N        loopback port the update servers are looked for on (default 9)\n"
    "  --admin-password P     password of the account admin (default: made and printed)\n"
    "  --language L           default language, a three-letter code (default eng)\n"
    "  --nodegrid <program>   the built cluster manager to install\n";

// A command line that is not one: the reason and the usage on standard error.
int UsageError(const std::string &message) {
  fprintf(stderr, "klvinstall: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// A code that names a catalogue folder of manager/ and nothing else.
bool IsLanguageCode(const std::string &code) {
  return code.size() == 3 && code.find_first_of("/.\"") == std::string::npos;
}

bool IsHelp(const std::string &arg) {
  return arg == "--help" || arg == "-h";
}

bool MakeDirs(const std::string &path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part + "/";
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool WriteText(const std::string &path, const std::string &text, mode_t mode = 0644) {
  return WriteFileAtomically(path.c_str(), text.data(), text.size(), mode);
}

// Copies the sample's installation folders (not its sources) into target.
bool CopySample(const std::string &from, const std::string &target) {
  for (const char *dir : {"etc", "files", "manager", "logs"}) {
    std::string src = from + "/" + dir;
    if (!Exists(src)) continue;
    std::string cmd = "cp -R '" + src + "' '" + target + "/'";
    if (from.find('\'') != std::string::npos || target.find('\'') != std::string::npos)
      return false;
    if (system(cmd.c_str()) != 0) return false;
  }
  return true;
}

// Lines written as DES-enciphered records under key.
bool WriteEnciphered(const std::string &path, const std::string &key,
                     const std::vector<std::string> &lines, mode_t mode) {
  CDESCtl des;
  if (!des.SetKey(key.c_str())) return false;
  CAtomicFile file(path.c_str(), mode);
  if (!file.Stream()) return false;
  for (const std::string &line : lines)
    if (!des.EncryptLine(file.Stream(), line.c_str())) return false;
  return file.Commit();
}

// manager/index.htm: the frameset of the template marco.htm in language, as the
// administration server answers /cgi-bin/marco?LANG=<language>, so that "/" opens the
// interface in the installation's language. Without the template the page stays as it is.
bool WriteIndex(const std::string &target, const std::string &language) {
  std::string marco = target + "/manager/plantillas/marco.htm";
  FILE *file = fopen(marco.c_str(), "re");
  if (!file) return true;
  CIdioma catalogue;
  catalogue.Load(language.c_str());
  std::string page;
  while (char *raw = GetTranslatedLine(file, language.c_str(), catalogue, "$TR_")) {
    std::string line = raw;
    delete[] raw;
    klv::web::ReplaceAll(line, "$LANG$", klv::foundation::HtmlEscape(language));
    page += line;
  }
  fclose(file);
  return WriteText(target + "/manager/index.htm", page);
}

std::string RandomPassword() {
  std::random_device rd;
  static const char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  for (int i = 0; i < 16; i++) p += kChars[rd() % (sizeof(kChars) - 1)];
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && IsHelp(argv[1])) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return UsageError("no installation folder");
  std::string target = argv[1];
  // A folder named like an option is a mistyped command line, not a place to install.
  if (target.empty() || target[0] == '-')
    return UsageError("the installation folder comes first, not " + target);
  std::string from;
  int authPort = 10238;
  int updatePort = 9;
  std::string password;
  std::string language = "eng";
  std::string nodegrid;
  for (int i = 2; i < argc; i++) {
    std::string opt = argv[i];
    if (IsHelp(opt)) {
      fputs(kUsage, stdout);
      return 0;
    }
    std::string *text = opt == "--from"             ? &from
                        : opt == "--admin-password" ? &password
                        : opt == "--language"       ? &language
                        : opt == "--nodegrid"       ? &nodegrid
                                                    : nullptr;
    int *port = opt == "--auth-port" ? &authPort : opt == "--update-port" ? &updatePort : nullptr;
    if (!text && !port) return UsageError("unknown option " + opt);
    if (i + 1 >= argc) return UsageError("option " + opt + " needs a value");
    std::string value = argv[++i];
    if (text)
      *text = value;
    else
      *port = atoi(value.c_str());
  }
  if (from.empty()) return UsageError("--from <sample> is required");
  struct stat sample;
  if (stat(from.c_str(), &sample) != 0 || !S_ISDIR(sample.st_mode))
    return Fail("no sample folder " + from);
  if (authPort < 1 || authPort > 65535 || updatePort < 1 || updatePort > 65535)
    return Fail("ports lie in 1..65535");
  if (!IsLanguageCode(language)) return Fail("a language is a three-letter code");
  if (password.find_first_of("\"\r\n") != std::string::npos)
    return Fail("the password may not hold quotes or line breaks");
  char *real = realpath(target.c_str(), nullptr);
  if (!real && (!MakeDirs(target) || !(real = realpath(target.c_str(), nullptr))))
    return Fail("cannot create " + target);
  target = real;
  free(real);
  if (!CopySample(from, target)) return Fail("cannot copy " + from);
  // The administration server runs the cluster pages and the relays of every change
  // with exactly this program.
  if (!nodegrid.empty()) {
    std::ifstream in(nodegrid, std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Fail("cannot read " + nodegrid);
    if (program.empty()) return Fail("cannot read " + nodegrid);
    if (!MakeDirs(target + "/manager/nodegrid") ||
        !WriteText(target + "/manager/nodegrid/nodegrid", program, 0755))
      return Fail("cannot install " + nodegrid);
  }
  std::string logDir = target + "/log";
  for (const std::string &dir : {target + "/etc", target + "/files", target + "/logs", logDir,
                                 target + "/manager/" + language})
    if (!MakeDirs(dir)) return Fail("cannot create " + dir);
  g_szInstallDir = strdup(target.c_str());

  // config.conf: the ten required settings through the configuration's own reader and
  // writer, with the log folder inside this installation.
  std::string config = target + "/etc/config.conf";
  if (!Exists(config) &&
      !WriteText(config, "active TRUE\nstop_url \"local\"\nlog_dir \"" + logDir +
                             "\"\ndef_lang \"" + language +
                             "\"\nrequest_log 2\nrequest_format \"111111111111\"\n"
                             "crypt_state FALSE\nlog_days 30\nlog_chunk_size 65536\n"
                             "encrypt_reporter_protocol FALSE\n"))
    return Fail("cannot write " + config);
  if (!g_Config.Load()) return Fail(config + " does not load");
  g_Config.SetLogDirectory(logDir.c_str());
  if (!g_Config.Store()) return Fail("cannot store " + config);

  // authen.conf, as the authentication settings' writer lays it out: identification off.
  if (!WriteText(target + "/etc/authen.conf",
                 "active FALSE\ntype 4\nhost \"127.0.0.1\"\nport " + std::to_string(authPort) +
                     "\ntime 300\nUserAlias FALSE\nUserAliasTimeout 604800\n"
                     "EnabledClientCerts FALSE\nClientCertsLDAPField \"\"\n"
                     "EnabledUserSearch TRUE\n"))
    return Fail("cannot write authen.conf");

  // updates.conf through the update settings' writer, with one update server on a
  // loopback port where nothing answers.
  CUpdates updates;
  updates.SetData(3600, 1, 0, 24, "mon", 0, false, "", 0, 30, 300, 20, false, "", "");
  updates.SetServers({"127.0.0.1:" + std::to_string(updatePort)});
  if (!StoreUpdates((target + "/etc/updates.conf").c_str(), updates))
    return Fail("cannot store updates.conf");

  // Empty lists of directory servers and domain-controller agents.
  for (const char *name : {"ldap.conf", "dcserver.conf"}) {
    std::string path = target + "/etc/" + name;
    if (!Exists(path) && !WriteText(path, "")) return Fail(std::string("cannot write ") + name);
  }

  // dist.conf: the distribution lines (distributor code at 1, the installation
  // identifier at 3, product at 4, alternative update servers at 14 to 16, all on
  // loopback). The identifier is made once: an installation written again keeps it.
  std::string identifier;
  {
    DistFile existing;
    const char *kept = existing.getValue(DistFile::INSTALLATION_ID);
    if (kept && strlen(kept) == 36) identifier = kept;
  }
  if (identifier.empty()) identifier = DistFile::NewInstallationId();
  if (identifier.empty()) return Fail("cannot make an installation identifier");
  std::vector<std::string> dist = {"Kelvane sample",
                                   "SAMPLE01",
                                   "",
                                   identifier,
                                   "KELVANE",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "127.0.0.1",
                                   "127.0.0.1",
                                   "127.0.0.1"};
  if (!WriteEnciphered(target + "/etc/dist.conf", KlvKeys().dist, dist, 0600))
    return Fail("cannot write dist.conf");

  // admin.cfg: one administrator account, laid out as the profiles' writer lays it out.
  bool generated = password.empty();
  if (generated) password = RandomPassword();
  std::vector<std::string> admin = {"profile \"Administrator\"",
                                    "{",
                                    "\tuser \"admin\"",
                                    "\t{",
                                    "\t\tpassword \"" + password + "\"",
                                    "\t\tactive TRUE",
                                    "\t}",
                                    "}"};
  if (!WriteEnciphered(target + "/etc/admin.cfg", KlvKeys().uricode, admin, 0600))
    return Fail("cannot write admin.cfg");

  // The default language's catalogue: the sample's when it ships one, else an empty one.
  std::string catalogue = target + "/manager/" + language + "/Mensajes.txt";
  if (!Exists(catalogue) && !WriteText(catalogue, "")) return Fail("cannot write " + catalogue);
  // "/" opens in the default language the installation has (an installation written
  // again keeps its config.conf, and with it its language).
  std::string defLang = g_Config.GetDefLang();
  if (!IsLanguageCode(defLang)) defLang = language;
  if (!WriteIndex(target, defLang)) return Fail("cannot write manager/index.htm");

  printf("installation: %s\n", target.c_str());
  if (generated) printf("administrator: admin, password %s\n", password.c_str());
  return 0;
}
