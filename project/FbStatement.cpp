// The statements of the connection layer: messages (parameters and rows), prepared
// statements and their result sets, blobs.
#include "project/FbApi.h"

#include "project/FbCall.h"

#include <ibase.h>

#include <cstring>

using namespace Firebird;

namespace qelfb {

using namespace detail;

// ---------------------------------------------------------------- Message

Message::Message(IMessageMetadata *metadata) : Meta(metadata)
{
    // A null metadata leaves an empty message: Count() is 0 and Buffer() returns nullptr, which
    // the engine calls accept for a statement without parameters or result.
    if (!Meta)
        return;
    // The message keeps a reference of its own, given back in the destructor or on
    // move-assignment, so the caller releases its own reference afterwards, as the Statement
    // constructor does.
    Meta->addRef();
    Call([&] {
        Status st;
        const unsigned n = Meta->getCount(&st);
        Fields.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            Field &f = Fields[i];
            // The low bit of the type is the nullable flag; clearing it lets a nullable column
            // compare equal to its SQL_xxx constant, e.g. SQL_VARYING | 1 becomes SQL_VARYING.
            f.Type = Meta->getType(&st, i) & ~1u;
            f.Offset = Meta->getOffset(&st, i);
            f.NullOffset = Meta->getNullOffset(&st, i);
            f.Length = Meta->getLength(&st, i);
            f.Scale = Meta->getScale(&st, i);
            const char *alias = Meta->getAlias(&st, i);
            f.Name = alias ? alias : "";
        }
        // The buffer is zero-filled to the full message length; every Offset and NullOffset read
        // above indexes into it.
        Data.assign(Meta->getMessageLength(&st), 0);
    });
    // Every field starts NULL, so a parameter never set is sent as NULL rather than as zero bytes.
    for (int i = 0; i < Count(); ++i)
        SetNull(i);
}

Message::~Message()
{
    if (Meta)
        Meta->release();
}

// The source is left with a null Meta and empty vectors, so its destructor releases nothing and
// its Count() becomes 0.
Message::Message(Message &&other) noexcept
    : Meta(std::exchange(other.Meta, nullptr)), Data(std::move(other.Data)),
      Fields(std::move(other.Fields))
{}

Message &Message::operator=(Message &&other) noexcept
{
    // Without this check, self-assignment would release the only reference and then take it back
    // from itself.
    if (this != &other) {
        if (Meta)
            Meta->release();
        Meta = std::exchange(other.Meta, nullptr);
        Data = std::move(other.Data);
        Fields = std::move(other.Fields);
    }
    return *this;
}

QString Message::FieldName(int i) const
{
    return QString::fromLatin1(Fields[i].Name);
}

bool Message::IsNull(int i) const
{
    // The null indicator is a short at NullOffset, copied out rather than cast in place; any
    // nonzero value means NULL, and SetNull writes -1.
    short flag;
    std::memcpy(&flag, Data.data() + Fields[i].NullOffset, sizeof flag);
    return flag != 0;
}

void Message::SetNull(int i)
{
    const short flag = -1;
    std::memcpy(Data.data() + Fields[i].NullOffset, &flag, sizeof flag);
}

void Message::SetNotNull(int i)
{
    const short flag = 0;
    std::memcpy(Data.data() + Fields[i].NullOffset, &flag, sizeof flag);
}

// Scale is not applied: a column with scale -2 holding 12.34 is stored as an integer and reads
// back as 1234.
std::int64_t Message::GetInt(int i) const
{
    switch (Fields[i].Type) {
    case SQL_SHORT:
        return Read<ISC_SHORT>(i);
    case SQL_LONG:
        return Read<ISC_LONG>(i);
    case SQL_INT64:
        return Read<ISC_INT64>(i);
    default:
        throw EDatabaseError(QStringLiteral("Column %1 is not an integer").arg(FieldName(i)));
    }
}

ISC_TIMESTAMP Message::GetTimestamp(int i) const
{
    if (Fields[i].Type != SQL_TIMESTAMP)
        throw EDatabaseError(QStringLiteral("Column %1 is not a timestamp").arg(FieldName(i)));
    return Read<ISC_TIMESTAMP>(i);
}

ISC_QUAD Message::GetBlobId(int i) const
{
    if (Fields[i].Type != SQL_BLOB)
        throw EDatabaseError(QStringLiteral("Column %1 is not a blob").arg(FieldName(i)));
    return Read<ISC_QUAD>(i);
}

QByteArray Message::GetText(int i) const
{
    const Field &f = Fields[i];
    // SQL_TEXT is fixed-length, so the value comes back with its trailing padding, all Length
    // bytes.
    if (f.Type == SQL_TEXT)
        return QByteArray(reinterpret_cast<const char *>(At(i)), int(f.Length));
    if (f.Type == SQL_VARYING) {
        // A VARYING field starts with an ISC_USHORT byte count; clamping it to Length keeps the
        // copy inside the field.
        const ISC_USHORT n = std::min<ISC_USHORT>(Read<ISC_USHORT>(i), ISC_USHORT(f.Length));
        return QByteArray(reinterpret_cast<const char *>(At(i)) + sizeof n, n);
    }
    throw EDatabaseError(QStringLiteral("Column %1 is not text").arg(FieldName(i)));
}

