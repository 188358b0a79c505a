#include "project/FbApi.h"

#include "project/EngineProcess.h"
#include "project/FbCall.h"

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

using namespace detail;

[[noreturn]] void detail::Raise(const FbException &e)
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
    auto attachment = Connect(link.isEmpty() ? path : link, params, 0, nullptr);
    attachment->Link = std::exchange(guard.Name, QString());
    return attachment;
}

namespace {

// The per-connection configuration (isc_dpb_config) of a connection to a server.
std::string ServerConnectionConfig(bool plainAllowed)
{
    // Without the opt-in nothing of the connection, the password exchange included,
    // may be read or downgraded by the network: encryption is required, and only SRP
    // (which gives the key) is offered. With it, the client's usual defaults.
    return plainAllowed ? "WireCrypt = Enabled\nAuthClient = Srp256, Srp, Legacy_Auth\n"
                        : "WireCrypt = Required\nAuthClient = Srp256, Srp\n";
}

} // namespace

std::unique_ptr<Attachment> Attachment::Create(const QString &path, const Params &params,
                                               int pageSize, const char *charset)
{
    return Connect(path, params, pageSize, charset);
}

std::unique_ptr<Attachment> Attachment::Connect(const QString &path, const Params &params,
                                                int createPageSize, const char *createCharset)
{
    const bool create = createPageSize > 0;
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
            if (IsServerPath(path))
                dpb->insertString(&st, isc_dpb_config,
                                  ServerConnectionConfig(params.PlainAllowed).c_str());
            if (create) {
                dpb->insertInt(&st, isc_dpb_page_size, createPageSize);
                if (createCharset)
                    dpb->insertString(&st, isc_dpb_set_db_charset, createCharset);
            }
            IProvider *provider = Master()->getDispatcher();
            const QByteArray file = QFile::encodeName(path);
            const EngineUseNote note;
            try {
                handle =
                    create
                        ? provider->createDatabase(&st, file.constData(), dpb->getBufferLength(&st),
                                                   dpb->getBuffer(&st))
                        : provider->attachDatabase(&st, file.constData(), dpb->getBufferLength(&st),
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
        attachment->ReportTo(params.Watch, generation, create);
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
        attachment->ReportTo(watch, generation, true);
        return attachment;
    });
}

void Attachment::ReportTo(const std::shared_ptr<ConnectionWatch> &watch, int generation,
                          bool created)
{
    if (!watch)
        return;
    if (created && watch->Generation() != generation) {
        // Ended while it was being made: the new file goes again, as nobody waits
        // for it any more.
        Drop();
        throw EDatabaseError(QStringLiteral("The connection was ended while it was being made"));
    }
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
            // The detach fails (EDatabaseError) on a connection the server or the
            // network dropped, or one ended through the watch. A destructor cannot
            // report it; the interface is released below, and what was not committed
            // is the engine's to roll back.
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
        // The rollback fails (EDatabaseError) when the connection is already gone, and
        // the engine then rolls the transaction back itself. A destructor cannot report
        // it; the interface is released below.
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

} // namespace qelfb
