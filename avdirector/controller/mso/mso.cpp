/*
 * Turns state changes into text messages and puts them on one POSIX message queue without waiting
 * for room. Patch operations are built as cJSON trees, wrapped in an array, printed behind the
 * verb "changemso" and handed to sendMso, through which the init and remote-control texts pass
 * too. The first send opens and drains the queue; later ones reuse the same descriptor until
 * sendMso_reset. Ownership of a tree moves down with the call, so a caller must not touch a tree
 * it has passed on.
 */
#include "mso.h"

#include "qelErrors.h"
#include "qelTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mqueue.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Only the unit's own processes may write the shared state: the queue is
// readable and writable by its owner and group, never by other users.
constexpr mode_t kMsoQueueMode = 0660;
// One priority for every message sent here makes the queue deliver them in sending order, and
// makes the message that dropOldest takes the oldest one.
constexpr unsigned kMsoPriority = UNIT_QUEUE_MSO_PRIORITY;
// Longer messages are traced in pieces of this many characters, so that no
// trace line exceeds the trace buffer.
constexpr size_t kTracePiece = 512;
// A text of 999 characters is still traced in one line; from 1000 on it is cut into pieces.
constexpr size_t kLongMessage = 1000;
// "init " and the command share a buffer of 80 bytes.
constexpr int kInitCmdMax = 74;

// The value -1 means no open queue; 0 could be a valid descriptor.
mqd_t mq__mso_q = static_cast<mqd_t>(-1);
// Stays true until openQueue has finished draining, so a failed open is tried again by the next
// send.
bool sFirstMso = true;
// Longest message seen since the start or the last reset, counted before the send and used only in
// traces.
size_t sMaxMsoMsgSize = 0;

// Running out of memory, descriptors or queue space all read as one allocation failure to the
// caller.
int openErrorToResult(int err)
{
    switch (err) {
    case ENOENT:
    case EEXIST:
        return ErrorCode_INVALID_FILE;
    case ENOMEM:
    case ENFILE:
    case EMFILE:
    case ENOSPC:
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    case EACCES:
        return ErrorCode_OPERATION_NOT_PERMITTED;
    case EINVAL:
    case ENAMETOOLONG:
        return ErrorCode_INVALID_PARAMETER;
    default:
        return ErrorCode_ERROR;
    }
}

// EAGAIN means a full queue, because the descriptor is non-blocking; the caller gets BUSY at once
// instead of being held up.
int sendErrorToResult(int err)
{
    switch (err) {
    case EINTR:
    case ETIMEDOUT:
        return ErrorCode_TIMEOUT;
    case EBADF:
    case EINVAL:
    case EMSGSIZE:
        return ErrorCode_INVALID_PARAMETER;
    case EAGAIN:
        return ErrorCode_BUSY;
    default:
        return ErrorCode_ERROR;
    }
}

// A receive buffer of one message of the queue's own size.
std::vector<char> receiveBuffer()
{
    // An already existing queue keeps the message size it was created with, whatever openQueue
    // asks for, and mq_receive fails with EMSGSIZE on a buffer smaller than that. So the size is
    // read from the queue, with the constant only as a fallback.
    mq_attr attr {};
    if (mq_getattr(mq__mso_q, &attr) != 0 || attr.mq_msgsize <= 0) {
        attr.mq_msgsize = MQ__MSO_MSGSIZE;
    }
    return std::vector<char>(static_cast<size_t>(attr.mq_msgsize) + 1);
}

// Opens the queue and empties it of what an earlier run left, so that stale
// state never reaches the service. False, with the result, when it cannot
// be opened.
bool openQueue(int& result)
{
    mq_attr attr {};
    attr.mq_flags = 0;
    attr.mq_maxmsg = MQ__MSO_MSGDEPTH;
    attr.mq_msgsize = MQ__MSO_MSGSIZE;
    // Read access is needed although this side mainly writes: draining and dropOldest both
    // receive. O_NONBLOCK lets the drain loop end on an empty queue and keeps sends from waiting.
    const mqd_t q = mq_open(MQ__MSO_NAME, O_RDWR | O_CREAT | O_NONBLOCK, kMsoQueueMode, &attr);
    if (q == static_cast<mqd_t>(-1)) {
        // errno is saved first, since the trace call may change it.
        const int err = errno;
        qelTrace(qelTrace_ERROR, "sendMso.%d: failed on mq_open with error %d (%s)\n", 1, err, std::strerror(err));
        result = openErrorToResult(err);
        return false;
    }
    // The creation mode passes through the umask; set it as meant.
    fchmod(q, kMsoQueueMode);
    mq__mso_q = q;
    qelTrace(qelTrace_QUEUES, "\033[35msendMso.%d first time  mq_mso_q = %d. \033[0m\n", 2, static_cast<int>(q));

    std::vector<char> buffer = receiveBuffer();
    for (;;) {
        // Each pass removes one message. EAGAIN is the normal end, meaning the queue is empty;
        // another error is traced and also ends the loop, but the queue stays in use.
        const ssize_t n = mq_receive(mq__mso_q, buffer.data(), buffer.size(), nullptr);
        if (n >= 0) {
            qelTrace(qelTrace_QUEUES,
                "\033[35msendMso.%d: Removed a packet of %d bytes from the MSO queue at startup.\033[0m\n", 3,
                static_cast<int>(n));
            continue;
        }
        const int err = errno;
        if (err != EAGAIN) {
            qelTrace(qelTrace_QUEUES, "sendMso.%d:  Initial empty, failed on mq_receive with unexpected error %d (%s).\n",
                4, err, std::strerror(err));
        }
        break;
    }
    sFirstMso = false;
    return true;
}

