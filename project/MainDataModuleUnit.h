#pragma once

// The project store: one Firebird project file at a time, its one connection and
// transaction, and the two cached data sets over its tables. No widgets here; the
// main window binds its list and memos to ResultDataSet and DescriptionDataSet and
// answers OnResultChanged.

#include "measure/MsrResult.h"
#include "project/CachedDataSet.h"
#include "project/ChangeJournal.h"
#include "project/DatabaseError.h"
#include "project/EngineRunner.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "project/FbApi.h"

// Instrument name and data version that identify a project file.
inline const char *const ProjectDeviceName = "QEL-1.0";
constexpr int DeviceDataVersion = 65537;

// What AddResult, FindResult and GetCurrentResult say. Their values are the Windows
// version's -1 and 0, which callers and stored scripts compare with.
enum TAddResultStatus
{
    arAdded = -1,           // appended (the record's samples are released)
    arAlreadyInProject = 0, // a row with the same date-time and number exists (untouched)
};
enum TFindResultStatus
{
    frFound = 0,     // the cursor is on the row
    frNotFound = -1, // no visible row has the record's date-time and number
};
enum TCurrentResultStatus
{
    crRead = 0,      // the record holds the current row's result
    crNoResult = -1, // no current row, no image, or a damaged one
};

// Field positions of ResultDataSet (AddResult fills them by position).
enum TResultField
{
    rfMeasureDate = 0,
    rfMeasureTime = 1,
    rfMeasureNumber = 2,
    rfMeasureData = 3,
    rfMeasureComment = 4,
    rfMeasureResultTablePk = 5,
};

// Field positions of DescriptionDataSet.
enum TDescriptionField
{
    dfDeviceDataVersion = 0,
    dfProjectDescription = 1,
    dfSystemTablePk = 2,
    dfDeviceName = 3,
};

// What the last ApplyChanges wrote: `Saved` rows of the `Total` it had to write. Both
// count inserted, modified and deleted rows; after a failure Saved < Total and the
// rows saved are committed. `AlreadyStored` new results were found stored by another
// program meanwhile (a project on a server) and taken as saved without being written.
struct TApplyCounts
{
    int Saved = 0;
    int Total = 0;
    int AlreadyStored = 0;
};

// The connection to a project's server was lost (or ended through ServerWatch()):
// `EngineText` is the engine's own account. Changes stay in memory.
class EConnectionLost : public EDatabaseError
{
public:
    EConnectionLost(const QString &message, const QString &engineText, int sqlCode)
        : EDatabaseError(message, sqlCode), EngineText(engineText)
    {}
    QString EngineText;
};

// The connection to a project's server was lost while a save's commit was on its way:
// the server may have stored the save or not. Changes stay in memory, marked as
// unsaved; the next save writes only what the file does not hold yet (new results
// found stored are skipped, a change found stored is no conflict).
class ECommitUnconfirmed : public EConnectionLost
{
public:
    using EConnectionLost::EConnectionLost;
};

// A save on a server could not take the project's save lock in time: another client
// is saving. Nothing was written.
class ESaveLockBusy : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// Connecting again to a project's server after a loss, the server refused the user
// name or password (changed meanwhile): a new login (SetServerLogin) and the same call
// again may succeed. Changes stay in memory.
class ELoginRefused : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

class TMainDataModule : public QObject
{
    Q_OBJECT

public:
    explicit TMainDataModule(QObject *parent = nullptr);
    // Closes an open project, committing its transaction.
    ~TMainDataModule() override;

