#pragma once

// The name of whoever works at this workstation, as the change journal records it
// until the user says otherwise: the account's full name, else its login.

#include <QString>

QString DefaultOperatorName();
