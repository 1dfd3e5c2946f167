// The update event client: a detached thread polls the current update server with
// "GET /gettrans.dll?ID=..&Status=..&Size=.." (each value UriCode-scrambled under the
// package key), applies the actions of the reply (list changes into the exceptions
// database, loop settings, messages, full package downloads) and records each applied
// action in g_State. doUpdate downloads and installs a whole URL-database package; the
// administration's full-update page runs it too.
//
// Installing a package: the download is checked with Packer::check and loaded whole
// into scratch objects before anything is replaced; only a package that passes both is
// put in place (the old one kept as files/list.crp.bak) and loaded into new decision
// tables (filter/rules/DecisionTables.h), with the rules read against its categories and
// new, empty exceptions, all put in force in one exchange. doUpdate holds a change of the
// decision tables from the end of the download to the end of the installation.
// A restore whose package was not installed is a failed action: the batch stops and its
// id is not recorded, so the next poll asks again.
//
// Threads: the event loop alone runs trataEvento; doUpdate may also run on the
// administration's full-update thread (the change lock serialises the two). trataEvento
// applies every action but an installation, and records its id, under one change of the
// tables, so that no installation or consolidation runs between an action and its id or
// undoes an action whose id stays recorded; an action whose id the state holds already (a
// package installed since the poll brought it) is not applied again. A list action adds
// or removes one entry of the exceptions (or removes one of the general database) in the
// databases in force. The error latch is the event loop's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"

class CURLDatabaseO;

// Request path pieces and the action vocabulary.
extern const char *ACTIONREQUEST_FORMAT1;
extern const char *ACTIONREQUEST_FORMAT2;
extern const char *ACTIONREQUEST_FORMAT3;
extern const char *ACTIONREQUEST_FORMATGENERIC1;
extern const char *ACTIONREQUEST_FORMATGENERIC2;

// Starts the event loop's detached thread on tables (which outlive it).
bool StartUpdatesEvent(klv::filter::CDecisionTables &tables);
void *UpdatesEventThread(void *tables);
// One poll: 1 when actions were applied and the batch ended with an applied action.
int trataEvento(klv::filter::CDecisionTables &tables);
// A list action: add and remove change single entries under change (which the caller
// holds); reload installs the package (change null: it takes its own).
int ActionList(klv::filter::CDecisionTables &tables,
               const klv::filter::CDecisionTables::CChange *change, const char *arguments);
int ActionConfig(const char *arguments);
int ActionRestore(klv::filter::CDecisionTables &tables, const char *arguments);
// 1 when the download failed or the installed data failed to load, else 0 (also for a
// damaged package, which is not installed). The caller holds no change of the tables.
int doUpdate(klv::filter::CDecisionTables &tables, const char *path = nullptr);
void noAuthForNewServer();
void noAuthForListServer(const char *host, const char *path);
// One HTTP/1.0 GET whose body (at most 10,240 bytes with the head) is returned in body
// (array new, length bytes, not terminated); on failure error is an array-new text. A
// reply that does not fit is refused rather than cut.
bool GetInetBinResponse(const char *host, int port, const char *user, const char *password,
                        const char *proxyHost, int proxyPort, const char *proxyUser,
                        const char *proxyPassword, const char *path, char *&body, int &length,
                        char *&error);

namespace klv::foundation {
class IByteStream;
}

namespace klv::updates {

constexpr int kMaxReply = 10240;

// The reply half of GetInetBinResponse: reads the server's reply from the connection the
// request went out on, waiting at most seconds per read, with the same results. The
// function calls it on its socket; the fuzz target on bytes in memory.
bool ReadInetBinResponse(klv::foundation::IByteStream &in, int seconds, char *&body, int &length,
                         char *&error);

// One action line: two numbers (the first two runs of digits, 32-bit saturating), the
// type (at most 50 characters) and its arguments (at most 1,023).
struct CActionLine {
  int listId = 0;
  int actionId = 0;
  std::string type;
  std::string arguments;
};
// False when the line holds no action text.
bool ParseActionLine(const std::string &line, CActionLine &out);

// The decoded reply.
enum class ReplyStatus { kDamaged, kNoDate, kWrongDate, kNoSecondLine, kNoActions, kActions };
struct CUpdateReply {
  ReplyStatus status = ReplyStatus::kDamaged;
  std::vector<std::string> actions;  // lines from the third on, up to an empty line
  bool cut = false;                  // an empty line ended the action lines early
};
// Reads a reply body (a crp1.0 block under the package key, or plain text).
void ParseUpdateReply(const char *body, int length, CUpdateReply &reply);

// Floors the sleeps of the event loop: a wait of 0 never makes it poll without a pause.
int SleepSeconds(int configured);

// Reads the access rules against categories (the set about to come into force) and drops
// those left without a category (dropped: how many; the rule file is then to be saved).
// Null when the rules could not be read.
std::shared_ptr<CPerfiles> ReadRules(const std::shared_ptr<CCategorySet> &categories, int &dropped);
// New, empty exceptions for categories categories, with the lookup settings of settings.
std::shared_ptr<CURLDatabaseO> NewExceptions(const CURLDatabaseO &settings, int categories);

}  // namespace klv::updates
