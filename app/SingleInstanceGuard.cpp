#include "app/SingleInstanceGuard.h"

#include "app/AppConstants.h"
#include "widgets/UserDialogs.h"

#include <QDir>
#include <QStandardPaths>

namespace {
// The first copy decides at once; a little patience only covers a copy that is
// being started at the same moment.
constexpr int kLockWaitMs = 10;
} // namespace

TSingleInstanceGuard::TSingleInstanceGuard(const QString &directory)
{
    const QString dir = directory.isEmpty() ? DefaultDirectory() : directory;
    Path = QDir(dir).filePath(SingleInstanceName() + QStringLiteral(".lock"));
    Lock = std::make_unique<QLockFile>(Path);
    // A running copy holds its lock for hours: only a dead owner process makes a
    // lock stale, never the lock's age.
    Lock->setStaleLockTime(0);
}

TSingleInstanceGuard::~TSingleInstanceGuard() = default;

QString TSingleInstanceGuard::DefaultDirectory()
{
    // Per user, like a session-local name: another user's copy must not block ours.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir;
}

bool TSingleInstanceGuard::TryAcquire()
{
    if (Lock->isLocked())
        return true;
    return Lock->tryLock(kLockWaitMs);
}

bool TSingleInstanceGuard::IsHeld() const
{
    return Lock->isLocked();
}

void TSingleInstanceGuard::Release()
{
    Lock->unlock();
}

QString AlreadyRunningText()
{
    return QStringLiteral("Копия данной программы уже запущена.\nПовторный запуск программы не "
                          "разрешен.");
}

void ReportAlreadyRunning(UserDialogs &dialogs)
{
    dialogs.showMessage(nullptr, QMessageBox::Critical, ApplicationTitle(), AlreadyRunningText(),
                        QMessageBox::Ok, QMessageBox::Ok);
}