// The value is narrowed by a plain cast to the field's width, with no range check.
void Message::SetInt(int i, std::int64_t value)
{
    switch (Fields[i].Type) {
    case SQL_SHORT:
        Write(i, ISC_SHORT(value));
        break;
    case SQL_LONG:
        Write(i, ISC_LONG(value));
        break;
    case SQL_INT64:
        Write(i, ISC_INT64(value));
        break;
    default:
        throw EDatabaseError(QStringLiteral("Parameter %1 is not an integer").arg(i + 1));
    }
    // The null flag is cleared only after a successful write, so a type mismatch leaves the
    // field's null state as it was.
    SetNotNull(i);
}

void Message::SetTimestamp(int i, ISC_TIMESTAMP value)
{
    if (Fields[i].Type != SQL_TIMESTAMP)
        throw EDatabaseError(QStringLiteral("Parameter %1 is not a timestamp").arg(i + 1));
    Write(i, value);
    SetNotNull(i);
}

void Message::SetBlobId(int i, ISC_QUAD id)
{
    if (Fields[i].Type != SQL_BLOB)
        throw EDatabaseError(QStringLiteral("Parameter %1 is not a blob").arg(i + 1));
    Write(i, id);
    SetNotNull(i);
}

void Message::SetText(int i, const QByteArray &bytes)
{
    const Field &f = Fields[i];
    if (f.Type == SQL_TEXT) {
        // Fixed-length text is blank-padded and longer input is cut: with Length 5, "ab" becomes
        // "ab   " and "abcdefg" becomes "abcde".
        std::memset(At(i), ' ', f.Length);
        std::memcpy(At(i), bytes.constData(), std::min<std::size_t>(bytes.size(), f.Length));
    } else if (f.Type == SQL_VARYING) {
        // The byte count is clamped to the declared Length before it is written, so it always
        // matches the bytes copied after it.
        const ISC_USHORT n = ISC_USHORT(std::min<std::size_t>(bytes.size(), f.Length));
        Write(i, n);
        std::memcpy(At(i) + sizeof n, bytes.constData(), n);
    } else {
        throw EDatabaseError(QStringLiteral("Parameter %1 is not text").arg(i + 1));
    }
    SetNotNull(i);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Transaction &transaction, const QString &sql) : Tr(transaction)
{
    // PREPARE_PREFETCH_METADATA asks for the metadata along with the prepare, so the two
    // get*Metadata calls below need no further round trip.
    CallOn(Tr.Owner(), [&] {
        Status st;
        const QByteArray text = sql.toUtf8();
        Handle = Tr.Owner().Raw()->prepare(&st, Tr.Raw(), unsigned(text.size()), text.constData(),
                                           unsigned(Tr.Owner().Dialect()),
                                           IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *in = Handle->getInputMetadata(&st);
        // The move-assignment hands the Message's own reference over; the local reference is then
        // released, leaving the counts balanced.
        In = Message(in);
        in->release();
        IMessageMetadata *out = Handle->getOutputMetadata(&st);
        Out = Message(out);
        out->release();
    });
}

Statement::~Statement()
{
    if (!Handle)
        return;
    // free() both frees the statement in the engine and releases the interface; when it throws,
    // Handle stays set and is released below.
    try {
        Status st;
        Handle->free(&st);
        Handle = nullptr;
    } catch (...) {
        // free() fails (a raw FbException) when the connection is already gone. A
        // destructor cannot report it; the interface is released below instead, which
        // the engine cleans up with the connection.
    }
    if (Handle)
        Handle->release();
}

void Statement::Execute()
{
    CallOn(Tr.Owner(), [&] {
        Status st;
        // A singleton result such as EXECUTE PROCEDURE lands directly in Out's buffer; In.Buffer()
        // is null when the statement has no parameters.
        Handle->execute(&st, Tr.Raw(), In.Metadata(), In.Buffer(), Out.Metadata(), Out.Buffer());
    });
}

std::unique_ptr<ResultSet> Statement::Open()
{
    return CallOn(Tr.Owner(), [&] {
        Status st;
        // The cursor uses Out's metadata, so ResultSet::Next fetches into Out's buffer; the
        // ResultSet refers to this Statement, which must outlive it.
        IResultSet *rs =
            Handle->openCursor(&st, Tr.Raw(), In.Metadata(), In.Buffer(), Out.Metadata(), 0);
        return std::make_unique<ResultSet>(*this, rs);
    });
}

// ---------------------------------------------------------------- ResultSet

ResultSet::ResultSet(Statement &statement, IResultSet *handle) : Stmt(statement), Handle(handle)
{}

ResultSet::~ResultSet()
{
    if (!Handle)
        return;
    try {
        Close();
    } catch (...) {
        // Closing the cursor fails (EDatabaseError) when the connection or the
        // transaction is already gone. A destructor cannot report it; the interface is
        // released below instead.
    }
    if (Handle) {
        Handle->release();
        Handle = nullptr;
    }
}

bool ResultSet::Next()
{
    return CallOn(Stmt.Tra().Owner(), [&] {
        Status st;
        // fetchNext gives RESULT_OK for a row and RESULT_NO_DATA past the last one; errors arrive
        // as exceptions through the status wrapper.
        return Handle->fetchNext(&st, Stmt.Row().Buffer()) == IStatus::RESULT_OK;
    });
}

void ResultSet::Close()
{
    if (!Handle)
        return;
    CallOn(Stmt.Tra().Owner(), [&] {
        Status st;
        Handle->close(&st);
        // Handle is cleared only when close() succeeded; otherwise the destructor releases the
        // interface.
        Handle = nullptr;
    });
}

// ---------------------------------------------------------------- blobs

QByteArray ReadBlob(Transaction &transaction, ISC_QUAD id, QByteArray buffer)
{
    return CallOn(transaction.Owner(), [&] {
        Status st;
        IBlob *blob = transaction.Owner().Raw()->openBlob(&st, transaction.Raw(), &id, 0, nullptr);
        QByteArray bytes = std::move(buffer);
        bytes.resize(0); // keeps the capacity
        try {
            // The total length lets us read the whole blob without growing the buffer.
            const unsigned char items[] = {isc_info_blob_total_length};
            unsigned char info[32] = {};
            // The reply is the item byte, a two-byte little-endian length, then the value, which
            // isc_vax_integer decodes; a missing item leaves total at -1 and every read goes
            // through the stack chunk.
            blob->getInfo(&st, sizeof items, items, sizeof info, info);
            qsizetype total = -1;
            if (info[0] == isc_info_blob_total_length) {
                const short len = short(isc_vax_integer(reinterpret_cast<char *>(info + 1), 2));
                total = isc_vax_integer(reinterpret_cast<char *>(info + 3), len);
            }
            if (total > 0)
                bytes.reserve(total);
            // 65535 is the largest segment a single getSegment call can return, since segment
            // lengths are unsigned short.
            char chunk[65535];
            for (;;) {
                unsigned got = 0;
                // room is what the total length still promises; with total 100000 the first read
                // asks for 65535 bytes directly into the result, later reads take the rest, and
                // the result is trimmed to what arrived each time.
                const qsizetype room = total > bytes.size() ? total - bytes.size() : 0;
                char *target = chunk;
                unsigned ask = sizeof chunk;
                if (room > 0) {
                    // Read straight into the result.
                    const qsizetype at = bytes.size();
                    bytes.resize(at + std::min<qsizetype>(room, 65535));
                    target = bytes.data() + at;
                    ask = unsigned(bytes.size() - at);
                    const int r = blob->getSegment(&st, ask, target, &got);
                    bytes.resize(at + got);
                    if (r == IStatus::RESULT_NO_DATA)
                        break;
                    continue;
                }
                const int r = blob->getSegment(&st, ask, target, &got);
                if (r == IStatus::RESULT_NO_DATA)
                    break;
                // Past the announced total, or with no total, bytes arrive in the stack chunk and
                // are appended until the engine reports no more data.
                bytes.append(chunk, got);
            }
            // close() releases the interface on success; release() only runs on the failure path,
            // never after a successful close.
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
        return bytes;
    });
}

ISC_QUAD WriteBlob(Transaction &transaction, const char *data, std::size_t size)
{
    return CallOn(transaction.Owner(), [&] {
        Status st;
        ISC_QUAD id{};
        IBlob *blob =
            transaction.Owner().Raw()->createBlob(&st, transaction.Raw(), &id, 0, nullptr);
        try {
            constexpr std::size_t segment = 65535;
            // The data is sent in segments of at most 65535 bytes: 150000 bytes go as 65535, 65535
            // and 18930; a size of 0 makes an empty blob.
            for (std::size_t at = 0; at < size; at += segment)
                blob->putSegment(&st, unsigned(std::min(segment, size - at)), data + at);
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
        return id;
    });
}

void ExecuteImmediate(Transaction &transaction, const QString &sql)
{
    CallOn(transaction.Owner(), [&] {
        Status st;
        const QByteArray text = sql.toUtf8();
        // No input or output metadata is given, so the statement can take no parameters and return
        // no row; it runs in the connection's dialect.
        transaction.Owner().Raw()->execute(
            &st, transaction.Raw(), unsigned(text.size()), text.constData(),
            unsigned(transaction.Owner().Dialect()), nullptr, nullptr, nullptr, nullptr);
    });
}

} // namespace qelfb