    // --- the project file. Create and open report their outcome as a value. The
    // reason of a false open is kept for the user: LastOpenReason() in one line of the
    // user's words by its kind (not found, no access, read-only, held by another
    // program, not a project of the instrument, not a database or damaged, a format
    // this engine does not read, a refused login, ...), LastError() the engine's own
    // text (or what the project's identity row holds). A false create keeps its reason
    // in LastError().
    // A path "host:/path/file.fdb" reaches a Firebird server, a plain path opens the
    // file in-process (qelfb::IsServerPath decides). A local project is built under a
    // temporary name in its folder and takes its name only when complete, so a failed
    // or killed creation never leaves a file at the chosen name.
    bool CreateProjectDatabase(const QString &path);
    // On a server the building of a project may be cut short (the network lost between
    // its statements) and the file stays: a false create whose name is taken by such a
    // half-built project of this program (nothing but a part of its tables, no result,
    // no description) says so in LastError() and here. ReplaceHalfBuiltProject removes
    // that file and builds the project anew; a file that is anything more is left as it
    // is (false, and LastError() says why).
    bool LastCreateFoundHalfBuilt() const { return HalfBuiltFound; }
    bool ReplaceHalfBuiltProject(const QString &path);
    bool OpenProjectDatabase(const QString &path);
    void CloseProjectDatabase(); // throws EDatabaseError when the commit fails
    // For reading a whole project once without keeping it (qel-cli list): opens it as
    // OpenProjectDatabase does, but leaves ResultDataSet closed, its rows unread.
    bool OpenProjectForReading(const QString &path);
    // Every result row stored in the file, in list order, one at a time, as
    // ResultDataSet would hold it but with its image read (ResultDataSet's ValueOf and
    // DisplayTextOf turn the values into texts). `visit` may keep the row (move from
    // it); returning false stops. Throws EDatabaseError.
    void ReadStoredResults(const std::function<bool(TCachedDataSet::TRow &)> &visit);
    // Runs one statement on the open connection and commits retaining; a failure, or
    // no project open, throws EDatabaseError. For tests that change the file behind the
    // data sets' back.
    void ExecuteSQL(const QString &sql);
    QString LastError() const { return LastErrorText; }
    QString LastOpenReason() const { return LastReasonText; }
    // Series and filter: the key and the bytes 20..27 of the image (material and
    // object) of every stored result, in one statement that reads no whole image.
    // Throws EDatabaseError. Defined in StoredHeaders.cpp.
    void ReadStoredHeaders(const std::function<void(std::int64_t, const QByteArray &)> &visit);

    // The user name and password for projects on a server (the dialog's, or the
    // environment's on the command line); until set, the program's own. A project in
    // a local file always uses the program's own. Kept in memory only.
    void SetServerLogin(const QString &user, const QString &password);
    // Connections to a server are encrypted and log in by SRP; a server that cannot
    // is refused (LastOpenReason() names the reason and the remedy). Allowed, for an
    // older server the user has chosen to trust: encrypted where the server can, and
    // the legacy login offered too. Applies from the next connection on.
    void SetPlainConnectionAllowed(bool allowed);
    bool IsServerProject() const;
    // A server project whose connection was lost or ended: its changes stay in memory,
    // and the next save or refresh connects again.
    bool IsDisconnected() const { return ConnectionLost && IsProjectOpen(); }
    // The watch over the connection to a server: how long a call has waited, and a
    // way for another thread to end the connection (the call then fails as a lost
    // connection, and the next save or refresh connects again).
    std::shared_ptr<qelfb::ConnectionWatch> ServerWatch() const { return Watch; }
    // Who does the engine's work of a server project (nullptr: this thread, at once).
    // The runner must outlive the project.
    void SetEngineRunner(TEngineRunner *runner) { Runner = runner; }
    // The image of row `row` of ResultDataSet, read from the file when it lies there
    // only: for a project on a server through the runner, as GetCurrentResult reads.
    // A disconnected project reads nothing: an image it does not hold throws
    // EDisconnected (the user connects again with a save or a refresh). Throws
    // EDatabaseError.
    QByteArray ResultImage(int row);
    // Reads the images of `rows` of ResultDataSet from a server ahead of ResultImage,
    // a block of rows per statement; at most two blocks are kept, so ask for the next
    // block as the rows are used. Nothing for a local project (each is read when asked
    // for). A lost connection throws EConnectionLost; any other failure is left to
    // each row's own read to report.
    void ReadResultImagesAhead(const std::vector<int> &rows);
    // How many rows ReadResultImagesAhead reads in one statement.
    int ResultImageBlock() const;
    // Reads both tables again, so that other programs' saves show; the cursor stays
    // on its result where that is still there. Unsaved changes are dropped (the
    // caller asks first). On an error the project stays as it was.
    void RefreshProject();

    // --- queries of the main window's enabling rule
    bool IsProjectOpen() const;
    bool IsResultTableEmpty() const;
    int GetResultCount() const;
    bool IsModified() const;

