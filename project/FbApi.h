#pragma once

// A thin RAII layer over Firebird's C++ OO API. Every failure of the client library
// becomes an EDatabaseError carrying the engine's own text. Interfaces are released
// by the owning object; the explicit close operations (detach, commit, close) report
// their errors, destructors swallow them.

#include "project/ConnectionWatch.h"
#include "project/DatabaseError.h"

#include <QByteArray>
#include <QString>

#include <firebird/Interface.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qelfb {

// Loads the client, the first time after giving the process its own engine lock
// directory (EngineProcess.h). Called by everything below; safe to call again.
Firebird::IMaster *Master();

// True when `path` names a database on a server ("host:/path", "host/port:/path",
// "inet://host:port//path"...), false for a file of this machine, also one whose path
// holds a ':' (an existing local file always counts as local).
bool IsServerPath(const QString &path);
// The server a server path names, as the user wrote it: "host", "host/port" or
// "host:port" (from an inet:// path). Empty for a local path.
QString ServerOfPath(const QString &path);

// The client takes everything before a ':' for a server's name. A local path holding
// one is reached under another name: the nearest folder above it whose path has no
// ':', is on the same file system and may be written. Empty when there is none.
QString ColonFreeFolder(const QString &folder);

// An error text for a status vector, as the engine formats it.
QString FormatStatus(Firebird::IStatus *status);

class Transaction;

class Attachment
{
public:
    struct Params
    {
        std::string User = "SYSDBA";
        std::string Password;
        std::string LcCtype;
        int Dialect = 3;
        // Database triggers (on connect, on transaction start...) stay off: a file's own
        // code must not hang, block or change what is read. Needs SYSDBA or the owner.
        bool NoDbTriggers = false;
        // When set, every call on the connection is reported there, and another
        // thread may end the connection through it (a server that stops answering).
        std::shared_ptr<ConnectionWatch> Watch;
        // A connection to a server is encrypted and logs in by SRP, or is refused
        // (isc_wirecrypt_incompatible, isc_miss_wirecrypt, isc_login_error). Set for a
        // server that cannot do both (an older one): the connection is then encrypted
        // only where the server can, and the legacy login is offered as well. The
        // setting travels with the connection, not in a configuration file; a local
        // file is opened in-process and takes no notice of it.
        bool PlainAllowed = false;
    };

    static std::unique_ptr<Attachment> Attach(const QString &path, const Params &params);
    // Makes a new database at `path` (on a server: the login, the dialect and the
    // connection's security of `params`), with the given page size and default
    // character set; it is left attached. An existing file is never replaced.
    static std::unique_ptr<Attachment> Create(const QString &path, const Params &params,
                                              int pageSize, const char *charset);
    // Runs a CREATE DATABASE statement; the new file is left attached. `watch` as in
    // Params::Watch.
    static std::unique_ptr<Attachment>
    CreateDatabase(const QByteArray &statement, int dialect,
                   const std::shared_ptr<ConnectionWatch> &watch = nullptr);

    ~Attachment();
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;

    void Detach();
    // Deletes the database file (on a server, the only way to remove it).
    void Drop();
    bool Attached() const { return Handle != nullptr; }
    Firebird::IAttachment *Raw() const { return Handle; }
    int Dialect() const { return SqlDialect; }
    ConnectionWatch *Watch() const { return Watcher.get(); }

private:
    Attachment(Firebird::IAttachment *handle, int dialect) : Handle(handle), SqlDialect(dialect) {}
    void Release();
    static std::unique_ptr<Attachment> Connect(const QString &path, const Params &params,
                                               int createPageSize, const char *createCharset);
    Firebird::IAttachment *Handle;
    int SqlDialect;
    QString Link; // a hard link the file was attached through, removed at the end
    std::shared_ptr<ConnectionWatch> Watcher;
    // Reports the new connection to `watch` (none: nothing); throws when it was ended
    // since `generation` was taken (a database just made goes again then, as nobody
    // waits for it any more).
    void ReportTo(const std::shared_ptr<ConnectionWatch> &watch, int generation,
                  bool created = false);
};

