#pragma once

// Small helpers shared by the project tests: results to add, raw access to a file.

#include "measure/MsrResult.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/DirectStatements.h"
#include "tests/support/SyntheticResults.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTime>

#include <ibase.h>
#include <sys/mount.h>

#include <clocale>

#include <memory>
#include <vector>

namespace testutil {

// The C library's and Qt's default locale set to `name` for a scope.
class TLocaleScope
{
public:
    explicit TLocaleScope(const QByteArray &name)
        : FormerC(std::setlocale(LC_ALL, nullptr)), FormerQt(QLocale())
    {
        Ok = std::setlocale(LC_ALL, name.constData()) != nullptr;
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~TLocaleScope()
    {
        std::setlocale(LC_ALL, FormerC.constData());
        QLocale::setDefault(FormerQt);
    }
    TLocaleScope(const TLocaleScope &) = delete;
    TLocaleScope &operator=(const TLocaleScope &) = delete;
    bool Ok = false;

private:
    const QByteArray FormerC;
    const QLocale FormerQt;
};

// Fresh project files in a folder, each a copy of one empty project created on first
// use (creating a project costs far more than copying one).
class TEmptyProjects
{
public:
    explicit TEmptyProjects(const QTemporaryDir &dir) : Dir(dir) {}
    // The path of a new empty project; empty when it could not be made.
    QString Next()
    {
        if (Template.isEmpty()) {
            TMainDataModule creator;
            if (!creator.CreateProjectDatabase(Dir.filePath("template.fdb")))
                return QString();
            Template = Dir.filePath("template.fdb");
        }
        const QString path = Dir.filePath(QString("p%1.fdb").arg(++Serial));
        return QFile::copy(Template, path) ? path : QString();
    }

private:
    const QTemporaryDir &Dir;
    QString Template;
    int Serial = 0;
};

// Days since 30 December 1899, computed the way the download does: a whole day plus
// the time as milliseconds of a day.
inline TDateTime MakeDateTime(int y, int mo, int d, int h, int mi, int s)
{
    const double day = double(QDate(1899, 12, 30).daysTo(QDate(y, mo, d)));
    return day + double((h * 3600 + mi * 60 + s) * 1000) / 86400000.0;
}

inline TMsrResult MakeResult(TDateTime when, int number, int samples = 16)
{
    return TSyntheticResult(when, number)
        .Rate(10)
        .Atmosphere(1000)
        .Factor(3)
        .Scale(0.1)
        .Coeffs(1.5, 2.5)
        .Samples(std::uint32_t(samples),
                 [number](std::uint32_t i) { return float(number) + float(i) * 0.25f; });
}

// The password of the local engine's SYSDBA that the tests use.
inline const std::string kRawPassword = "pinecrest";

inline std::unique_ptr<qelfb::Attachment> RawAttach(const QString &path)
{
    return AttachDirectly(path, kRawPassword);
}

inline const std::vector<std::uint8_t> &kRawTpb = kDirectTpb;

// Runs statements on a file and commits.
inline void RawExecute(const QString &path, const QStringList &statements)
{
    ExecuteDirectly(path, kRawPassword, statements);
}

// One integer from a query on a file.
inline qint64 RawScalar(const QString &path, const QString &sql)
{
    return QueryIntegerDirectly(path, kRawPassword, sql);
}

// Takes the change journal's objects out of a project: the instrument's own tables
// alone, as in a project made before the journal existed.
inline void DropJournal(const QString &path)
{
    RawExecute(path, {QStringLiteral("DROP TRIGGER CHANGE_JOURNAL_RESULTS"),
                      QStringLiteral("DROP TRIGGER CHANGE_JOURNAL_SYSTEM"),
                      QStringLiteral("DROP TABLE CHANGE_JOURNAL_NOTE"),
                      QStringLiteral("DROP TABLE CHANGE_JOURNAL"),
                      QStringLiteral("DROP GENERATOR CHANGE_JOURNAL_GEN")});
}

// A small tmpfs at `dir`, unmounted by the destructor; Mounted() is false where the
// test may not mount (then it skips).
class TTinyDisk
{
public:
    TTinyDisk(const QString &dir, qint64 bytes) : Dir(QFile::encodeName(dir))
    {
        QDir().mkpath(dir);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        Ok = mount("tmpfs", Dir.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~TTinyDisk()
    {
        if (Ok)
            umount2(Dir.constData(), MNT_DETACH);
    }
    bool Mounted() const { return Ok; }

private:
    QByteArray Dir;
    bool Ok = false;
};

// The stored image of `r`, byte for byte.
inline QByteArray ImageOf(const TMsrResult &r)
{
    const std::vector<std::uint8_t> bytes = EncodeMsrImage(r);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// `r`'s image written to `name` in `dir`; the path.
inline QString WriteImage(const QTemporaryDir &dir, const QString &name, const TMsrResult &r)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(ImageOf(r)) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace testutil