    // --- cached changes. ApplyChanges writes and commits retaining, so that saved
    // results survive a crash; on an error (EDatabaseError) the unwritten rows keep
    // their marks. Both restore the control suspension even when they throw.
    void PostEdits();
    // Rows another program changed or deleted since they were read are not written:
    // they keep their changes, and ApplyChanges throws EDatabaseError naming them
    // after writing the rest. A new result that another program has stored meanwhile
    // is not stored again (LastApplyCounts().AlreadyStored). A lost server connection
    // keeps every change in memory; the next save connects again.
    void ApplyChanges();
    void CancelChanges();
    // Every result row marked deleted; `reason` goes with each deletion to the journal.
    void DeleteAllResults(const QString &reason = QString());
    // The current result row marked deleted, with the reason the journal keeps.
    void DeleteResult(const QString &reason);
    TApplyCounts LastApplyCounts() const { return ApplyCounts; }

    // --- the change journal (project/ChangeJournal.h). Projects made by this program
    // keep one; an older project keeps none until the user starts it. Opening reads no
    // entry.
    bool HasJournal() const { return Journaled; }
    // Whether the project file at `path` (local) keeps a journal; false when it cannot
    // be read as a project. For the question before a file is replaced.
    bool FileKeepsJournal(const QString &path) const;
    // Who works here and with which program: the journal's entries of the changes made
    // through this module carry them. Set before a project opens, changed at any time.
    void SetJournalContext(const QString &operatorName, const QString &program);
    QString OperatorName() const { return JournalWho.Operator; }
    // Adds the journal to the open project: its tables stay as they are, and from now
    // on every change is journaled, whoever makes it. On a server only a user who may
    // change the schema can. Throws EDatabaseError; the project stays open either way.
    void StartJournal();
    // The journal's entries, newest first, read as they are visited (a server's
    // through the runner). Throws EDatabaseError.
    void ReadJournal(const TJournalQuery &query,
                     const std::function<bool(TJournalEntry &&)> &visit);
    // Stores again the test that the deletion `entry` removed, byte for byte, and
    // journals that; the list is read again and the restored test becomes current.
    // Needs a project without unsaved changes (throws EDatabaseError otherwise), since
    // the restore is saved at once. The same test in the project again: nothing done.
    TRestoreOutcome RestoreFromJournal(const TJournalEntry &entry);

    // --- suspension of the data-aware controls and scroll notifications (nesting)
    void DisableDataControls();
    void EnableDataControls();
    bool ControlsEnabled() const { return DisableCount == 0; }
    int GetDisableCount() const { return DisableCount; }

    // --- results
    void SortResults();
    // Appends R's row unless a duplicate exists. Throws EDatabaseError when the key
    // cannot be drawn.
    TAddResultStatus AddResult(TMsrResult &result);
    // Looks for a visible row with R's date-time and number; the cursor is left on it.
    TFindResultStatus FindResult(const TMsrResult &result);
    // Whether the project holds a row with R's date-time and number (the cursor stays).
    bool HoldsResult(const TMsrResult &result) const;
    // Before a batch of `count` results is added: a server project draws their keys
    // from the generator in one statement (without it, a block of kServerKeyBlock at a
    // time). Keys drawn and never used are skipped, as a rolled-back save's are.
    void ReserveResultKeys(int count);
    void SaveResultPosition();
    void RestoreResultPosition();
    // Reads the current row's result into `result`.
    TCurrentResultStatus GetCurrentResult(TMsrResult &result);

    // Raises OnResultChanged with ResultDataSet (the import and the cancel action do
    // this after bulk changes).
    void RaiseResultChanged() { emit OnResultChanged(ResultDataSet); }

    // The two data sets; they live as long as the data module and are inactive while
    // no project is open.
    TCachedDataSet *const ResultDataSet;
    TCachedDataSet *const DescriptionDataSet;

signals:
    // After each cursor move of ResultDataSet in the browse state (not while the
    // controls are disabled). The main window connects ShowResult here.
    void OnResultChanged(TCachedDataSet *dataSet);

public slots:
    void ResultDataSetAfterScroll(TCachedDataSet *dataSet);

private:
    class TResultProvider;
    class TDescriptionProvider;

    struct TConnection;
    struct TOpening;

