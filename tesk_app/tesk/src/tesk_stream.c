/*
 * Keeps a reference-counted queue of audio packets ordered by sample position. A write copies its
 * packet into a pooled buffer and inserts it by position, first retiring the oldest packets if the
 * capacity would be exceeded. A reader either asks for a range of samples, in which gaps become
 * silence, or takes whole packets one at a time. Range reads put used regions on a dead list that
 * a later write recycles, so the reading thread does not free them. The queue lock and the pool
 * lock are taken one after the other, never nested.
 */
#include "tesk/tesk_stream.h"

#include <limits.h>
#include <string.h>
#include <uv.h>

#define POOL_SIZE 100
#define METADATA_INITIAL_CAPACITY 16

/* One written packet. */
typedef struct Region {
    /* The region covers positions from streamsample up to, but not including, streamsample +
       nsamples. */
    int64_t streamsample;
    uint8_t* buf;
    int nsamples;
    double gain;
    double peak;
    /* Links the queue and also the dead list; prev is meaningful only in the queue. */
    struct Region* next;
    struct Region* prev;
} Region;

typedef struct PooledBuffer {
    size_t size; /* bytes of the data it last held; the block may be larger */
    uint8_t* buf;
} PooledBuffer;

struct TESK__Stream {
    uv_mutex_t lock; /* everything below except the pools */
    uv_mutex_t pool_lock; /* the two pools; never taken while lock is held */
    uv_cond_t cond; /* signalled after every stored write */

    ZC__Allocator* alloc;
    TESK__Log* log;
    /* Set at creation and not changed afterwards, like alloc, log and sample_capacity, so these
       are read without the lock. */
    TESK__StreamFormat format;
    int refcnt;

    int sample_capacity;
    int sample_fill; /* the sum of the queued regions' nsamples */
    Region* head; /* oldest, lowest position */
    Region* tail;
    Region* dead_head; /* out of the queue, waiting for a writer to free them */

    /* Running counters. The capacity and fill fields are filled in only in the copy that
       TESK__stream_get_stats hands out. */
    TESK__StreamStats stats;

    Region* region_pool[POOL_SIZE];
    int region_pool_count;
    PooledBuffer databuf_pool[POOL_SIZE];
    int databuf_pool_count;

    /* Counted in entries, not bytes; 0 whenever metadata is NULL. */
    int metadata_capacity;
    TESK__AudioPacketMetadata* metadata;
};

/* A zero or negative size becomes 0, so that it cannot turn into a huge size_t. */
static size_t bytes_of(const TESK__Stream* self, int64_t n)
{
    int size = TESK__stream_format_compute_buffer_size(&self->format, (int)n);
    return size > 0 ? (size_t)size : 0;
}

/* Limiting PCM to 16, 24 or 32 bits makes bits_per_sample / 8 an exact 2, 3 or 4 in
   TESK__stream_write_chmap. For DSD the bit depth is not checked. */
static bool format_supported(const TESK__StreamFormat* format)
{
    if (format->channels < 1 || format->sample_rate < 1) {
        return false;
    }
    switch (format->sample_type) {
    case TESK__SAMPLE_TYPE_PCM:
        return format->bits_per_sample == 16 || format->bits_per_sample == 24
            || format->bits_per_sample == 32;
    case TESK__SAMPLE_TYPE_DSD:
        return true;
    default:
        return false;
    }
}

