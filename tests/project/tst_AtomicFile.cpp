// Files written whole or not at all: the new content in full, or the old file as it
// was with the system's reason, and never a part of a file left behind.
#include "project/AtomicFile.h"
#include "tests/project/ProjectTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace testutil;

namespace {

QByteArray Bytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 251);
    return data;
}

QByteArray Contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;

private slots:
    void writesTheWholeContent_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no file yet
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("a new file") << QByteArray() << QByteArray("one line\r\n");
        QTest::newRow("replacing a longer file") << Bytes(5000) << QByteArray("short");
        QTest::newRow("emptying a file") << QByteArray("old") << QByteArray();
        QTest::newRow("more than one write buffer") << QByteArray("old") << Bytes(3 << 20);
    }
    void writesTheWholeContent()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, data);
        const QString folder = Dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/out.bin");
        if (!before.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
        }
        QString reason = QStringLiteral("untouched");
        QVERIFY(WriteFileAtomically(path, data, &reason));
        QCOMPARE(reason, QStringLiteral("untouched"));
        QCOMPARE(Contents(path), data);
        QCOMPARE(Entries(folder), QStringList{QStringLiteral("out.bin")});
    }

    void missingFolderWritesNothing()
    {
        const QString folder = Dir.filePath(QStringLiteral("not-there"));
        QString reason;
        QVERIFY(!WriteFileAtomically(folder + QStringLiteral("/out.bin"), "data", &reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(
            !WriteFileAtomically(folder + QStringLiteral("/out.bin"), "data")); // no reason asked
    }

    // A disk that cannot hold the new content: the old file stays as it was, nothing
    // else is left, and the reason is the system's. A large content fails while it is
    // written (the disk takes a part of it first), a small one on a full disk when it
    // is committed (it waited in the buffer).
    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("full");
        QTest::newRow("fails while writing") << qsizetype(1 << 20) << false;
        QTest::newRow("fails at the commit") << qsizetype(100) << true;
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, full);
        const QString folder = Dir.filePath(QStringLiteral("tiny-%1").arg(size));
        TTinyDisk disk(folder, 64 * 1024);
        if (!disk.Mounted())
            QSKIP("a tmpfs cannot be mounted here (needs root and mount rights)");
        const QString path = folder + QStringLiteral("/out.bin");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old content") == 11);
        }
        QStringList left{QStringLiteral("out.bin")};
        if (full) {
            left.prepend(QStringLiteral("filler"));
            QFile filler(folder + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        QString reason;
        QVERIFY(!WriteFileAtomically(path, Bytes(size), &reason));
        QCOMPARE(reason, qt_error_string(ENOSPC));
        QCOMPARE(Contents(path), QByteArray("old content"));
        QCOMPARE(Entries(folder), left);
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_AtomicFile.moc"
