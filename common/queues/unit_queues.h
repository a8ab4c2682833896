/* The unit's two POSIX message queues, as every program names and sizes
 * them: the controller (avDirector) reads console commands from
 * /mq__console and writes the shared state's changes to /mq__mso, which the
 * controller-state service reads. sorelserver writes console commands too,
 * among them "dblob" with the filter image it wrote, whose size the
 * controller's transfer bounds.
 *
 * Whoever creates a queue creates it with these attributes, so a reader can
 * size its buffer from them; the sandbox raises the kernel's queue limits
 * to fit them (a test checks that it does). Plain C, for the C programs too.
 */
#ifndef UNIT_QUEUES_H
#define UNIT_QUEUES_H

/* Console commands to the controller: one text per message, at most one
 * message's size, with its terminating NUL. */
#define UNIT_QUEUE_CONSOLE_NAME "/mq__console"
#define UNIT_QUEUE_CONSOLE_DEPTH 100
#define UNIT_QUEUE_CONSOLE_MSGSIZE 1024
#define UNIT_QUEUE_CONSOLE_PRIORITY 1

/* The controller's messages to the controller-state service: a verb, a
 * blank and its argument, without a terminator. */
#define UNIT_QUEUE_MSO_NAME "/mq__mso"
#define UNIT_QUEUE_MSO_DEPTH 48
#define UNIT_QUEUE_MSO_MSGSIZE 10240
#define UNIT_QUEUE_MSO_PRIORITY 0

/* "dblob FILE" on the console queue: the controller passes the file to the
 * QDM module in chunks that give their place in the module's buffer in
 * 64-byte units in 16 bits, so it carries at most 4 MiB of a file. Whoever
 * writes such a file keeps it within that. */
#define UNIT_DBLOB_POSITION_UNIT 64
#define UNIT_DBLOB_POSITION_MAX 0xFFFF
#define UNIT_DBLOB_MAX_BYTES (UNIT_DBLOB_POSITION_UNIT * (UNIT_DBLOB_POSITION_MAX + 1))

#endif /* UNIT_QUEUES_H */