ZC__Status TESK__stream_new(ZC__Allocator* allocator, TESK__Log* log, const TESK__StreamFormat* format,
    int sample_capacity, TESK__Stream** out_stream)
{
    ZC__ASSERT(format != NULL);
    ZC__ASSERT(out_stream != NULL);
    *out_stream = NULL;
    /* Formats and capacities come from scripts; the stream's byte
     * arithmetic is int, so refuse what it cannot represent. */
    if (!format_supported(format) || sample_capacity < 0
        || TESK__stream_format_compute_buffer_size(format, sample_capacity) == INT_MAX) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    allocator = ZC__allocator_default(allocator);
    TESK__Stream* self = ZC__new0(allocator, TESK__Stream, 1);
    if (!self) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    if (uv_mutex_init(&self->lock) != 0) {
        goto fail_lock;
    }
    if (uv_mutex_init(&self->pool_lock) != 0) {
        goto fail_pool_lock;
    }
    if (uv_cond_init(&self->cond) != 0) {
        goto fail_cond;
    }
    self->alloc = allocator;
    self->log = log;
    self->format = *format;
    /* The creator holds the first reference and gives it up with TESK__stream_decref. */
    self->refcnt = 1;
    self->sample_capacity = sample_capacity;
    *out_stream = self;
    return ZC__STATUS_SUCCESS;

/* The labels fall through and undo the finished steps in reverse order. If pool_lock fails to
   initialise, only lock is destroyed before the memory is freed. */
fail_cond:
    uv_mutex_destroy(&self->pool_lock);
fail_pool_lock:
    uv_mutex_destroy(&self->lock);
fail_lock:
    ZC__free(allocator, self);
    return ZC__STATUS_OUT_OF_MEMORY;
}

/* ---- pools ---- */

static Region* take_region(TESK__Stream* self)
{
    Region* region = NULL;
    uv_mutex_lock(&self->pool_lock);
    if (self->region_pool_count > 0) {
        region = self->region_pool[--self->region_pool_count];
    }
    uv_mutex_unlock(&self->pool_lock);
    if (region) {
        /* A recycled record still holds its old links and values; clearing it makes it equal to a
           newly allocated one. */
        memset(region, 0, sizeof *region);
        return region;
    }
    return ZC__new0(self->alloc, Region, 1);
}

static void return_region(TESK__Stream* self, Region* region)
{
    uv_mutex_lock(&self->pool_lock);
    if (self->region_pool_count < POOL_SIZE) {
        self->region_pool[self->region_pool_count++] = region;
        /* Once the pool holds the record, the local pointer is cleared, so the free after the
           unlock releases only a record that a full pool turned away. */
        region = NULL;
    }
    uv_mutex_unlock(&self->pool_lock);
    ZC__free(self->alloc, region);
}

static uint8_t* take_buffer(TESK__Stream* self, size_t size)
{
    uint8_t* buf = NULL;
    uv_mutex_lock(&self->pool_lock);
    /* Searches from the most recently returned buffer and takes the first that is large enough,
       not the best fit. */
    for (int i = self->databuf_pool_count - 1; i >= 0; i--) {
        if (self->databuf_pool[i].size >= size) {
            buf = self->databuf_pool[i].buf;
            /* Closes the gap and keeps the order. Taking entry 1 of 4 moves the 2 entries behind
               it; taking the last one moves nothing. */
            memmove(&self->databuf_pool[i], &self->databuf_pool[i + 1],
                (size_t)(self->databuf_pool_count - i - 1) * sizeof self->databuf_pool[0]);
            self->databuf_pool_count--;
            break;
        }
    }
    uv_mutex_unlock(&self->pool_lock);
    /* An empty packet still gets a block, so that NULL means no memory. */
    return buf ? buf : ZC__alloc(self->alloc, size ? size : 1);
}

static void return_buffer(TESK__Stream* self, uint8_t* buf, size_t size)
{
    if (!buf) {
        return;
    }
    uv_mutex_lock(&self->pool_lock);
    if (self->databuf_pool_count < POOL_SIZE) {
        /* The recorded size is that of the data, which never exceeds the block, so take_buffer
           cannot hand out a block that is too small. A 4000-byte block last used for 1000 bytes is
           listed as 1000. */
        self->databuf_pool[self->databuf_pool_count++] = (PooledBuffer) {size, buf};
        buf = NULL;
    }
    uv_mutex_unlock(&self->pool_lock);
    ZC__free(self->alloc, buf);
}

/* Frees a chain of regions linked through next: buffers and records go back
 * to their pools. */
static void free_regions(TESK__Stream* self, Region* region)
{
    while (region) {
        /* Read before return_region, after which the record may be freed or already reused by
           another thread. */
        Region* next = region->next;
        return_buffer(self, region->buf, bytes_of(self, region->nsamples));
        return_region(self, region);
        region = next;
    }
}

