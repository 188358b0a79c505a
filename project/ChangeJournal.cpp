/*
 * Creates the change journal that triggers keep inside the database, and reads it back and
 * restores tests from it. The schema makes a journal table, a generator for its keys, a note table
 * private to each connection, and two triggers: one records inserts, updates and deletions of test
 * results, the other records updates of the project description. The who-and-when columns of each
 * entry come from session context values. A connection sets these through an execute block made
 * from kContextParams and kContextAssignments and bound by BindJournalContext, and it must run
 * that block before its changes for them to carry its operator and program. StartJournal installs
 * the schema only while no other connection is open. ReadJournal pages through entries newest
 * first, and RestoreFromJournal stores a deleted test again from its DELETE entry.
 */
#include "project/ChangeJournal.h"

#include "project/FbTimestamp.h"
#include "project/FieldDisplay.h"

#include <QStringList>

#include <ibase.h>

namespace {

// The columns every entry fills with who made the change and when: the engine's
// clock and user, and what this program's connection says of itself (empty for
// another program).
const char *const kWhoColumns =
    "CHANGE_JOURNAL_PK, CHANGED_AT, UTC_OFFSET, LOGIN_NAME, OPERATOR_NAME, PROGRAM_NAME";
// These are six expressions in the same order as kWhoColumns. The last three read the session
// context that kContextAssignments sets, so a connection that never ran that block leaves them
// null.
const char *const kWhoValues =
    "GEN_ID(CHANGE_JOURNAL_GEN, 1), CURRENT_TIMESTAMP, "
    "RDB$GET_CONTEXT('USER_SESSION', 'QEL_UTC_OFFSET'), CURRENT_USER, "
    "CAST(RDB$GET_CONTEXT('USER_SESSION', 'QEL_OPERATOR') AS VARCHAR(255) CHARACTER SET OCTETS), "
    "CAST(RDB$GET_CONTEXT('USER_SESSION', 'QEL_PROGRAM') AS VARCHAR(64) CHARACTER SET OCTETS)";

// The %1 and %2 markers take the column list and the value list that every entry shares. An insert
// is logged as RESTORE only while RestoreFromJournal has set QEL_RESTORED_FROM for the
// transaction. An update appends each changed column's name after a space, and TRIM drops the
// leading one: a change to date and comment gives "MEASURE_DATE MEASURE_COMMENT". Old and new
// values are filled only for those columns and are null for the rest.
QString ResultsTrigger()
{
    // An update that stores what was there (the whole row is written back on every
    // save of a comment) gives no entry; a changed one keeps the old and new values of
    // the columns that changed. A deletion keeps the whole row, image included, and the
    // reason its delete statement left in CHANGE_JOURNAL_NOTE.
    return QStringLiteral(
               "CREATE TRIGGER CHANGE_JOURNAL_RESULTS FOR MEASURE_RESULT_TABLE ACTIVE AFTER "
               "INSERT OR UPDATE OR DELETE POSITION 100 AS\n"
               "DECLARE CHANGED VARCHAR(200) CHARACTER SET OCTETS = '';\n"
               "DECLARE C_KEY BOOLEAN; DECLARE C_DATE BOOLEAN; DECLARE C_TIME BOOLEAN;\n"
               "DECLARE C_NUMBER BOOLEAN; DECLARE C_DATA BOOLEAN; DECLARE C_COMMENT BOOLEAN;\n"
               "DECLARE WHY BLOB SUB_TYPE 0;\n"
               "DECLARE FROM_ENTRY BIGINT;\n"
               "BEGIN\n"
               "  IF (INSERTING) THEN\n"
               "  BEGIN\n"
               "    FROM_ENTRY = RDB$GET_CONTEXT('USER_TRANSACTION', 'QEL_RESTORED_FROM');\n"
               "    INSERT INTO CHANGE_JOURNAL (%1, ACTION_NAME, RESULT_PK, MEASURE_DATE, "
               "MEASURE_NUMBER, NEW_DATE, NEW_TIME, NEW_NUMBER, NEW_TEXT, RESTORED_FROM) VALUES "
               "(%2, IIF(:FROM_ENTRY IS NULL, 'ADD', 'RESTORE'), NEW.MEASURE_RESULT_TABLE_PK, "
               "NEW.MEASURE_DATE, NEW.MEASURE_NUMBER, NEW.MEASURE_DATE, NEW.MEASURE_TIME, "
               "NEW.MEASURE_NUMBER, NEW.MEASURE_COMMENT, :FROM_ENTRY);\n"
               "  END\n"
               "  ELSE IF (UPDATING) THEN\n"
               "  BEGIN\n"
               "    C_KEY = NEW.MEASURE_RESULT_TABLE_PK IS DISTINCT FROM "
               "OLD.MEASURE_RESULT_TABLE_PK;\n"
               "    C_DATE = NEW.MEASURE_DATE IS DISTINCT FROM OLD.MEASURE_DATE;\n"
               "    C_TIME = NEW.MEASURE_TIME IS DISTINCT FROM OLD.MEASURE_TIME;\n"
               "    C_NUMBER = NEW.MEASURE_NUMBER IS DISTINCT FROM OLD.MEASURE_NUMBER;\n"
               "    C_DATA = NEW.MEASURE_DATA IS DISTINCT FROM OLD.MEASURE_DATA;\n"
               "    C_COMMENT = NEW.MEASURE_COMMENT IS DISTINCT FROM OLD.MEASURE_COMMENT;\n"
               "    IF (C_KEY) THEN CHANGED = CHANGED || ' MEASURE_RESULT_TABLE_PK';\n"
               "    IF (C_DATE) THEN CHANGED = CHANGED || ' MEASURE_DATE';\n"
               "    IF (C_TIME) THEN CHANGED = CHANGED || ' MEASURE_TIME';\n"
               "    IF (C_NUMBER) THEN CHANGED = CHANGED || ' MEASURE_NUMBER';\n"
               "    IF (C_DATA) THEN CHANGED = CHANGED || ' MEASURE_DATA';\n"
               "    IF (C_COMMENT) THEN CHANGED = CHANGED || ' MEASURE_COMMENT';\n"
               "    IF (CHANGED <> '') THEN\n"
               "      INSERT INTO CHANGE_JOURNAL (%1, ACTION_NAME, RESULT_PK, NEW_KEY, "
               "MEASURE_DATE, MEASURE_NUMBER, CHANGED_FIELDS, OLD_DATE, OLD_TIME, OLD_NUMBER, "
               "OLD_DATA, OLD_TEXT, NEW_DATE, NEW_TIME, NEW_NUMBER, NEW_DATA, NEW_TEXT) VALUES "
               "(%2, 'CHANGE', OLD.MEASURE_RESULT_TABLE_PK, IIF(:C_KEY, "
               "NEW.MEASURE_RESULT_TABLE_PK, NULL), OLD.MEASURE_DATE, OLD.MEASURE_NUMBER, "
               "TRIM(:CHANGED), IIF(:C_DATE, OLD.MEASURE_DATE, NULL), IIF(:C_TIME, "
               "OLD.MEASURE_TIME, NULL), IIF(:C_NUMBER, OLD.MEASURE_NUMBER, NULL), IIF(:C_DATA, "
               "OLD.MEASURE_DATA, NULL), IIF(:C_COMMENT, OLD.MEASURE_COMMENT, NULL), IIF(:C_DATE, "
               "NEW.MEASURE_DATE, NULL), IIF(:C_TIME, NEW.MEASURE_TIME, NULL), IIF(:C_NUMBER, "
               "NEW.MEASURE_NUMBER, NULL), IIF(:C_DATA, NEW.MEASURE_DATA, NULL), IIF(:C_COMMENT, "
               "NEW.MEASURE_COMMENT, NULL));\n"
               "  END\n"
               "  ELSE\n"
               "  BEGIN\n"
               "    SELECT FIRST 1 REASON FROM CHANGE_JOURNAL_NOTE WHERE RESULT_PK = "
               "OLD.MEASURE_RESULT_TABLE_PK INTO :WHY;\n"
               "    INSERT INTO CHANGE_JOURNAL (%1, ACTION_NAME, RESULT_PK, MEASURE_DATE, "
               "MEASURE_NUMBER, OLD_DATE, OLD_TIME, OLD_NUMBER, OLD_DATA, OLD_TEXT, REASON) "
               "VALUES (%2, 'DELETE', OLD.MEASURE_RESULT_TABLE_PK, OLD.MEASURE_DATE, "
               "OLD.MEASURE_NUMBER, OLD.MEASURE_DATE, OLD.MEASURE_TIME, OLD.MEASURE_NUMBER, "
               "OLD.MEASURE_DATA, OLD.MEASURE_COMMENT, :WHY);\n"
               "  END\n"
               "END")
        .arg(QLatin1String(kWhoColumns), QLatin1String(kWhoValues));
}

// Fires on updates only. Changes to the key or DEVICE_NAME are named in CHANGED_FIELDS without
// their values. The data version goes into the NUMBER columns and the description into the TEXT
// columns, each only when it changed.
QString SystemTrigger()
{
    return QStringLiteral(
               "CREATE TRIGGER CHANGE_JOURNAL_SYSTEM FOR SYSTEM_TABLE ACTIVE AFTER UPDATE "
               "POSITION 100 AS\n"
               "DECLARE CHANGED VARCHAR(200) CHARACTER SET OCTETS = '';\n"
               "DECLARE C_VERSION BOOLEAN; DECLARE C_TEXT BOOLEAN;\n"
               "BEGIN\n"
               "  C_VERSION = NEW.DEVICE_DATA_VERSION IS DISTINCT FROM OLD.DEVICE_DATA_VERSION;\n"
               "  C_TEXT = NEW.PROJECT_DESCRIPTION IS DISTINCT FROM OLD.PROJECT_DESCRIPTION;\n"
               "  IF (NEW.SYSTEM_TABLE_PK IS DISTINCT FROM OLD.SYSTEM_TABLE_PK) THEN CHANGED = "
               "CHANGED || ' SYSTEM_TABLE_PK';\n"
               "  IF (NEW.DEVICE_NAME IS DISTINCT FROM OLD.DEVICE_NAME) THEN CHANGED = CHANGED "
               "|| ' DEVICE_NAME';\n"
               "  IF (C_VERSION) THEN CHANGED = CHANGED || ' DEVICE_DATA_VERSION';\n"
               "  IF (C_TEXT) THEN CHANGED = CHANGED || ' PROJECT_DESCRIPTION';\n"
               "  IF (CHANGED <> '') THEN\n"
               "    INSERT INTO CHANGE_JOURNAL (%1, ACTION_NAME, CHANGED_FIELDS, OLD_NUMBER, "
               "OLD_TEXT, NEW_NUMBER, NEW_TEXT) VALUES (%2, 'DESCRIPTION', TRIM(:CHANGED), "
               "IIF(:C_VERSION, OLD.DEVICE_DATA_VERSION, NULL), IIF(:C_TEXT, "
               "OLD.PROJECT_DESCRIPTION, NULL), IIF(:C_VERSION, NEW.DEVICE_DATA_VERSION, NULL), "
               "IIF(:C_TEXT, NEW.PROJECT_DESCRIPTION, NULL));\n"
               "END")
        .arg(QLatin1String(kWhoColumns), QLatin1String(kWhoValues));
}

// The key's index is descending: the journal is read newest first, a page at a time,
// and one index serves both the key and that order.
QStringList MakeSchema()
{
    // The order matters: the triggers refer to the table, the generator and the note table, and
    // the grants name the triggers, so each object is created before anything that uses it.
    return {
        QStringLiteral(
            "CREATE TABLE CHANGE_JOURNAL(CHANGE_JOURNAL_PK BIGINT NOT NULL,CHANGED_AT TIMESTAMP "
            "NOT NULL,UTC_OFFSET SMALLINT,LOGIN_NAME VARCHAR(63) CHARACTER SET "
            "OCTETS,OPERATOR_NAME BLOB SUB_TYPE 0 SEGMENT SIZE 256,PROGRAM_NAME VARCHAR(64) "
            "CHARACTER SET OCTETS,ACTION_NAME VARCHAR(16) CHARACTER SET OCTETS NOT "
            "NULL,RESULT_PK INTEGER,NEW_KEY INTEGER,MEASURE_DATE TIMESTAMP,MEASURE_NUMBER "
            "INTEGER,CHANGED_FIELDS VARCHAR(200) CHARACTER SET OCTETS,OLD_DATE "
            "TIMESTAMP,OLD_TIME TIMESTAMP,OLD_NUMBER INTEGER,OLD_DATA BLOB SUB_TYPE 0 SEGMENT "
            "SIZE 256,OLD_TEXT BLOB SUB_TYPE 0 SEGMENT SIZE 256,NEW_DATE TIMESTAMP,NEW_TIME "
            "TIMESTAMP,NEW_NUMBER INTEGER,NEW_DATA BLOB SUB_TYPE 0 SEGMENT SIZE 256,NEW_TEXT "
            "BLOB SUB_TYPE 0 SEGMENT SIZE 256,REASON BLOB SUB_TYPE 0 SEGMENT SIZE "
            "256,RESTORED_FROM BIGINT,CONSTRAINT CHANGE_JOURNAL_NEWEST PRIMARY KEY "
            "(CHANGE_JOURNAL_PK) USING DESCENDING INDEX CHANGE_JOURNAL_NEWEST);"),
        QStringLiteral("CREATE GENERATOR CHANGE_JOURNAL_GEN;"),
        QStringLiteral(
            "CREATE INDEX CHANGE_JOURNAL_TEST ON CHANGE_JOURNAL (MEASURE_DATE, MEASURE_NUMBER);"),
        // Where a delete statement leaves the reason for the trigger; each connection
        // sees only its own rows, gone at its commit.
        QStringLiteral("CREATE GLOBAL TEMPORARY TABLE CHANGE_JOURNAL_NOTE(RESULT_PK "
                       "INTEGER,REASON BLOB SUB_TYPE 0 SEGMENT SIZE 256) ON COMMIT DELETE ROWS;"),
        ResultsTrigger(),
        SystemTrigger(),
        // The triggers write the journal whoever changes a test; the users read it and
        // may not change it (the owner and the administrators alone can).
        QStringLiteral("GRANT INSERT ON CHANGE_JOURNAL TO TRIGGER CHANGE_JOURNAL_RESULTS;"),
        QStringLiteral("GRANT INSERT ON CHANGE_JOURNAL TO TRIGGER CHANGE_JOURNAL_SYSTEM;"),
        QStringLiteral(
            "GRANT USAGE ON GENERATOR CHANGE_JOURNAL_GEN TO TRIGGER CHANGE_JOURNAL_RESULTS;"),
        QStringLiteral(
            "GRANT USAGE ON GENERATOR CHANGE_JOURNAL_GEN TO TRIGGER CHANGE_JOURNAL_SYSTEM;"),
        QStringLiteral("GRANT SELECT ON CHANGE_JOURNAL_NOTE TO TRIGGER CHANGE_JOURNAL_RESULTS;"),
        QStringLiteral("GRANT SELECT ON CHANGE_JOURNAL TO PUBLIC;"),
        QStringLiteral("GRANT SELECT, INSERT, DELETE ON CHANGE_JOURNAL_NOTE TO PUBLIC;"),
    };
}

// A name's index is its TJournalAction value, so this order must follow the first six values of
// that enum.
const char *const kActionNames[] = {"ADD", "CHANGE", "DELETE", "RESTORE", "DESCRIPTION", "START"};

// Any name not in the list, such as one written by a newer schema, maps to Other rather than
// failing.
TJournalAction ActionOf(const QByteArray &name)
{
    for (int i = 0; i < int(std::size(kActionNames)); ++i)
        if (name == kActionNames[i])
            return TJournalAction(i);
    return TJournalAction::Other;
}

// A null column becomes an invalid QVariant, which callers read as "not recorded".
QVariant IntOrNull(const qelfb::Message &m, int i)
{
    return m.IsNull(i) ? QVariant() : QVariant(qint64(m.GetInt(i)));
}

QVariant DateOrNull(const qelfb::Message &m, int i)
{
    return m.IsNull(i) ? QVariant() : QVariant(TimestampToDateTime(m.GetTimestamp(i)));
}

// A text blob read inside the row when short (the journal's list needs no blob opened
// per entry, which on a server would cost a round trip each), else by its id.
constexpr int kInlineText = 1000;

// Gives three select columns for one blob: its first kInlineText bytes as a string, its full
// length in bytes, and the blob itself.
QString InlineTextColumns(const char *column)
{
    return QStringLiteral("CAST(SUBSTRING(%1 FROM 1 FOR %2) AS VARCHAR(%2) CHARACTER SET "
                          "OCTETS), OCTET_LENGTH(%1), %1")
        .arg(QLatin1String(column))
        .arg(kInlineText);
}

// Uses the three columns from first onward. A null blob gives an invalid QVariant. A length up to
// 1000 means the string already holds all of the text. A longer text, for example 1500 bytes, is
// read from the blob.
QVariant ReadInlineText(qelfb::Transaction &tr, const qelfb::Message &m, int first)
{
    if (m.IsNull(first + 2))
        return QVariant();
    if (m.GetInt(first + 1) <= kInlineText)
        return DecodeStoredText(m.GetText(first));
    return DecodeStoredText(qelfb::ReadBlob(tr, m.GetBlobId(first + 2)));
}

// Each name adds three columns, so the four texts take 12 columns after the fixed ones, in this
// order.
const char *const kTextColumns[] = {"OPERATOR_NAME", "OLD_TEXT", "NEW_TEXT", "REASON"};
// Columns 0 to 19 are the twenty fixed ones in JournalSelect, from CHANGE_JOURNAL_PK to
// RESTORED_FROM. The operator's three columns then start at 20, OLD_TEXT's at 23, NEW_TEXT's at 26
// and REASON's at 29.
constexpr int kFirstText = 20; // the position of the first text's columns in the select

// Placeholders come in the order Before, then date and number, and ReadJournal binds them in that
// same order. Before pages by key: if the last entry shown has id 500, Before = 500 returns the
// entries below it, newest first, with at most Limit rows when Limit is positive.
QString JournalSelect(const TJournalQuery &query)
{
    QStringList where;
    if (query.Before > 0)
        where << QStringLiteral("CHANGE_JOURNAL_PK < ?");
    if (query.OneTest)
        where << QStringLiteral("MEASURE_DATE = ? AND MEASURE_NUMBER = ?");
    QStringList texts;
    for (const char *c : kTextColumns)
        texts << InlineTextColumns(c);
    return QStringLiteral(
               "SELECT %1 CHANGE_JOURNAL_PK, CHANGED_AT, UTC_OFFSET, LOGIN_NAME, PROGRAM_NAME, "
               "ACTION_NAME, RESULT_PK, NEW_KEY, MEASURE_DATE, MEASURE_NUMBER, CHANGED_FIELDS, "
               "OLD_DATE, OLD_TIME, OLD_NUMBER, OCTET_LENGTH(OLD_DATA), NEW_DATE, NEW_TIME, "
               "NEW_NUMBER, OCTET_LENGTH(NEW_DATA), RESTORED_FROM, %2 FROM CHANGE_JOURNAL %3 "
               "ORDER BY CHANGE_JOURNAL_PK DESC")
        .arg(query.Limit > 0 ? QStringLiteral("FIRST %1").arg(query.Limit) : QString(),
             texts.join(QStringLiteral(", ")),
             where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where.join(" AND "));
}

// The column indices here must match the select list in JournalSelect.
TJournalEntry ReadEntry(qelfb::Transaction &tr, const qelfb::Message &m)
{
    TJournalEntry e;
    e.Id = m.GetInt(0);
    e.ChangedAt = TimestampToDateTime(m.GetTimestamp(1));
    e.UtcOffset = IntOrNull(m, 2);
    e.Login = m.IsNull(3) ? QString() : QString::fromUtf8(m.GetText(3));
    e.Program = m.IsNull(4) ? QString() : QString::fromUtf8(m.GetText(4));
    e.Action = ActionOf(m.GetText(5).trimmed());
    e.ResultKey = IntOrNull(m, 6);
    e.NewKey = IntOrNull(m, 7);
    e.TestDate = DateOrNull(m, 8);
    e.TestNumber = IntOrNull(m, 9);
    if (!m.IsNull(10))
        e.ChangedFields =
            QString::fromLatin1(m.GetText(10)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // For the data blobs only their byte length is read, with -1 when null, so a list of entries
    // never loads the images. Text is filled in below.
    e.Old = {DateOrNull(m, 11), DateOrNull(m, 12), IntOrNull(m, 13),
             m.IsNull(14) ? -1 : m.GetInt(14), QVariant()};
    e.New = {DateOrNull(m, 15), DateOrNull(m, 16), IntOrNull(m, 17),
             m.IsNull(18) ? -1 : m.GetInt(18), QVariant()};
    e.RestoredFrom = IntOrNull(m, 19);
    e.Operator = ReadInlineText(tr, m, kFirstText).toString();
    e.Old.Text = ReadInlineText(tr, m, kFirstText + 3);
    e.New.Text = ReadInlineText(tr, m, kFirstText + 6);
    e.Reason = ReadInlineText(tr, m, kFirstText + 9).toString();
    return e;
}

// An invalid value, or one that DateTimeToTimestamp cannot convert, is bound as null.
void BindTimestamp(qelfb::Message &params, int i, const QVariant &value)
{
    const auto ts = value.isValid() ? DateTimeToTimestamp(value.toDouble()) : std::nullopt;
    if (ts)
        params.SetTimestamp(i, *ts);
    else
        params.SetNull(i);
}

// An empty text is stored as null, not as an empty string.
void BindText(qelfb::Message &params, int i, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        params.SetNull(i);
    else
        params.SetText(i, bytes);
}

// The context's three values in a block's declaration and its assignments.
const char *const kContextParams =
    "OPERATOR_NAME VARCHAR(255) CHARACTER SET OCTETS = ?, PROGRAM_NAME VARCHAR(64) "
    "CHARACTER SET OCTETS = ?, UTC_OFFSET INTEGER = ?";
// X only receives the result of RDB$SET_CONTEXT. The USER_SESSION values last for the connection,
// so the triggers fired by its later statements read them.
const char *const kContextAssignments =
    "X = RDB$SET_CONTEXT('USER_SESSION', 'QEL_OPERATOR', OPERATOR_NAME); "
    "X = RDB$SET_CONTEXT('USER_SESSION', 'QEL_PROGRAM', PROGRAM_NAME); "
    "X = RDB$SET_CONTEXT('USER_SESSION', 'QEL_UTC_OFFSET', UTC_OFFSET);";

} // namespace

// Built on first use and shared after that; StartJournal writes these statements in this order.
const QStringList &JournalSchema()
{
    static const QStringList schema = MakeSchema();
    return schema;
}

// Tells whether the journal table exists by checking the system catalogue for its name.
bool HoldsJournal(qelfb::Transaction &transaction)
{
    qelfb::Statement st(transaction, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                                    "RDB$RELATION_NAME = 'CHANGE_JOURNAL'"));
    auto rs = st.Open();
    const bool found = rs->Next() && st.Row().GetInt(0) > 0;
    rs->Close();
    return found;
}

