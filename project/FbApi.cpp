#include "project/FbApi.h"

#include "project/EngineProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <ibase.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace Firebird;

namespace qelfb {

namespace {

// One status object per call: errors come back as FbException, which the callers
// turn into EDatabaseError.
class Status
{
public:
    Status() : Raw(Master()->getStatus()), Wrapper(Raw) {}
    ~Status() { Raw->dispose(); }
    ThrowStatusWrapper *operator&() { return &Wrapper; }

private:
    IStatus *Raw;
    ThrowStatusWrapper Wrapper;
};

[[noreturn]] void Raise(const FbException &e)
{
    IStatus *status = e.getStatus();
    EDatabaseError error(FormatStatus(status), int(isc_sqlcode(status->getErrors())));
    // The status vector is a list of (kind, value) items ended by isc_arg_end; a
    // counted string takes two values.
    const ISC_STATUS *v = status->getErrors();
    for (int i = 0; v[i] != isc_arg_end && i < 60; i += v[i] == isc_arg_cstring ? 3 : 2)
        if (v[i] == isc_arg_gds)
            error.EngineCodes.push_back(long(v[i + 1]));
    throw error;
}

template <typename F> auto Call(F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const FbException &e) {
        Raise(e);
    }
}

// A call on a connection: reported to its watch, if it has one, while it waits.
template <typename F> auto CallOn(const Attachment &att, F &&f) -> decltype(f())
{
    const WatchedCall watched(att.Watch());
    try {
        return f();
    } catch (const FbException &e) {
        Raise(e);
    }
}

// The engine loads on the first attachment: from then on the end of the process bounds
// its shutdown.
struct EngineUseNote
{
    ~EngineUseNote() { NoteEngineInUse(); }
};

} // namespace

IMaster *Master()
{
    PrepareEngineProcess();
    return fb_get_master_interface();
}