/* Resetting the counts leaves both pools empty but usable, which TESK__stream_clear needs because
   the stream lives on. */
static void release_pools(TESK__Stream* self)
{
    uv_mutex_lock(&self->pool_lock);
    for (int i = 0; i < self->region_pool_count; i++) {
        ZC__free(self->alloc, self->region_pool[i]);
    }
    for (int i = 0; i < self->databuf_pool_count; i++) {
        ZC__free(self->alloc, self->databuf_pool[i].buf);
    }
    self->region_pool_count = 0;
    self->databuf_pool_count = 0;
    uv_mutex_unlock(&self->pool_lock);
}

/* ---- the queue (lock held) ---- */

static int64_t region_end(const Region* region)
{
    return region->streamsample + region->nsamples;
}

/* Unlinks the oldest region and takes it out of the fill. */
static Region* LOCKED_unlink_head(TESK__Stream* self)
{
    /* The queue must not be empty: head is used without a check. */
    Region* region = self->head;
    self->head = region->next;
    if (self->head) {
        self->head->prev = NULL;
    } else {
        self->tail = NULL;
    }
    self->sample_fill -= region->nsamples;
    region->prev = NULL;
    region->next = NULL;
    return region;
}

/* Moves the oldest region to the dead list, for a writer to free. */
static void LOCKED_retire_head(TESK__Stream* self)
{
    Region* region = LOCKED_unlink_head(self);
    region->next = self->dead_head;
    self->dead_head = region;
}

/* Walks back from the tail, so a packet that arrives in order is placed at once. With regions at
   0, 100 and 300, a region at 200 steps over 300 and lands between 100 and 300. The caller adds
   the samples to sample_fill. */
static void LOCKED_insert(TESK__Stream* self, Region* region)
{
    Region* before = self->tail;
    while (before && before->streamsample > region->streamsample) {
        before = before->prev;
    }
    region->prev = before;
    region->next = before ? before->next : self->head;
    if (region->next) {
        region->next->prev = region;
    } else {
        self->tail = region;
    }
    if (before) {
        before->next = region;
    } else {
        self->head = region;
    }
}

/* ---- lifetime ---- */

static void destroy(TESK__Stream* self)
{
    /* No lock is held: the last reference is gone, and free_regions takes pool_lock itself. */
    free_regions(self, self->head);
    free_regions(self, self->dead_head);
    self->head = self->tail = self->dead_head = NULL;
    /* Must follow free_regions, which has just put buffers and records into the pools. */
    release_pools(self);
    ZC__free(self->alloc, self->metadata);
    uv_cond_destroy(&self->cond);
    uv_mutex_destroy(&self->pool_lock);
    uv_mutex_destroy(&self->lock);
    ZC__free(self->alloc, self);
}

void TESK__stream_incref(TESK__Stream* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    self->refcnt++;
    uv_mutex_unlock(&self->lock);
}

void TESK__stream_decref(TESK__Stream* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    /* The count is tested under the lock, so only one thread sees it reach 0. Destruction waits
       until after the unlock because it destroys this very mutex. */
    bool last = --self->refcnt == 0;
    uv_mutex_unlock(&self->lock);
    if (last) {
        destroy(self);
    }
}

/* ---- writing ---- */

