#pragma once

// Statements on a project of a lab server (tests/support/LabServer.h) as its SYSDBA,
// behind the program's back: what a test sets up in the file or counts in it.

#include "project/FbApi.h"
#include "tests/support/LabServer.h"

#include <QPair>
#include <QString>

#include <ibase.h>

#include <memory>

namespace labsql {

inline const std::vector<std::uint8_t> kWriteTpb = {isc_tpb_write, isc_tpb_nowait,
                                                    isc_tpb_read_committed, isc_tpb_rec_version};

// A direct connection as SYSDBA without the file's database triggers.
inline std::unique_ptr<qelfb::Attachment> Direct(const TLabServer &server, const QString &name)
{
    qelfb::Attachment::Params p;
    p.User = "SYSDBA";
    p.Password = server.Password.toStdString();
    p.NoDbTriggers = true;
    return qelfb::Attachment::Attach(server.Path(name), p);
}

// Runs `sql` and commits it.
inline void Execute(const TLabServer &server, const QString &name, const QString &sql)
{
    auto att = Direct(server, name);
    {
        qelfb::Transaction tr(*att, kWriteTpb);
        qelfb::ExecuteImmediate(tr, sql);
        tr.Commit();
    }
    att->Detach();
}

// The first column of the first row of `sql`; -1 when there is no row.
inline qint64 Scalar(const TLabServer &server, const QString &name, const QString &sql)
{
    auto att = Direct(server, name);
    qint64 v = -1;
    {
        qelfb::Transaction tr(*att, kWriteTpb);
        qelfb::Statement st(tr, sql);
        auto rs = st.Open();
        if (rs->Next())
            v = st.Row().GetInt(0);
        rs->Close();
        tr.Commit();
    }
    att->Detach();
    return v;
}

// Rows in the file, and distinct (date-time, number) among them.
inline QPair<qint64, qint64> Counted(const TLabServer &server, const QString &name)
{
    return {Scalar(server, name, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE")),
            Scalar(server, name,
                   QStringLiteral("SELECT COUNT(*) FROM (SELECT DISTINCT MEASURE_DATE, "
                                  "MEASURE_NUMBER FROM MEASURE_RESULT_TABLE)"))};
}

} // namespace labsql
