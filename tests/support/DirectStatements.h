#pragma once

// Statements on a project file behind the program's back, as its SYSDBA and without the
// file's database triggers: what a test sets up in a file or counts in it. A local
// file and a file on a test's own server alike.

#include "project/FbApi.h"

#include <QString>
#include <QStringList>

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline const std::vector<std::uint8_t> kDirectTpb = {isc_tpb_write, isc_tpb_nowait,
                                                     isc_tpb_rec_version, isc_tpb_read_committed};

inline std::unique_ptr<qelfb::Attachment> AttachDirectly(const QString &path,
                                                         const std::string &password)
{
    qelfb::Attachment::Params p;
    p.User = "SYSDBA";
    p.Password = password;
    p.NoDbTriggers = true;
    return qelfb::Attachment::Attach(path, p);
}

// Runs the statements, each committed.
inline void ExecuteDirectly(const QString &path, const std::string &password,
                            const QStringList &statements)
{
    auto att = AttachDirectly(path, password);
    {
        qelfb::Transaction tr(*att, kDirectTpb);
        for (const QString &s : statements) {
            qelfb::ExecuteImmediate(tr, s);
            tr.CommitRetaining();
        }
        tr.Commit();
    }
    att->Detach();
}

// The integer in the first column of the first row of `sql`; -1 when there is no row
// or it is null.
inline qint64 QueryIntegerDirectly(const QString &path, const std::string &password,
                                   const QString &sql)
{
    auto att = AttachDirectly(path, password);
    qint64 v = -1;
    {
        qelfb::Transaction tr(*att, kDirectTpb);
        qelfb::Statement st(tr, sql);
        auto rs = st.Open();
        if (rs->Next())
            v = st.Row().IsNull(0) ? -1 : st.Row().GetInt(0);
        rs->Close();
        tr.Commit();
    }
    att->Detach();
    return v;
}