ZC__Status TESK__stream_write(
    TESK__Stream* self, int64_t streamsample, double gain, double peak, const void* data, int n)
{
    ZC__ASSERT(self != NULL);
    /* Counts and positions come from scripts: a region must fit the queue
     * and its end must be representable. */
    if (n < 0 || n > self->sample_capacity || streamsample > INT64_MAX - n) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    uv_mutex_lock(&self->lock);
    /* Only an equal start position counts as a repeat; packets that merely overlap are both kept.
       The walk stops at the first lower position, so a packet in order costs one comparison. */
    for (const Region* r = self->tail; r && r->streamsample >= streamsample; r = r->prev) {
        if (r->streamsample == streamsample) {
            /* A repeated packet. */
            uv_mutex_unlock(&self->lock);
            return ZC__STATUS_SUCCESS;
        }
    }
    /* With capacity 1000, fill 900 and n 300, regions are retired until the fill is at most 700.
       Because n is no larger than the capacity, an emptied queue has room for it. */
    while (self->head && self->sample_fill + n > self->sample_capacity) {
        const Region* oldest = self->head;
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
            "buffer overrun. discarding %d samples at %lld fill=%d", oldest->nsamples,
            (long long)oldest->streamsample, self->sample_fill);
        self->stats.overrun_count++;
        self->stats.samples_overrun += oldest->nsamples;
        LOCKED_retire_head(self);
    }
    /* Taking the whole dead list in one step lets the freeing, allocating and copying below run
       without the lock, so a reader is not held up by them. */
    Region* dead = self->dead_head;
    self->dead_head = NULL;
    uv_mutex_unlock(&self->lock);

    free_regions(self, dead);

    size_t bytes = bytes_of(self, n);
    Region* region = take_region(self);
    uint8_t* buf = take_buffer(self, bytes);
    /* Either one may have been obtained without the other, and goes back to its pool. Regions
       already retired for this packet stay discarded. */
    if (!region || !buf) {
        if (region) {
            return_region(self, region);
        }
        return_buffer(self, buf, bytes);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    region->streamsample = streamsample;
    region->gain = gain;
    region->peak = peak;
    region->nsamples = n;
    region->buf = buf;
    /* With no bytes to copy, data is not touched and may be NULL. */
    if (bytes) {
        memcpy(buf, data, bytes);
    }

    uv_mutex_lock(&self->lock);
    self->stats.samples_in += n;
    self->stats.write_count++;
    LOCKED_insert(self, region);
    self->sample_fill += n;
    uv_cond_signal(&self->cond);
    uv_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

/* data holds only the channels whose bit is set in chmap, interleaved in channel order. They are
   spread over full frames of silence, and TESK__stream_write copies the result, so the temporary
   block can be freed right after. */
ZC__Status TESK__stream_write_chmap(TESK__Stream* self, int64_t streamsample, double gain, double peak,
    const void* data, int n, uint32_t chmap)
{
    ZC__ASSERT(self != NULL);
    /* With all bits set the data is taken to have the full layout already. */
    if (chmap == 0xFFFFFFFFu) {
        return TESK__stream_write(self, streamsample, gain, peak, data, n);
    }
    /* Checked ahead of TESK__stream_write because n sizes the allocation here. */
    if (n < 0 || n > self->sample_capacity) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    const TESK__StreamFormat* f = &self->format;
    size_t bytes = bytes_of(self, n);
    uint8_t* full = ZC__alloc(self->alloc, bytes ? bytes : 1);
    if (!full) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    TESK__stream_format_zero_fill(f, full, n);

    /* A PCM frame is one sample of every channel; a DSD frame one byte of
     * every channel, 8 samples. */
    bool dsd = f->sample_type == TESK__SAMPLE_TYPE_DSD;
    /* For 24-bit stereo PCM a value is 3 bytes and a frame 6, and n = 480 gives 480 frames. For
       DSD a value is 1 byte, and n = 480 gives 60 frames. */
    size_t value_bytes = dsd ? 1 : (size_t)f->bits_per_sample / 8;
    size_t frames = dsd ? (size_t)n / 8 : (size_t)n;
    size_t channels = (size_t)f->channels;
    const uint8_t* in = data;
    for (size_t frame = 0; frame < frames; frame++) {
        uint8_t* out = full + frame * channels * value_bytes;
        /* The limit of 32 keeps the shift within the width of chmap; channels beyond it stay
           silent. */
        for (size_t c = 0; c < channels && c < 32; c++) {
            /* The input advances only for set bits. For 16-bit stereo with chmap 2, each frame
               takes 2 input bytes, writes them at offset 2 and leaves bytes 0 and 1 silent. */
            if (chmap & (1u << c)) {
                memcpy(out + c * value_bytes, in, value_bytes);
                in += value_bytes;
            }
        }
    }
    ZC__Status status = TESK__stream_write(self, streamsample, gain, peak, full, n);
    ZC__free(self->alloc, full);
    return status;
}

/* ---- reading ---- */

/* Appends a metadata entry; when the array cannot grow the entry is left
 * out rather than failing the read of a real-time thread. */
static void LOCKED_add_metadata(TESK__Stream* self, int* count, int sample, double gain, double peak)
{
    if (*count == self->metadata_capacity) {
        /* Grows from 0 to 16 entries, then doubles: 32, 64 and so on. */
        int capacity = self->metadata_capacity ? self->metadata_capacity * 2 : METADATA_INITIAL_CAPACITY;
        TESK__AudioPacketMetadata* grown = ZC__resize(self->alloc, self->metadata,
            (size_t)self->metadata_capacity * sizeof *grown, (size_t)capacity * sizeof *grown);
        /* On failure the array, its capacity and the count are reset together, so the count never
           exceeds what is stored. Entries gathered earlier in this read are lost, and the next
           packet tries again with 16. */
        self->metadata = grown;
        self->metadata_capacity = grown ? capacity : 0;
        if (!grown) {
            *count = 0;
            return;
        }
    }
    self->metadata[(*count)++] = (TESK__AudioPacketMetadata) {sample, gain, peak};
}

/* Silence for count samples at offset of the read buffer. */
static void LOCKED_dropout(
    TESK__Stream* self, uint8_t* out, int64_t offset, int64_t count, int64_t at, int which, int64_t* dropped)
{
    TESK__stream_format_zero_fill(&self->format, out + bytes_of(self, offset), (int)count);
    /* which is 1 for a gap before a region, where at is the position at which sound resumes, and 2
       for silence up to the end of the read, where at is its start. */
    TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "dropout of %d samples at %lld [%d]", (int)count,
        (long long)at, which);
    self->stats.dropout_count++;
    *dropped += count;
}