void traceMessage(const char* data, size_t length)
{
    const int q = static_cast<int>(mq__mso_q);
    if (length < kLongMessage) {
        qelTrace(qelTrace_QUEUES, "sendMso(%s) (%d bytes, %d max) to %d\n", data, static_cast<int>(length),
            static_cast<int>(sMaxMsoMsgSize), q);
        return;
    }
    qelTrace(qelTrace_QUEUES, "sendMso(%d bytes, %d max)  to %d:\n", static_cast<int>(length),
        static_cast<int>(sMaxMsoMsgSize), q);
    // A text of 1200 characters goes out as pieces of 512, 512 and 176. The precision in the
    // format bounds each piece, as the pieces have no terminator of their own.
    for (size_t at = 0; at < length; at += kTracePiece) {
        const int piece = static_cast<int>(std::min(kTracePiece, length - at));
        qelTrace(qelTrace_QUEUES, "%.*s", piece, data + at);
    }
    qelTrace(qelTrace_QUEUES, "\n");
}

// Removes the oldest waiting message, so that the next send finds room.
void dropOldest()
{
    std::vector<char> buffer = receiveBuffer();
    const ssize_t n = mq_receive(mq__mso_q, buffer.data(), buffer.size(), nullptr);
    qelTrace(qelTrace_ERROR,
        "sendMso.%d: To recover, removed a packet of %d bytes from the MSO queue on error.\n", 7,
        static_cast<int>(n));
}

struct CJsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
// Text printed by cJSON comes from cJSON's allocator, so it must go back through cJSON_free rather
// than delete.
struct CFreeDeleter {
    void operator()(char* text) const { cJSON_free(text); }
};

} // namespace

int sendMso(const char* data)
{
    if (data == nullptr) {
        return ErrorCode_INVALID_PARAMETER;
    }
    if (sFirstMso || mq__mso_q == static_cast<mqd_t>(-1)) {
        int result = ErrorCode_NO_ERROR;
        if (!openQueue(result)) {
            return result;
        }
    }
    const size_t length = std::strlen(data);
    sMaxMsoMsgSize = std::max(sMaxMsoMsgSize, length);
    traceMessage(data, length);
    // The length leaves out the terminator, so a reader must take the text's end from the received
    // size.
    if (mq_send(mq__mso_q, data, length, kMsoPriority) == 0) {
        return ErrorCode_NO_ERROR;
    }
    // Must be read before the traces and dropOldest, whose own calls can overwrite errno; the
    // result returned is that of the send.
    const int err = errno;
    if (err == EMSGSIZE) {
        qelTrace(qelTrace_ERROR, "sendMso.%d failed on mq_send with error %d (%s) (sending %d bytes)\n", 5, err,
            std::strerror(err), static_cast<int>(length));
    } else {
        qelTrace(qelTrace_ERROR, "sendMso.%d failed on mq_send with error %d (%s)\n", 6, err, std::strerror(err));
    }
    dropOldest();
    return sendErrorToResult(err);
}

int sendMsoRemote(const char* data)
{
    return sendMso(data);
}

int sendMsoInit(const char* cmd)
{
    char message[80];
    if (cmd == nullptr) {
        std::snprintf(message, sizeof message, "init null");
    } else {
        // "init " takes 5 bytes, the command at most 74 and the terminator 1, which fills the 80
        // bytes exactly. A longer command is cut.
        std::snprintf(message, sizeof message, "init %.*s", kInitCmdMax, cmd);
    }
    qelTrace(qelTrace_CONSOLE, "sendMsoInit(): Sending '%s' command.\n", message);
    return sendMso(message);
}

cJSON* makeMsoPatch(const char* op, const char* path, cJSON* value)
{
    // Held from the first line on, so that `value` is freed on every early return and the caller
    // never has to clean up.
    std::unique_ptr<cJSON, CJsonDeleter> owned(value);
    std::unique_ptr<cJSON, CJsonDeleter> patch(cJSON_CreateObject());
    if (!patch || cJSON_AddStringToObject(patch.get(), "op", op) == nullptr
        || cJSON_AddStringToObject(patch.get(), "path", path) == nullptr) {
        return nullptr;
    }
    // The add takes the value over only when it succeeds; until then `owned` still has to free it.
    if (owned && !cJSON_AddItemToObject(patch.get(), "value", owned.get())) {
        return nullptr;
    }
    (void)owned.release(); // the patch owns the value now
    return patch.release();
}

