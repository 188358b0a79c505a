#pragma once

// Files written whole or not at all: the exports, the series table, the images and
// pictures qel-cli writes.

#include <QByteArrayView>
#include <QString>

// Writes `data` to `fileName` beside it and renames it into place once complete, so the
// file is either the whole new content or what it was before (a failure leaves an
// existing file untouched and no partial file behind). False with the system's reason
// in `errorText` (when given).
bool WriteFileAtomically(const QString &fileName, QByteArrayView data,
                         QString *errorText = nullptr);