/* Fills all n samples and succeeds even when nothing is queued; missing data shows up as silence
   and in the statistics. */
ZC__Status TESK__stream_read(TESK__Stream* self, int64_t streamsample, void* out_buffer, int n,
    TESK__AudioPacketMetadata** out_metadata, int* out_metadata_count)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(n >= 0);
    uint8_t* out = out_buffer;
    const int64_t start = streamsample;
    /* Positions come from scripts. No region reaches beyond the last
     * position, so a read whose end would lie there finds only silence. */
    const bool representable = start <= INT64_MAX - n;
    const int64_t end = representable ? start + n : INT64_MAX;
    int64_t dropped = 0;
    int count = 0;

    uv_mutex_lock(&self->lock);
    /* What ends at or before the start is too late to be played. Positions are expected to move
       forward, since a retired region cannot be read again. */
    while (self->head && region_end(self->head) <= start) {
        LOCKED_retire_head(self);
    }
    /* First position not yet filled. Reading 100 to 200 with regions 80 to 120 and 150 to 200
       copies 20 samples, fills 30 with silence and copies 50. The metadata entries then sit at
       samples 0 and 50, and dropped is 30. */
    int64_t cur = start;
    for (const Region* r = representable ? self->head : NULL; r && r->streamsample < end; r = r->next) {
        int64_t from = ZC__max(cur, r->streamsample);
        int64_t to = ZC__min(region_end(r), end);
        /* Skips empty regions and those already covered by an earlier one. Where regions overlap,
           the earlier one wins and the later one supplies only the rest. */
        if (to <= from) {
            continue;
        }
        if (from > cur) {
            LOCKED_dropout(self, out, cur - start, from - cur, from, 1, &dropped);
        }
        LOCKED_add_metadata(self, &count, (int)(from - start), r->gain, r->peak);
        memcpy(out + bytes_of(self, from - start), r->buf + bytes_of(self, from - r->streamsample),
            bytes_of(self, to - from));
        cur = to;
        if (cur == end) {
            break;
        }
    }
    if (!representable) {
        LOCKED_dropout(self, out, 0, n, start, 2, &dropped);
    } else if (cur < end) {
        LOCKED_dropout(self, out, cur - start, end - cur, cur, 2, &dropped);
    }
    /* samples_out includes the silence; samples_dropped counts the silent part alone. */
    self->stats.samples_out += n;
    self->stats.read_count++;
    self->stats.samples_dropped += dropped;
    /* A region that reaches past the end stays queued for the next read and still counts in full
       towards the fill. When the end was not representable, end is INT64_MAX and the whole queue
       is retired. */
    while (self->head && region_end(self->head) <= end) {
        LOCKED_retire_head(self);
    }
    uv_mutex_unlock(&self->lock);

    /* The array still belongs to the stream: a later read overwrites or moves it, and
       TESK__stream_clear frees it. Only the first count entries belong to this read. */
    if (out_metadata) {
        *out_metadata = self->metadata;
    }
    if (out_metadata_count) {
        *out_metadata_count = count;
    }
    return ZC__STATUS_SUCCESS;
}

