#pragma once

// What the commands that work on a project file share.

#include "project/CachedDataSet.h"

#include <QString>
#include <QTextStream>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class EDatabaseError;
class TMainDataModule;

// The header line of `qel-cli list` and one line of it for a stored row (`row` from 1),
// UTF-8; the series command prints its tests the same way.
inline const char *const kListHeader =
    "row\tdate\ttime\tnumber\tmaterial\tobject\tduration\tperiod\tatm_pressure\tm\ta\tw\t"
    "comment\n";
void AppendListLine(std::string &line, int row, const TCachedDataSet &dataSet,
                    const TCachedDataSet::TRow &values, const std::string &decimalSeparator);

// The command's work failed (it says why on standard error).
constexpr int kCliExitFailed = 1;
constexpr int kCliExitUsage = 2;
// A command that stopped because a signal came returns this; main() turns it into
// 128 + the signal's number after saying "qel-cli COMMAND: interrupted".
constexpr int kCliExitInterrupted = 130;
constexpr int kCliExitProject = 4;
// A server gave no answer for the time-out (--timeout): the connection was ended.
constexpr int kCliExitNoAnswer = 5;
constexpr int kCliDefaultTimeoutSeconds = 120;

// What a command saves into its project, for what is said when a save on a server is
// cut short or gets no answer: add and download may simply run again (the results
// already stored are skipped); a deletion names rows by their place in the list, which
// its own saved part changes, so the project is looked at before deleting again.
enum class TCliSaves
{
    Nothing,
    Results,
    Deletions,
};

namespace qelfb {
class ConnectionWatch;
}

// qel-cli's time-out for servers that stop answering: one per process (made by main),
// watching the connection of every project a command opens on a server. A call that
// has had no answer for the time-out (plus the save lock's own wait while a save
// waits for another client's) is said on standard error, "qel-cli: no answer from
// SERVER for N s" with the limit applied, then for a command that saves what that
// means for its save: "nothing after the last reported save was stored", or, when the
// call was the save's commit, that the server did not confirm it. Its connection is
// ended, so the command fails at once; main then exits with kCliExitNoAnswer. A
// command that does not come back soon after (a connection still being made cannot be
// ended) ends the process with that status.
class TCliServerTimeout
{
public:
    // `saves`: what the command saves into its project. `plainAllowed` (--allow-plain):
    // connections to servers that cannot encrypt or offer only the legacy login are
    // allowed too (TMainDataModule::SetPlainConnectionAllowed), for every project the
    // commands open or create.
    TCliServerTimeout(std::chrono::seconds limit, TCliSaves saves, bool plainAllowed);
    ~TCliServerTimeout();
    TCliServerTimeout(const TCliServerTimeout &) = delete;
    TCliServerTimeout &operator=(const TCliServerTimeout &) = delete;

    // Watches `dataModule`'s connection to the server of `path` (nothing for a local path).
    static void Watch(const TMainDataModule &dataModule, const QString &path);
    // True once a connection was ended for want of an answer.
    static bool Expired();
    // Whether --allow-plain was given.
    static bool PlainConnectionsAllowed();

private:
    void Run();
    struct TWatched
    {
        std::weak_ptr<qelfb::ConnectionWatch> Watch;
        QString Server;
    };
    const std::chrono::seconds Limit;
    const TCliSaves Saves;
    const bool PlainAllowed;
    std::mutex Mutex;
    std::condition_variable Stop;
    bool Stopping = false;
    bool Fired = false;
    std::vector<TWatched> Watched;
    std::thread Thread;
};

// How qel-cli says what went wrong: a message the window shows for the same outcome
// ("Не удалось открыть проект!" and its reason, "Не удалось создать проект!", "Прибор не
// подключен!", "Ошибка связи …") is printed as the window words it, in Russian, a line
// each; every other line is qel-cli's own, in English, and begins with "qel-cli" (and
// the command). The engine's own text only ever follows such a beginning, on one line:
// "qel-cli COMMAND: PATH: <engine text>", where the window keeps it behind "Показать
// подробности...".
QString CliDetailsLine(const QString &command, const QString &path, const QString &details);

// Opens `path` as a project (only for reading its stored results once, without its
// result list, when `forReading`) for `command`. On failure writes to `err` "Не удалось
// открыть проект!", the reason in one line (as the window shows them) and then the
// engine's text on a line of qel-cli's (CliDetailsLine), and returns false; exit with
// kCliExitProject then.
bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err,
                    const QString &command, bool forReading = false);

// A row of the project's list as the user gives it: from 1, in the order `list` prints
// the rows. Otherwise says on `err` "qel-cli COMMAND: no row TEXT (the project has N)"
// and returns false.
bool ParseCliRow(const QString &text, const TMainDataModule &dataModule, int &row,
                 const char *command, QTextStream &err);
// "A-B" (or "A" alone) of non-negative integers, A not above B.
bool ParseCliRange(const QString &text, std::optional<int> &from, std::optional<int> &to);

// True once SIGINT, SIGTERM or SIGHUP has come: long commands stop at the next safe
// point (never inside a save).
bool CliInterrupted();

// After a failed save: how much of it reached the file and why. A lost server (or one
// that stopped answering) says what was saved and what to do now (`saves`), or, when
// its commit was not answered, that the server did not confirm it
// (CliUnconfirmedSaveText); another client's save in progress says to try again.
QString CliUnconfirmedSaveText(TCliSaves saves);
void ReportFailedSave(const TMainDataModule &dataModule, const EDatabaseError &error,
                      const QString &command, TCliSaves saves, QTextStream &err);
// Why a command that changes its project failed: a failure of its save (`saving`), or
// of a lost server at any point, as ReportFailedSave says it; one before the save as
// "qel-cli COMMAND: " and the engine's text.
void ReportFailedChange(const TMainDataModule &dataModule, const EDatabaseError &error, bool saving,
                        const QString &command, TCliSaves saves, QTextStream &err);
// Why a command that only reads failed, in one line: the engine's text, and for a lost
// server that the connection was lost (the window's words about unsaved changes are
// not true of a command that changes nothing).
QString ReadFailureText(const EDatabaseError &error);
// Who works, as the change journal of every project the commands change records it:
// main sets it once from --operator or QEL_OPERATOR; empty: the account's name
// (DefaultOperatorName).
void SetCliOperator(const QString &name);
// Before a project is opened or created: the journal's context (the operator and
// "qel-cli VERSION"); for a project on a server also the login from ISC_USER /
// ISC_PASSWORD when set, the time-out's watch over its connection, and whether it may
// be unencrypted.
void PrepareCliProject(TMainDataModule &dataModule, const QString &path);
// After a save: how many new results another client had stored meanwhile (on `err`,
// so that the counts on the standard output keep their form).
void ReportAlreadyStored(const TMainDataModule &dataModule, const QString &command,
                         QTextStream &err);