bool IsServerPath(const QString &path)
{
    static const QRegularExpression url(QStringLiteral("^(inet[46]?|wnet|xnet)://"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (url.match(path).hasMatch())
        return true;
    const qsizetype colon = path.startsWith(QLatin1Char('['))
                                ? path.indexOf(QLatin1String("]:")) + 1
                                : path.indexOf(QLatin1Char(':'));
    if (colon <= 0 || QFileInfo::exists(path))
        return false;
#ifdef Q_OS_WIN
    if (colon == 1)
        return false; // a drive letter
#endif
    // A server's name (or [IPv6] address), with "/port" or "/service" after it; a local
    // path has a folder before its first ':'.
    static const QRegularExpression node(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(/[A-Za-z0-9_-]+)?$"));
    return node.match(path.left(colon)).hasMatch();
}

QString ServerOfPath(const QString &path)
{
    if (!IsServerPath(path))
        return QString();
    const qsizetype scheme = path.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        const QString rest = path.mid(scheme + 3);
        return rest.left(rest.indexOf(QLatin1Char('/')));
    }
    const qsizetype colon = path.startsWith(QLatin1Char('['))
                                ? path.indexOf(QLatin1String("]:")) + 1
                                : path.indexOf(QLatin1Char(':'));
    return path.left(colon);
}

QString ColonFreeFolder(const QString &folder)
{
    struct stat target;
    if (stat(QFile::encodeName(folder).constData(), &target) != 0)
        return QString();
    QDir dir(folder);
    do {
        const QString candidate = dir.absolutePath();
        const QByteArray name = QFile::encodeName(candidate);
        struct stat st;
        if (!candidate.contains(QLatin1Char(':')) && stat(name.constData(), &st) == 0 &&
            st.st_dev == target.st_dev && access(name.constData(), W_OK | X_OK) == 0)
            return candidate;
    } while (dir.cdUp());
    return QString();
}

QString FormatStatus(IStatus *status)
{
    char buffer[2048];
    const unsigned n = Master()->getUtilInterface()->formatStatus(buffer, sizeof buffer, status);
    return QString::fromLocal8Bit(buffer, int(std::min<unsigned>(n, sizeof buffer - 1))).trimmed();
}

// ---------------------------------------------------------------- Attachment

std::unique_ptr<Attachment> Attachment::Attach(const QString &path, const Params &params)
{
    QString link;
    if (path.contains(QLatin1Char(':')) && !IsServerPath(path)) {
        // A hard link is the same file (and the same file lock) under a name without ':'.
        const QFileInfo info(path);
        const QString folder = ColonFreeFolder(info.absolutePath());
        if (folder.isEmpty())
            throw EDatabaseError(QStringLiteral("%1: the path holds ':' and no folder above it "
                                                "without one can be used")
                                     .arg(path));
        link = QDir(folder).filePath(
            QStringLiteral(".qel-link.%1.%2.fdb")
                .arg(getpid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (::link(QFile::encodeName(info.absoluteFilePath()).constData(),
                   QFile::encodeName(link).constData()) != 0)
            throw EDatabaseError(
                QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct LinkGuard
    {
        QString Name;
        ~LinkGuard()
        {
            if (!Name.isEmpty())
                QFile::remove(Name);
        }
    } guard{link};
    auto attachment = AttachAs(link.isEmpty() ? path : link, params);
    attachment->Link = std::exchange(guard.Name, QString());
    return attachment;
}

std::unique_ptr<Attachment> Attachment::AttachAs(const QString &path, const Params &params)
{
    const WatchedCall watched(params.Watch.get());
    const int generation = params.Watch ? params.Watch->Generation() : 0;
    return Call([&] {
        Status st;
        IXpbBuilder *dpb =
            Master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        IAttachment *handle = nullptr;
        try {
            dpb->insertString(&st, isc_dpb_user_name, params.User.c_str());
            dpb->insertString(&st, isc_dpb_password, params.Password.c_str());
            if (!params.LcCtype.empty())
                dpb->insertString(&st, isc_dpb_lc_ctype, params.LcCtype.c_str());
            dpb->insertInt(&st, isc_dpb_sql_dialect, params.Dialect);
            // The name is UTF-8 whatever the process's locale: without this the engine
            // converts it from the locale's character set, which fails for a name
            // outside ASCII under the C locale.
            dpb->insertTag(&st, isc_dpb_utf8_filename);
            if (params.NoDbTriggers)
                dpb->insertInt(&st, isc_dpb_no_db_triggers, 1);
            IProvider *provider = Master()->getDispatcher();
            const QByteArray file = QFile::encodeName(path);
            const EngineUseNote note;
            try {
                handle = provider->attachDatabase(&st, file.constData(), dpb->getBufferLength(&st),
                                                  dpb->getBuffer(&st));
            } catch (...) {
                provider->release();
                throw;
            }
            provider->release();
        } catch (...) {
            dpb->dispose();
            throw;
        }
        dpb->dispose();
        std::unique_ptr<Attachment> attachment(new Attachment(handle, params.Dialect));
        attachment->ReportTo(params.Watch, generation);
        return attachment;
    });
}

std::unique_ptr<Attachment>
Attachment::CreateDatabase(const QByteArray &statement, int dialect,
                           const std::shared_ptr<ConnectionWatch> &watch)
{
    const WatchedCall watched(watch.get());
    const int generation = watch ? watch->Generation() : 0;
    return Call([&] {
        Status st;
        FB_BOOLEAN isCreate = false;
        const EngineUseNote note;
        IAttachment *handle = Master()->getUtilInterface()->executeCreateDatabase(
            &st, unsigned(statement.size()), statement.constData(), unsigned(dialect), &isCreate);
        if (!handle)
            throw EDatabaseError(QStringLiteral("The statement did not create a database"));
        std::unique_ptr<Attachment> attachment(new Attachment(handle, dialect));
        if (watch && watch->Generation() != generation) {
            // Ended while it was being made: the new file goes again, as nobody waits
            // for it any more.
            attachment->Drop();
            throw EDatabaseError(
                QStringLiteral("The connection was ended while it was being made"));
        }
        attachment->ReportTo(watch, generation);
        return attachment;
    });
}

void Attachment::ReportTo(const std::shared_ptr<ConnectionWatch> &watch, int generation)
{
    if (!watch)
        return;
    Watcher = watch;
    if (!watch->Hold(Handle, generation))
        throw EDatabaseError(QStringLiteral("The connection was ended while it was being made"));
}

Attachment::~Attachment()
{
    if (!Link.isEmpty())
        QFile::remove(Link);
    if (Handle) {
        try {
            Detach();
        } catch (...) {
        }
    }
    if (Handle)
        Release();
}

void Attachment::Release()
{
    if (Watcher)
        Watcher->Forget(Handle);
    Handle->release();
    Handle = nullptr;
}

void Attachment::Detach()
{
    if (!Handle)
        return;
    CallOn(*this, [&] {
        Status st;
        Handle->detach(&st); // releases the interface on success
        if (Watcher)
            Watcher->Forget(Handle);
        Handle = nullptr;
    });
}

void Attachment::Drop()
{
    if (!Handle)
        return;
    CallOn(*this, [&] {
        Status st;
        Handle->dropDatabase(&st); // releases the interface on success
        if (Watcher)
            Watcher->Forget(Handle);
        Handle = nullptr;
    });
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Attachment &attachment, const std::vector<std::uint8_t> &tpb)
    : Att(attachment), Handle(nullptr)
{
    CallOn(Att, [&] {
        Status st;
        std::vector<std::uint8_t> block;
        block.push_back(isc_tpb_version3);
        block.insert(block.end(), tpb.begin(), tpb.end());
        Handle = Att.Raw()->startTransaction(&st, unsigned(block.size()), block.data());
    });
}

Transaction::~Transaction()
{
    if (!Handle)
        return;
    try {
        Rollback();
    } catch (...) {
    }
    if (Handle) {
        Handle->release();
        Handle = nullptr;
    }
}

void Transaction::Commit()
{
    if (!Handle)
        return;
    CallOn(Att, [&] {
        Status st;
        Handle->commit(&st);
        Handle = nullptr;
    });
}

void Transaction::CommitRetaining()
{
    CallOn(Att, [&] {
        Status st;
        Handle->commitRetaining(&st);
    });
}

void Transaction::RollbackRetaining()
{
    CallOn(Att, [&] {
        Status st;
        Handle->rollbackRetaining(&st);
    });
}

void Transaction::Rollback()
{
    if (!Handle)
        return;
    CallOn(Att, [&] {
        Status st;
        Handle->rollback(&st);
        Handle = nullptr;
    });
}

// ---------------------------------------------------------------- Message

Message::Message(IMessageMetadata *metadata) : Meta(metadata)
{
    if (!Meta)
        return;
    Meta->addRef();
    Call([&] {
        Status st;
        const unsigned n = Meta->getCount(&st);
        Fields.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            Field &f = Fields[i];
            f.Type = Meta->getType(&st, i) & ~1u;
            f.Offset = Meta->getOffset(&st, i);
            f.NullOffset = Meta->getNullOffset(&st, i);
            f.Length = Meta->getLength(&st, i);
            f.Scale = Meta->getScale(&st, i);
            const char *alias = Meta->getAlias(&st, i);
            f.Name = alias ? alias : "";
        }
        Data.assign(Meta->getMessageLength(&st), 0);
    });
    for (int i = 0; i < Count(); ++i)
        SetNull(i);
}

Message::~Message()
{
    if (Meta)
        Meta->release();
}

Message::Message(Message &&other) noexcept
    : Meta(std::exchange(other.Meta, nullptr)), Data(std::move(other.Data)),
      Fields(std::move(other.Fields))
{}

Message &Message::operator=(Message &&other) noexcept
{
    if (this != &other) {
        if (Meta)
            Meta->release();
        Meta = std::exchange(other.Meta, nullptr);
        Data = std::move(other.Data);
        Fields = std::move(other.Fields);
    }
    return *this;
}

QString Message::FieldName(int i) const
{
    return QString::fromLatin1(Fields[i].Name);
}

bool Message::IsNull(int i) const
{
    short flag;
    std::memcpy(&flag, Data.data() + Fields[i].NullOffset, sizeof flag);
    return flag != 0;
}

void Message::SetNull(int i)
{
    const short flag = -1;
    std::memcpy(Data.data() + Fields[i].NullOffset, &flag, sizeof flag);
}

void Message::SetNotNull(int i)
{
    const short flag = 0;
    std::memcpy(Data.data() + Fields[i].NullOffset, &flag, sizeof flag);
}

std::int64_t Message::GetInt(int i) const
{
    switch (Fields[i].Type) {
    case SQL_SHORT: {
        ISC_SHORT v;
        std::memcpy(&v, At(i), sizeof v);
        return v;
    }
    case SQL_LONG: {
        ISC_LONG v;
        std::memcpy(&v, At(i), sizeof v);
        return v;
    }
    case SQL_INT64: {
        ISC_INT64 v;
        std::memcpy(&v, At(i), sizeof v);
        return v;
    }
    default:
        throw EDatabaseError(QStringLiteral("Column %1 is not an integer").arg(FieldName(i)));
    }
}

ISC_TIMESTAMP Message::GetTimestamp(int i) const
{
    if (Fields[i].Type != SQL_TIMESTAMP)
        throw EDatabaseError(QStringLiteral("Column %1 is not a timestamp").arg(FieldName(i)));
    ISC_TIMESTAMP v;
    std::memcpy(&v, At(i), sizeof v);
    return v;
}

ISC_QUAD Message::GetBlobId(int i) const
{
    if (Fields[i].Type != SQL_BLOB)
        throw EDatabaseError(QStringLiteral("Column %1 is not a blob").arg(FieldName(i)));
    ISC_QUAD v;
    std::memcpy(&v, At(i), sizeof v);
    return v;
}

QByteArray Message::GetText(int i) const
{
    const Field &f = Fields[i];
    if (f.Type == SQL_TEXT)
        return QByteArray(reinterpret_cast<const char *>(At(i)), int(f.Length));
    if (f.Type == SQL_VARYING) {
        ISC_USHORT n;
        std::memcpy(&n, At(i), sizeof n);
        n = std::min<ISC_USHORT>(n, ISC_USHORT(f.Length));
        return QByteArray(reinterpret_cast<const char *>(At(i)) + sizeof n, n);
    }
    throw EDatabaseError(QStringLiteral("Column %1 is not text").arg(FieldName(i)));
}

void Message::SetInt(int i, std::int64_t value)
{
    switch (Fields[i].Type) {
    case SQL_SHORT: {
        const ISC_SHORT v = ISC_SHORT(value);
        std::memcpy(At(i), &v, sizeof v);
        break;
    }
    case SQL_LONG: {
        const ISC_LONG v = ISC_LONG(value);
        std::memcpy(At(i), &v, sizeof v);
        break;
    }
    case SQL_INT64: {
        const ISC_INT64 v = value;
        std::memcpy(At(i), &v, sizeof v);
        break;
    }
    default:
        throw EDatabaseError(QStringLiteral("Parameter %1 is not an integer").arg(i + 1));
    }
    SetNotNull(i);
}

void Message::SetTimestamp(int i, ISC_TIMESTAMP value)
{
    if (Fields[i].Type != SQL_TIMESTAMP)
        throw EDatabaseError(QStringLiteral("Parameter %1 is not a timestamp").arg(i + 1));
    std::memcpy(At(i), &value, sizeof value);
    SetNotNull(i);
}

void Message::SetBlobId(int i, ISC_QUAD id)
{
    if (Fields[i].Type != SQL_BLOB)
        throw EDatabaseError(QStringLiteral("Parameter %1 is not a blob").arg(i + 1));
    std::memcpy(At(i), &id, sizeof id);
    SetNotNull(i);
}

void Message::SetText(int i, const QByteArray &bytes)
{
    const Field &f = Fields[i];
    if (f.Type == SQL_TEXT) {
        std::memset(At(i), ' ', f.Length);
        std::memcpy(At(i), bytes.constData(), std::min<std::size_t>(bytes.size(), f.Length));
    } else if (f.Type == SQL_VARYING) {
        const ISC_USHORT n = ISC_USHORT(std::min<std::size_t>(bytes.size(), f.Length));
        std::memcpy(At(i), &n, sizeof n);
        std::memcpy(At(i) + sizeof n, bytes.constData(), n);
    } else {
        throw EDatabaseError(QStringLiteral("Parameter %1 is not text").arg(i + 1));
    }
    SetNotNull(i);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Transaction &transaction, const QString &sql) : Tr(transaction)
{
    CallOn(Tr.Owner(), [&] {
        Status st;
        const QByteArray text = sql.toUtf8();
        Handle = Tr.Owner().Raw()->prepare(&st, Tr.Raw(), unsigned(text.size()), text.constData(),
                                           unsigned(Tr.Owner().Dialect()),
                                           IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *in = Handle->getInputMetadata(&st);
        In = Message(in);
        in->release();
        IMessageMetadata *out = Handle->getOutputMetadata(&st);
        Out = Message(out);
        out->release();
    });
}

Statement::~Statement()
{
    if (!Handle)
        return;
    try {
        Status st;
        Handle->free(&st);
        Handle = nullptr;
    } catch (...) {
    }
    if (Handle)
        Handle->release();
}

void Statement::Execute()
{
    CallOn(Tr.Owner(), [&] {
        Status st;
        Handle->execute(&st, Tr.Raw(), In.Metadata(), In.Buffer(), Out.Metadata(), Out.Buffer());
    });
}

std::unique_ptr<ResultSet> Statement::Open()
{
    return CallOn(Tr.Owner(), [&] {
        Status st;
        IResultSet *rs =
            Handle->openCursor(&st, Tr.Raw(), In.Metadata(), In.Buffer(), Out.Metadata(), 0);
        return std::make_unique<ResultSet>(*this, rs);
    });
}

// ---------------------------------------------------------------- ResultSet

ResultSet::ResultSet(Statement &statement, IResultSet *handle) : Stmt(statement), Handle(handle)
{}

ResultSet::~ResultSet()
{
    if (!Handle)
        return;
    try {
        Close();
    } catch (...) {
    }
    if (Handle) {
        Handle->release();
        Handle = nullptr;
    }
}

bool ResultSet::Next()
{
    return CallOn(Stmt.Tra().Owner(), [&] {
        Status st;
        return Handle->fetchNext(&st, Stmt.Row().Buffer()) == IStatus::RESULT_OK;
    });
}

void ResultSet::Close()
{
    if (!Handle)
        return;
    CallOn(Stmt.Tra().Owner(), [&] {
        Status st;
        Handle->close(&st);
        Handle = nullptr;
    });
}

// ---------------------------------------------------------------- blobs

QByteArray ReadBlob(Transaction &transaction, ISC_QUAD id)
{
    return CallOn(transaction.Owner(), [&] {
        Status st;
        IBlob *blob = transaction.Owner().Raw()->openBlob(&st, transaction.Raw(), &id, 0, nullptr);
        QByteArray bytes;
        try {
            // The total length lets us read the whole blob without growing the buffer.
            const unsigned char items[] = {isc_info_blob_total_length};
            unsigned char info[32] = {};
            blob->getInfo(&st, sizeof items, items, sizeof info, info);
            qsizetype total = -1;
            if (info[0] == isc_info_blob_total_length) {
                const short len = short(isc_vax_integer(reinterpret_cast<char *>(info + 1), 2));
                total = isc_vax_integer(reinterpret_cast<char *>(info + 3), len);
            }
            if (total > 0)
                bytes.reserve(total);
            char chunk[65535];
            for (;;) {
                unsigned got = 0;
                const qsizetype room = total > bytes.size() ? total - bytes.size() : 0;
                char *target = chunk;
                unsigned ask = sizeof chunk;
                if (room > 0) {
                    // Read straight into the result.
                    const qsizetype at = bytes.size();
                    bytes.resize(at + std::min<qsizetype>(room, 65535));
                    target = bytes.data() + at;
                    ask = unsigned(bytes.size() - at);
                    const int r = blob->getSegment(&st, ask, target, &got);
                    bytes.resize(at + got);
                    if (r == IStatus::RESULT_NO_DATA)
                        break;
                    continue;
                }
                const int r = blob->getSegment(&st, ask, target, &got);
                if (r == IStatus::RESULT_NO_DATA)
                    break;
                bytes.append(chunk, got);
            }
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
        return bytes;
    });
}

ISC_QUAD WriteBlob(Transaction &transaction, const char *data, std::size_t size)
{
    return CallOn(transaction.Owner(), [&] {
        Status st;
        ISC_QUAD id{};
        IBlob *blob =
            transaction.Owner().Raw()->createBlob(&st, transaction.Raw(), &id, 0, nullptr);
        try {
            constexpr std::size_t segment = 65535;
            for (std::size_t at = 0; at < size; at += segment)
                blob->putSegment(&st, unsigned(std::min(segment, size - at)), data + at);
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
        return id;
    });
}

void ExecuteImmediate(Transaction &transaction, const QString &sql)
{
    CallOn(transaction.Owner(), [&] {
        Status st;
        const QByteArray text = sql.toUtf8();
        transaction.Owner().Raw()->execute(
            &st, transaction.Raw(), unsigned(text.size()), text.constData(),
            unsigned(transaction.Owner().Dialect()), nullptr, nullptr, nullptr, nullptr);
    });
}

} // namespace qelfb