class Transaction
{
public:
    // `tpb` is a list of single-byte transaction parameter items (isc_tpb_write...).
    Transaction(Attachment &attachment, const std::vector<std::uint8_t> &tpb);
    ~Transaction(); // rolls back when still active
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void Commit();
    void CommitRetaining();
    void Rollback();
    // Undoes the work since the last commit; the transaction stays active.
    void RollbackRetaining();
    bool Active() const { return Handle != nullptr; }
    Firebird::ITransaction *Raw() const { return Handle; }
    Attachment &Owner() const { return Att; }

private:
    Attachment &Att;
    Firebird::ITransaction *Handle;
};

// A message buffer laid out by the statement's metadata: the parameters of a
// statement or one row of its result.
class Message
{
public:
    Message() = default;
    explicit Message(Firebird::IMessageMetadata *metadata); // takes a reference
    ~Message();
    Message(Message &&other) noexcept;
    Message &operator=(Message &&other) noexcept;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    int Count() const { return int(Fields.size()); }
    QString FieldName(int i) const;
    unsigned Type(int i) const { return Fields[i].Type; } // SQL_xxx without the null bit
    bool IsNull(int i) const;
    std::int64_t GetInt(int i) const;
    ISC_TIMESTAMP GetTimestamp(int i) const;
    ISC_QUAD GetBlobId(int i) const;
    QByteArray GetText(int i) const; // CHAR/VARCHAR bytes as stored

    void SetNull(int i);
    void SetInt(int i, std::int64_t value);
    void SetTimestamp(int i, ISC_TIMESTAMP value);
    void SetBlobId(int i, ISC_QUAD id);
    void SetText(int i, const QByteArray &bytes);

    Firebird::IMessageMetadata *Metadata() const { return Meta; }
    unsigned char *Buffer() { return Data.empty() ? nullptr : Data.data(); }

private:
    struct Field
    {
        unsigned Type = 0;
        unsigned Offset = 0;
        unsigned NullOffset = 0;
        unsigned Length = 0;
        int Scale = 0;
        std::string Name;
    };
    unsigned char *At(int i) { return Data.data() + Fields[i].Offset; }
    const unsigned char *At(int i) const { return Data.data() + Fields[i].Offset; }
    // The value of field i as T, copied out of or into the buffer, never cast in place.
    template <typename T> T Read(int i) const
    {
        T v;
        std::memcpy(&v, At(i), sizeof v);
        return v;
    }
    template <typename T> void Write(int i, const T &v) { std::memcpy(At(i), &v, sizeof v); }
    void SetNotNull(int i);
    Firebird::IMessageMetadata *Meta = nullptr;
    std::vector<unsigned char> Data;
    std::vector<Field> Fields;
};

class ResultSet;

class Statement
{
public:
    Statement(Transaction &transaction, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Message &Params() { return In; }
    // Runs a statement that returns no rows (or a single row into Row()).
    void Execute();
    // Opens a cursor; the statement's parameters are read now.
    std::unique_ptr<ResultSet> Open();
    Message &Row() { return Out; }
    Transaction &Tra() const { return Tr; }

private:
    Transaction &Tr;
    Firebird::IStatement *Handle = nullptr;
    Message In;
    Message Out;
};

class ResultSet
{
public:
    ResultSet(Statement &statement, Firebird::IResultSet *handle);
    ~ResultSet();
    ResultSet(const ResultSet &) = delete;
    ResultSet &operator=(const ResultSet &) = delete;

    // Fetches the next row into the statement's Row(); false past the last one.
    bool Next();
    Message &Row() { return Stmt.Row(); }
    void Close();

private:
    Statement &Stmt;
    Firebird::IResultSet *Handle;
};

// Blob contents, binary and untranslated.
// The whole blob. Read into `buffer`'s storage when it is large enough and not shared.
QByteArray ReadBlob(Transaction &transaction, ISC_QUAD id, QByteArray buffer = QByteArray());
ISC_QUAD WriteBlob(Transaction &transaction, const char *data, std::size_t size);

// Runs one statement without parameters or result (DDL, DML).
void ExecuteImmediate(Transaction &transaction, const QString &sql);

} // namespace qelfb
