#pragma once

// The dialogs of a benchmark's windows: every message is answered Ok at once and no
// file is ever chosen, so nothing waits for a user.

#include "widgets/UserDialogs.h"

class TSilentDialogs final : public UserDialogs
{
public:
    QMessageBox::StandardButton showMessage(QWidget *, QMessageBox::Icon, const QString &,
                                            const QString &, QMessageBox::StandardButtons,
                                            QMessageBox::StandardButton) override
    {
        return QMessageBox::Ok;
    }
    QString chooseFile(QWidget *, const FileDialogRequest &) override { return {}; }
};