/* ---- the rest ---- */

void TESK__stream_clear(TESK__Stream* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    /* The lists are detached under the lock and freed after it, because free_regions takes
       pool_lock. The statistics counters are kept. */
    Region* queued = self->head;
    Region* dead = self->dead_head;
    TESK__AudioPacketMetadata* metadata = self->metadata;
    self->head = self->tail = self->dead_head = NULL;
    self->metadata = NULL;
    self->metadata_capacity = 0;
    self->sample_fill = 0;
    uv_mutex_unlock(&self->lock);

    ZC__free(self->alloc, metadata);
    free_regions(self, queued);
    free_regions(self, dead);
    /* Comes last, so that the regions just returned to the pools are released too. */
    release_pools(self);
}

void TESK__stream_get_stats(TESK__Stream* self, TESK__StreamStats* out_stats)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(out_stats != NULL);
    uv_mutex_lock(&self->lock);
    *out_stats = self->stats;
    out_stats->capacity_samples = self->sample_capacity;
    out_stats->fill_samples = self->sample_fill;
    uv_mutex_unlock(&self->lock);
}

int TESK__stream_get_sample_capacity(TESK__Stream* self)
{
    ZC__ASSERT(self != NULL);
    return self->sample_capacity;
}

/* Points into the stream, so it is valid only while the caller holds a reference. */
const TESK__StreamFormat* TESK__stream_format(TESK__Stream* self)
{
    ZC__ASSERT(self != NULL);
    return &self->format;
}

ZC__Status TESK__stream_consume_packet(TESK__Stream* self, TESK__AudioPacket* out_packet)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(out_packet != NULL);
    uv_mutex_lock(&self->lock);
    if (!self->head) {
        /* Waits once, without a loop, so that a wakeup by TESK__stream_cancel_consume_packet can
           end the call. Any wakeup that finds the queue empty returns ZC__STATUS_CANCELED, also
           when another consumer took the packet first. */
        uv_cond_wait(&self->cond, &self->lock);
    }
    Region* region = self->head;
    if (!region) {
        uv_mutex_unlock(&self->lock);
        return ZC__STATUS_CANCELED;
    }
    /* The buffer now belongs to the packet; the record goes back to its pool. */
    LOCKED_unlink_head(self);
    uv_mutex_unlock(&self->lock);

    *out_packet = (TESK__AudioPacket) {
        region->streamsample, region->buf, region->nsamples, region->gain, region->peak};
    return_region(self, region);
    return ZC__STATUS_SUCCESS;
}

/* The packet must come from this stream with nsamples unchanged, as the buffer joins this stream's
   pool under a size computed from them. */
void TESK__stream_destroy_packet(TESK__Stream* self, TESK__AudioPacket* packet)
{
    ZC__ASSERT(self != NULL);
    if (!packet || !packet->buf) {
        return;
    }
    return_buffer(self, packet->buf, bytes_of(self, packet->nsamples));
    /* Makes a second call on the same packet do nothing. */
    packet->buf = NULL;
}

/* Sets no flag, so it wakes only the threads waiting at this moment; a later
   TESK__stream_consume_packet on an empty queue waits as usual. Queued packets are kept, and a
   woken consumer that finds one returns it. */
ZC__Status TESK__stream_cancel_consume_packet(TESK__Stream* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    uv_cond_broadcast(&self->cond);
    uv_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}
