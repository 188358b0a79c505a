#include "project/AtomicFile.h"

#include <QSaveFile>

bool WriteFileAtomically(const QString &fileName, QByteArrayView data, QString *errorText)
{
    QSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    // A write the disk takes only in part returns short without a reason; the next one
    // fails with it ("No space left on device").
    for (qsizetype done = 0; ok && done < data.size();) {
        const qint64 written = file.write(data.data() + done, data.size() - done);
        ok = written > 0;
        done += ok ? qsizetype(written) : 0;
    }
    // What waits in the buffer is written out here, not left to commit(): QSaveFile
    // (Qt 6.4) overlooks a failure of that last write and would put the shortened file
    // in place of the old one.
    ok = ok && file.flush();
    if (ok && file.commit())
        return true;
    // Not committed, what was written aside goes with `file`.
    if (errorText)
        *errorText = file.errorString();
    return false;
}
