// The material and object of every stored result without reading the images: the
// engine cuts the eight bytes out of each blob and hands back only those.
#include "project/FbApi.h"
#include "project/MainDataModuleParts.h"

void TMainDataModule::ReadStoredHeaders(
    const std::function<void(std::int64_t, const QByteArray &)> &visit)
{
    if (!IsProjectOpen())
        throw EDatabaseError(QStringLiteral("Проект не открыт"));
    // On a server through the runner: `visit` then runs on its thread, while the
    // caller waits.
    WithConnection([&] {
        qelfb::Statement st(
            *pFIBTransaction,
            QStringLiteral("SELECT MEASURE_RESULT_TABLE_PK, CAST(SUBSTRING(MEASURE_DATA "
                           "FROM 21 FOR 8) AS VARCHAR(8) CHARACTER SET OCTETS) FROM "
                           "MEASURE_RESULT_TABLE"));
        auto rs = st.Open();
        while (rs->Next()) {
            const qelfb::Message &row = st.Row();
            if (row.IsNull(0) || row.IsNull(1))
                continue;
            visit(row.GetInt(0), row.GetText(1));
        }
        rs->Close();
    });
}