cJSON* makeMsoPatchBool(const char* op, const char* path, bool value)
{
    return makeMsoPatch(op, path, cJSON_CreateBool(value ? 1 : 0));
}

cJSON* makeMsoPatchNumber(const char* op, const char* path, double value)
{
    return makeMsoPatch(op, path, cJSON_CreateNumber(value));
}

cJSON* makeMsoPatchString(const char* op, const char* path, const char* value)
{
    return makeMsoPatch(op, path, cJSON_CreateString(value));
}

// Prints the array without whitespace to keep the message short, for example changemso
// [{"op":"add","path":"/vu","value":[...]}]. A null array or a failed print sends nothing and
// still returns 0.
int sendMsoPatchArray(cJSON* operations)
{
    std::unique_ptr<cJSON, CJsonDeleter> owned(operations);
    if (!owned) {
        return ErrorCode_NO_ERROR;
    }
    std::unique_ptr<char, CFreeDeleter> printed(cJSON_PrintUnformatted(owned.get()));
    if (!printed) {
        return ErrorCode_NO_ERROR;
    }
    const std::string message = std::string("changemso ") + printed.get();
    sendMso(message.c_str());
    return ErrorCode_NO_ERROR;
}

namespace {

// Wraps a single operation in the array that a JSON Patch requires. A null operation, as left by a
// failed build, ends here with nothing sent.
int sendOne(cJSON* operation)
{
    std::unique_ptr<cJSON, CJsonDeleter> owned(operation);
    std::unique_ptr<cJSON, CJsonDeleter> array(cJSON_CreateArray());
    if (!owned || !array || !cJSON_AddItemToArray(array.get(), owned.get())) {
        return ErrorCode_NO_ERROR;
    }
    (void)owned.release(); // the array owns the operation now
    return sendMsoPatchArray(array.release());
}

} // namespace

int sendMsoPatchBool(const char* op, const char* path, bool value)
{
    return sendOne(makeMsoPatchBool(op, path, value));
}

int sendMsoPatchNumber(const char* op, const char* path, double value)
{
    return sendOne(makeMsoPatchNumber(op, path, value));
}

int sendMsoPatchString(const char* op, const char* path, const char* value)
{
    return sendOne(makeMsoPatchString(op, path, value));
}

namespace {

// The PAF channel shown at each position of the VU display (lf, rf, c,
// sub1, sub2, sub3, ls, rs, lb, rb, ltf, rtf, ltm, rtm, ltr, rtr, lw, rw,
// lfh, rfh, lhb, rhb, sub4, sub5).
constexpr int kVuPafChannels[MSO_VU_DISPLAY_CHANNELS]
    = {0, 1, 2, 12, 13, 25, 8, 9, 10, 11, 14, 15, 6, 7, 26, 27, 4, 5, 3, 22, 20, 21, 30, 31};

} // namespace

int getPafChannel(int displayChannel)
{
    if (displayChannel < 0 || displayChannel >= MSO_VU_DISPLAY_CHANNELS) {
        qelTrace(qelTrace_ERROR, "vdn channels greater than 23 (%d) are not supported.\n", displayChannel);
        return -1;
    }
    // Position 3 (sub1) gives channel 12 and position 23 (sub5) gives 31, the highest entry, so
    // each result is a valid index into the 32 VU levels.
    return kVuPafChannels[displayChannel];
}

int sendMsoVU(const UINT8 (&vu)[MSO_VU_LEVELS])
{
    qelTrace(qelTrace_CONSOLE, "Sending VU to MSO.\n");
    std::unique_ptr<cJSON, CJsonDeleter> levels(cJSON_CreateArray());
    if (!levels) {
        return ErrorCode_NO_ERROR;
    }
    for (int i = 0; i < MSO_VU_DISPLAY_CHANNELS; ++i) {
        const int paf = getPafChannel(i);
        cJSON* level = cJSON_CreateNumber(paf < 0 ? 0 : vu[paf]);
        if (level == nullptr || !cJSON_AddItemToArray(levels.get(), level)) {
            // A level that could not be added still belongs to this function; cJSON_Delete accepts
            // null, so both failures share this path. The partial array is freed by `levels`, and
            // no shortened report goes out.
            cJSON_Delete(level);
            return ErrorCode_NO_ERROR;
        }
    }
    return sendOne(makeMsoPatch("add", "/vu", levels.release()));
}

void sendMso_reset()
{
    // Closing gives up only this descriptor. The queue and its waiting messages stay in the
    // system, and the next send drains them.
    if (mq__mso_q != static_cast<mqd_t>(-1)) {
        mq_close(mq__mso_q);
    }
    mq__mso_q = static_cast<mqd_t>(-1);
    sFirstMso = true;
    sMaxMsoMsgSize = 0;
}