// Commits each statement before running the next, because later statements refer to the objects
// that earlier ones create. A failure partway leaves the statements already run committed.
void WriteJournalSchema(qelfb::Transaction &transaction)
{
    for (const QString &statement : JournalSchema()) {
        qelfb::ExecuteImmediate(transaction, statement);
        transaction.CommitRetaining();
    }
}

// Counts user connections other than this one, since MON$SYSTEM_FLAG = 0 leaves out the engine's
// own. If no row comes back, the count is 0.
int OtherConnections(qelfb::Transaction &transaction)
{
    // The monitoring tables hold one picture per transaction: a short one of its own
    // sees the connections of now.
    qelfb::Transaction look(transaction.Owner(), {isc_tpb_read, isc_tpb_read_committed,
                                                  isc_tpb_rec_version, isc_tpb_nowait});
    qelfb::Statement st(look, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                             "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                                             "MON$SYSTEM_FLAG = 0"));
    auto rs = st.Open();
    const int n = rs->Next() ? int(st.Row().GetInt(0)) : 0;
    rs->Close();
    look.Commit();
    return n;
}

// Throws EDatabaseError with the count of other connections, worded one way for a single
// connection and another for several. Nothing is written in that case.
void StartJournal(qelfb::Transaction &transaction, const TJournalContext &context)
{
    // A connection keeps the statements it prepared before the journal's triggers
    // existed, and its saves through them would go unjournaled: the journal starts only
    // where no other connection has the project open.
    if (const int others = OtherConnections(transaction))
        throw EDatabaseError(
            QStringLiteral("Проект открыт ещё %1 (другие рабочие места или программы). Начать "
                           "журнал изменений можно, когда проект открыт только здесь.")
                .arg(others == 1 ? QStringLiteral("одним подключением")
                                 : QStringLiteral("%1 подключениями").arg(others)));
    // The START entry is made in the same block that sets the context, so its who columns already
    // name this operator and program.
    WriteJournalSchema(transaction);
    qelfb::Statement st(
        transaction, QStringLiteral("EXECUTE BLOCK (%1) AS DECLARE X INTEGER; BEGIN %2 INSERT INTO "
                                    "CHANGE_JOURNAL (%3, ACTION_NAME) VALUES (%4, 'START'); END")
                         .arg(QLatin1String(kContextParams), QLatin1String(kContextAssignments),
                              QLatin1String(kWhoColumns), QLatin1String(kWhoValues)));
    BindJournalContext(st.Params(), context);
    st.Execute();
    transaction.CommitRetaining();
}

// With withSaveLock set, the block also returns the SYSTEM_TABLE keys read WITH LOCK. The rows it
// fetches are locked for this transaction, so another transaction that locks them the same way
// conflicts with it until this one ends.
QString JournalContextSql(bool withSaveLock)
{
    if (!withSaveLock)
        return QStringLiteral("EXECUTE BLOCK (%1) AS DECLARE X INTEGER; BEGIN %2 END")
            .arg(QLatin1String(kContextParams), QLatin1String(kContextAssignments));
    return QStringLiteral("EXECUTE BLOCK (%1) RETURNS (K INTEGER) AS DECLARE X INTEGER; BEGIN "
                          "%2 FOR SELECT SYSTEM_TABLE_PK FROM SYSTEM_TABLE WITH LOCK INTO :K DO "
                          "SUSPEND; END")
        .arg(QLatin1String(kContextParams), QLatin1String(kContextAssignments));
}

// Fills three parameters from first onward in kContextParams order. The operator name is cut to
// 255 bytes and the program name to 64, the widths declared for them.
void BindJournalContext(qelfb::Message &params, const TJournalContext &context, int first)
{
    BindText(params, first, EncodeStoredText(context.Operator).left(255));
    BindText(params, first + 1, context.Program.toUtf8().left(64));
    params.SetInt(first + 2, context.UtcOffsetMinutes);
}

// The reason goes into CHANGE_JOURNAL_NOTE before the delete so that the delete trigger finds it
// by the row's key. It is removed afterwards so that a later deletion of the same key in this
// transaction does not pick it up. With no reason given, no note is written and the entry's REASON
// is null.
QString JournalDeleteSql(const QString &table, const QString &keyColumn)
{
    return QStringLiteral("EXECUTE BLOCK (K INTEGER = ?, R VARCHAR(%3) CHARACTER SET OCTETS = ?) "
                          "AS BEGIN IF (R IS NOT NULL) THEN INSERT INTO CHANGE_JOURNAL_NOTE "
                          "(RESULT_PK, REASON) VALUES (:K, :R); DELETE FROM %1 WHERE %2 = :K; "
                          "IF (R IS NOT NULL) THEN DELETE FROM CHANGE_JOURNAL_NOTE WHERE "
                          "RESULT_PK = :K; END")
        .arg(table, keyColumn)
        .arg(kJournalReasonBytes);
}

// Stops early when visit returns false; either way the result set is closed before returning.
void ReadJournal(qelfb::Transaction &transaction, const TJournalQuery &query,
                 const std::function<bool(TJournalEntry &&)> &visit)
{
    qelfb::Statement st(transaction, JournalSelect(query));
    int p = 0;
    if (query.Before > 0)
        st.Params().SetInt(p++, query.Before);
    if (query.OneTest) {
        BindTimestamp(st.Params(), p++, query.TestDate);
        if (query.TestNumber.isValid())
            st.Params().SetInt(p++, query.TestNumber.toLongLong());
        else
            st.Params().SetNull(p++);
    }
    auto rs = st.Open();
    // Each entry may read a blob through the same transaction while the cursor is still open.
    while (rs->Next())
        if (!visit(ReadEntry(transaction, st.Row())))
            break;
    rs->Close();
}

// Outcome 2 means no DELETE entry has this id. Outcome 1 means a test with the entry's date and
// number exists now, and nothing is inserted. Outcome 0 means the test was inserted, keeping its
// old key unless another row holds that key, in which case a new key comes from the generator.
// QEL_RESTORED_FROM is set only around the insert, so the trigger writes RESTORE with this entry's
// id, and later inserts in the transaction are logged as ADD again.
TRestoreOutcome RestoreFromJournal(qelfb::Transaction &transaction, std::int64_t entryId,
                                   const TJournalContext &context)
{
    // One statement: the look for the test and the insert cannot be parted by another
    // client's save. The image and comment come from the entry itself, so the test is
    // stored byte for byte; its old key is kept unless something else holds it now.
    qelfb::Statement st(
        transaction,
        QStringLiteral(
            "EXECUTE BLOCK (E BIGINT = ?, %1) RETURNS (OUTCOME INTEGER) AS\n"
            "DECLARE X INTEGER; DECLARE K INTEGER; DECLARE D TIMESTAMP; DECLARE N INTEGER;\n"
            "BEGIN\n"
            "  %2\n"
            "  OUTCOME = 2;\n"
            "  SELECT RESULT_PK, OLD_DATE, OLD_NUMBER FROM CHANGE_JOURNAL WHERE "
            "CHANGE_JOURNAL_PK = :E AND ACTION_NAME = 'DELETE' INTO :K, :D, :N;\n"
            "  IF (ROW_COUNT = 0) THEN BEGIN SUSPEND; EXIT; END\n"
            "  OUTCOME = 1;\n"
            "  IF (EXISTS(SELECT 1 FROM MEASURE_RESULT_TABLE WHERE MEASURE_DATE = :D AND "
            "MEASURE_NUMBER = :N)) THEN BEGIN SUSPEND; EXIT; END\n"
            "  IF (EXISTS(SELECT 1 FROM MEASURE_RESULT_TABLE WHERE MEASURE_RESULT_TABLE_PK = "
            ":K)) THEN K = GEN_ID(MEASURE_RESULT_TABLE_GEN, 1);\n"
            "  X = RDB$SET_CONTEXT('USER_TRANSACTION', 'QEL_RESTORED_FROM', E);\n"
            "  INSERT INTO MEASURE_RESULT_TABLE (MEASURE_RESULT_TABLE_PK, MEASURE_DATE, "
            "MEASURE_TIME, MEASURE_NUMBER, MEASURE_DATA, MEASURE_COMMENT) SELECT :K, OLD_DATE, "
            "OLD_TIME, OLD_NUMBER, OLD_DATA, OLD_TEXT FROM CHANGE_JOURNAL WHERE "
            "CHANGE_JOURNAL_PK = :E;\n"
            "  X = RDB$SET_CONTEXT('USER_TRANSACTION', 'QEL_RESTORED_FROM', NULL);\n"
            "  OUTCOME = 0;\n"
            "  SUSPEND;\n"
            "END")
            .arg(QLatin1String(kContextParams), QLatin1String(kContextAssignments)));
    // The entry id is parameter 0, so the context's three parameters start at 1.
    st.Params().SetInt(0, entryId);
    BindJournalContext(st.Params(), context, 1);
    auto rs = st.Open();
    // A block that returns no row is read as outcome 2.
    const std::int64_t outcome = rs->Next() ? st.Row().GetInt(0) : 2;
    rs->Close();
    return outcome == 0   ? TRestoreOutcome::Restored
           : outcome == 1 ? TRestoreOutcome::TestInProject
                          : TRestoreOutcome::NoSuchDeletion;
}