    void StartTransactionIfNeeded();
    void AttachTo(const QString &path);
    // OpenProjectDatabase's connecting and reading on a server, through the runner;
    // `attached` says whether the connection was made before a failure.
    void OpenThroughRunner(const QString &path, bool &attached);
    // Whether the description's row names this program's instrument and data version;
    // LastErrorText says what it holds.
    bool HoldsProjectIdentity();
    // CreateProjectDatabase for a path on a server; with `replaceHalfBuilt`, a
    // half-built project at the path is dropped first.
    bool CreateServerProject(const QString &path, bool replaceHalfBuilt = false);
    qelfb::Attachment::Params ConnectParams(const QString &path) const;
    static void Connect(TConnection &connection, const QString &path,
                        const qelfb::Attachment::Params &params);
    // The engine's work of a server project, through the runner when there is one.
    void RunEngine(const std::function<void()> &work, const QString &path,
                   bool abandonable = false);
    void LockForSave();
    // The journal's context of a save now (this program, the operator, the offset).
    TJournalContext SaveContext() const;
    // A local save gives its connection the journal's context (a server's save does it
    // with its lock).
    void SetLocalSaveContext();
    // The phases of a save (MainDataModuleSave.cpp). WriteAndCommit is its engine work,
    // run through the runner: it reads the data sets and writes into the batches.
    enum class TSaveProgress
    {
        Writing,    // nothing committed
        CommitSent, // the commit was sent and has not answered
        Committed,  // the file took what was written
    };
    void WriteAndCommit(const TCachedDataSet &resultRows, TCachedDataSet::TUpdateBatch &results,
                        const TCachedDataSet &descriptionRows,
                        TCachedDataSet::TUpdateBatch &description, TSaveProgress &progress);
    // Commits retaining; when that fails, rolls back what it can and throws.
    void CommitSave(TSaveProgress &progress);
    // `failure` as the save reports it: a connection lost while the commit was sent
    // becomes ECommitUnconfirmed.
    static void RethrowSaveFailure(const std::exception_ptr &failure, TSaveProgress progress);
    // Runs `work` on the connection of a server project, connecting again first when
    // it was lost; a lost connection becomes a clear error and is dropped.
    template <typename F> void WithConnection(F &&work);
    void DropConnection();
    // Said after a lost connection when there are unsaved changes: they stay in memory.
    // Empty without changes (a refresh, an image, a read-only command).
    QString ChangesKeptText() const;
    void CommitRetaining();
    struct TClosing;
    void CloseConnection(bool commit, const QString &path = QString());
    int NextResultKey();
    void DrawResultKeys(int count);

    std::unique_ptr<qelfb::Attachment> MainDatabase;
    std::unique_ptr<qelfb::Transaction> pFIBTransaction;
    std::unique_ptr<TResultProvider> ResultProvider;
    std::unique_ptr<TDescriptionProvider> DescriptionProvider;
    std::unique_ptr<qelfb::Statement> LockSt;
    std::unique_ptr<qelfb::Statement> ContextSt;
    bool Journaled = false;
    TJournalContext JournalWho;
    int DisableCount = 0;
    int SavedRecNo = 0;
    bool ResultRowsKept = true; // false while OpenProjectForReading opens
    QString LastErrorText;
    QString LastReasonText;
    QString LoginUser;
    QString LoginPassword;
    bool LoginSet = false;
    bool PlainConnectionAllowed = false;
    QString OpenPath;
    bool ConnectionLost = false;
    bool HalfBuiltFound = false;
    TApplyCounts ApplyCounts;
    std::shared_ptr<qelfb::ConnectionWatch> Watch;
    TEngineRunner *Runner = nullptr;
};

// Suspends the data-aware controls of a data module (DisableDataControls) for as long
// as it lives and lets them go again (EnableDataControls) when it goes, also when its
// scope is left by an error, so a failed operation never leaves the views frozen. As
// with QSignalBlocker, Unblock() lets them go early and Reblock() suspends them again.
class TDataControlsBlocker
{
public:
    explicit TDataControlsBlocker(TMainDataModule &module) : Module(module)
    {
        Module.DisableDataControls();
    }
    ~TDataControlsBlocker() { Unblock(); }
    TDataControlsBlocker(const TDataControlsBlocker &) = delete;
    TDataControlsBlocker &operator=(const TDataControlsBlocker &) = delete;

    void Unblock()
    {
        if (!Blocked)
            return;
        Blocked = false;
        Module.EnableDataControls();
    }
    void Reblock()
    {
        if (Blocked)
            return;
        Blocked = true;
        Module.DisableDataControls();
    }

private:
    TMainDataModule &Module;
    bool Blocked = true;
};
