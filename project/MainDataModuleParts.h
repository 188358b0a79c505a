#pragma once

// What the data module's own files share (MainDataModuleUnit.cpp, MainDataModuleFile.cpp,
// MainDataModuleSave.cpp); nothing else includes it.

#include "project/MainDataModuleUnit.h"
#include "project/TableProvider.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

// The fields of the two data sets, in the order of the rf and df indices.
QList<TFieldDef> ResultFields();
QList<TFieldDef> DescriptionFields();

// Whether an engine error means the connection to the server is gone.
bool IsConnectionLost(const EDatabaseError &e);
// A refused login is said in words a user understands, with the engine's own text.
QString LoginErrorText(const EDatabaseError &e, bool plainAllowed);
// A server that cannot give an encrypted connection with an SRP login, in the user's
// words with the remedy; empty for any other error, and where that was allowed.
QString InsecureServerText(const EDatabaseError &e, bool plainAllowed);

class TMainDataModule::TResultProvider : public TTableProvider
{
public:
    explicit TResultProvider(qelfb::Transaction &tr)
        : TTableProvider(tr, QStringLiteral("MEASURE_RESULT_TABLE"),
                         QStringLiteral("ORDER BY MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER DESC"),
                         ResultFields(), rfMeasureResultTablePk)
    {
        SetNaturalKey(rfMeasureDate, rfMeasureNumber);
    }
    void Forget() override
    {
        KeySt.reset();
        KeyRunSt.reset();
        TTableProvider::Forget();
    }
    std::unique_ptr<qelfb::Statement> KeySt;    // one key (a local project)
    std::unique_ptr<qelfb::Statement> KeyRunSt; // a run of keys (a server project)
    // Keys drawn from the generator and not yet given (a server project draws them in
    // blocks); they stay valid on a new connection.
    std::int64_t NextKey = 0;
    int KeysLeft = 0;
};

// Keys a server project draws from the generator at once.
constexpr int kServerKeyBlock = 32;

class TMainDataModule::TDescriptionProvider : public TTableProvider
{
public:
    explicit TDescriptionProvider(qelfb::Transaction &tr)
        : TTableProvider(tr, QStringLiteral("SYSTEM_TABLE"), QString(), DescriptionFields(),
                         dfSystemTablePk)
    {
        // Whether the project keeps a change journal comes with its system row: the
        // opening asks nothing more of a server that may be far away.
        SetRowProbe(QStringLiteral("(SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                   "RDB$RELATION_NAME = 'CHANGE_JOURNAL')"));
    }
    // After FetchAll.
    bool KeepsJournal() const { return ProbeValue().value_or(0) > 0; }
};

// A connection and its one transaction, made before the data module takes them.
struct TMainDataModule::TConnection
{
    std::unique_ptr<qelfb::Attachment> Db;
    std::unique_ptr<qelfb::Transaction> Tr; // goes before Db
};

// What opening a server project reads, on the runner's thread, before the data module
// takes it over.
struct TMainDataModule::TOpening
{
    TConnection Connection;
    // Set on the runner's thread once connected; read when the work has failed.
    std::atomic<bool> Attached = false;
    std::unique_ptr<TDescriptionProvider> Description;
    std::unique_ptr<TResultProvider> Results;
};

template <typename F> void TMainDataModule::WithConnection(F &&work)
{
    if (ConnectionLost) {
        // Made apart and taken only when complete: the runner may stop waiting for a
        // connection that does not come.
        auto connection = std::make_shared<TConnection>();
        try {
            RunEngine([connection, path = OpenPath,
                       params = ConnectParams(OpenPath)] { Connect(*connection, path, params); },
                      OpenPath, true);
        } catch (const EDatabaseError &e) {
            const QString text = QStringLiteral("Нет связи с сервером проекта.") +
                                 ChangesKeptText() + QLatin1Char('\n') +
                                 LoginErrorText(e, PlainConnectionAllowed);
            if (e.HasEngineCode(isc_login))
                throw ELoginRefused(text, e.SqlCode);
            throw EConnectionLost(text, e.Message, e.SqlCode);
        }
        MainDatabase = std::move(connection->Db);
        pFIBTransaction = std::move(connection->Tr);
        ConnectionLost = false;
        ResultProvider->Rebind(*pFIBTransaction);
        DescriptionProvider->Rebind(*pFIBTransaction);
    }
    try {
        if (IsServerProject())
            RunEngine(work, OpenPath);
        else
            work();
    } catch (const EDatabaseError &e) {
        if (!IsServerProject() || !IsConnectionLost(e))
            throw;
        DropConnection();
        throw EConnectionLost(QStringLiteral("Связь с сервером проекта потеряна.") +
                                  ChangesKeptText() + QLatin1Char('\n') + e.Message,
                              e.Message, e.SqlCode);
    }
}
