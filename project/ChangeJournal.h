#pragma once

// The change journal of a project: a table of the project's own (CHANGE_JOURNAL) that
// triggers of the engine fill in the same transaction as each change of a result or of
// the description. Every writer is journaled, this program or any other, and a change
// is never stored without its entry nor an entry without its change. Nobody edits an
// entry: on a server the triggers alone may insert (docs/lab-server.md).
//
// This program says who works and with what through context variables of its
// connection, which the triggers read (TJournalContext); another program leaves them
// empty. A deletion's reason travels with the delete statement (JournalDeleteSql).

#include "project/FbApi.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>

// Who changes the project through this connection, as the journal records it.
struct TJournalContext
{
    QString Operator;         // the operator's name (stored as Windows-1251)
    QString Program;          // this program and its version, e.g. "qel 1.0.0.2"
    int UtcOffsetMinutes = 0; // the workstation's offset from UTC at the save
};

enum class TJournalAction
{
    Added,       // a test stored (download, import, add, paste)
    Changed,     // a stored value of a test changed
    Deleted,     // a test deleted; the whole row is kept
    Restored,    // a deleted test stored again from its entry
    Description, // the project's description changed
    Started,     // the journal was started in an existing project
    Other,       // written by a later version of the journal
};

// One entry, as read back.
struct TJournalEntry
{
    std::int64_t Id = 0;
    double ChangedAt = 0; // the engine's clock (the server's for a project on one)
    QVariant UtcOffset;   // minutes; invalid when another program made the change
    QString Login;        // the engine's user
    QString Operator;     // empty when not given
    QString Program;      // empty: another program
    TJournalAction Action = TJournalAction::Other;
    QVariant ResultKey; // the test's key in the file
    QVariant NewKey;    // a key changed by another program
    QVariant TestDate;  // the test's date-time (TDateTime) and number
    QVariant TestNumber;
    QStringList ChangedFields; // column names, for Changed and Description
    // The values before and after: of every column for Deleted (image included) and
    // Added, of the changed columns only for Changed. Texts are Windows-1251 decoded.
    struct TValues
    {
        QVariant Date, Time, Number;
        std::int64_t DataSize = -1; // the image's bytes; -1 none
        QVariant Text;              // the comment, or the description
    } Old, New;
    QString Reason;
    QVariant RestoredFrom; // the entry of the deletion that a restore undid
};

struct TJournalQuery
{
    std::int64_t Before = 0; // only entries older than this one (0: from the newest)
    int Limit = 0;           // at most so many (0: all)
    // Only the entries of one test (its date-time as a TDateTime and its number).
    bool OneTest = false;
    QVariant TestDate;
    QVariant TestNumber;
};

enum class TRestoreOutcome
{
    Restored,
    TestInProject,  // the same test (or its key) is in the project again: nothing done
    NoSuchDeletion, // the entry is not a deletion
};

// The statements that add the journal to a project, in order.
const QStringList &JournalSchema();
// Whether the project on `transaction` keeps a journal.
bool HoldsJournal(qelfb::Transaction &transaction);
// Adds the journal to a project: each statement committed, then the entry that says
// who started it. Throws EDatabaseError (on a server, a user who may not change the
// schema is refused).
void WriteJournalSchema(qelfb::Transaction &transaction);
// The other connections to the project (other workstations, programs).
int OtherConnections(qelfb::Transaction &transaction);
// Refused (EDatabaseError) while another connection has the project open: its
// statements, prepared before, would store changes without the new triggers.
void StartJournal(qelfb::Transaction &transaction, const TJournalContext &context);

// The statement that gives the connection its context (three parameters, bound by
// BindJournalContext from `first` on); with the save lock, it also selects the project's
// system row WITH LOCK (a server's saves take turns on it), so that it costs no round
// trip of its own.
QString JournalContextSql(bool withSaveLock);
void BindJournalContext(qelfb::Message &params, const TJournalContext &context, int first = 0);
// A delete of one result by its key with the reason the journal keeps (two parameters:
// the key, the reason's Windows-1251 bytes).
QString JournalDeleteSql(const QString &table, const QString &keyColumn);
// The longest reason a deletion carries, in bytes.
constexpr int kJournalReasonBytes = 30000;

// Entries newest first; `visit` returning false stops. Throws EDatabaseError.
void ReadJournal(qelfb::Transaction &transaction, const TJournalQuery &query,
                 const std::function<bool(TJournalEntry &&)> &visit);
// Stores the test that entry `entryId` deleted again, byte for byte (under its old key
// where that is free), journaled as a restore. Does not commit.
TRestoreOutcome RestoreFromJournal(qelfb::Transaction &transaction, std::int64_t entryId,
                                   const TJournalContext &context);

// The journal's columns for a person: when, who, action, test, was, became, reason.
QStringList JournalColumnTitles();
// `server`: the project lies on a server (its login is shown beside the operator).
QStringList JournalEntryTexts(const TJournalEntry &entry, bool server);
