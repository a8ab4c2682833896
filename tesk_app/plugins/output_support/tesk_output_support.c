/* Helpers of the output plugins (tesk_output_support.h). */
#include "tesk_output_support.h"

#include <time.h>

/* Bounds the outputs' times and positions so that later sums stay in the 64-bit range, and ends a
   running output in two steps. output_support_take empties the output's fields under its lock;
   output_support_finish_taken then joins the writer and reports the loss with the lock released. */
int64_t output_support_monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

ZC__Status output_support_check_token(int token, int current_token, bool allowed)
{
    /* The token is compared first, so a stale caller gets INVALID_TOKEN whatever the state is. */
    if (token != current_token) {
        return TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN;
    }
    return allowed ? ZC__STATUS_SUCCESS : TESK__OUTPUT_PLUGIN_STATUS_INVALID_STATE;
}

ZC__Status output_support_check_start_time(TESK__Log* log, const char* tag, int64_t wall_time, int64_t local_time)
{
    int64_t distance;
    /* An overflowing difference is refused before distance, which has then wrapped, is looked at.
       A distance of exactly one day passes. */
    if (__builtin_sub_overflow(wall_time, local_time, &distance) || distance > OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS
        || distance < -OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS) {
        TESK__log_writef(log, TESK__LOG_LEVEL_WARNING,
            "[%s] start refused: time %lldns is more than a day from the output's clock (%lldns)", tag,
            (long long)wall_time, (long long)local_time);
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    return ZC__STATUS_SUCCESS;
}

int64_t output_support_bounded_offset_ns(double ns)
{
    const double bound = (double)OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS;
    /* NaN alone differs from itself; it would fail both comparisons below and reach the cast,
       which is undefined for it. */
    if (ns != ns) {
        return 0;
    }
    return ns >= bound ? OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS
        : ns <= -bound ? -OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS
                       : (int64_t)ns;
}

int64_t output_support_advance(int64_t position, int64_t samples)
{
    int64_t moved;
    if (__builtin_add_overflow(position, samples, &moved)) {
        /* INT64_MAX - 5 moved by 10 stays at INT64_MAX; the sign of samples tells which end was
           passed. */
        return samples > 0 ? INT64_MAX : INT64_MIN;
    }
    return moved;
}

static bool condition_holds(json_t* condition, const TESK__StreamFormat* format)
{
    const struct {
        const char* key;
        int value;
    } fields[] = {
        {"sample_rate", format->sample_rate},
        {"bits_per_sample", format->bits_per_sample},
        {"channels", format->channels},
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        json_t* want = json_object_get(condition, fields[i].key);
        /* An absent key matches any format; a value that is not a number reads as 0. */
        if (want != NULL && json_number_value(want) != fields[i].value) {
            return false;
        }
    }
    return true;
}

void output_support_append_signal_path(json_t* path, json_t* configured, const TESK__StreamFormat* format)
{
    size_t i;
    json_t* element;
    json_array_foreach(configured, i, element)
    {
        json_t* condition = json_object_get(element, "condition");
        if (!json_is_object(condition)) {
            json_array_append_new(path, json_copy(element));
        } else if (condition_holds(condition, format)) {
            json_t* copy = json_copy(element);
            /* Deleted from the copy, so the configured element keeps its condition for the next
               format. */
            json_object_del(copy, "condition");
            json_array_append_new(path, copy);
        }
    }
}

/* Clearing the output's fields means a second taker finds neither callback nor thread, so each is
   finished once. */
void output_support_take(OutputTaken* out, bool take_callback, TESK__OutputLostCallback* cb, void** userdata,
    bool* has_thread, pthread_t tid)
{
    *out = (OutputTaken){0};
    if (take_callback) {
        out->cb = *cb;
        out->userdata = *userdata;
        *cb = NULL;
        *userdata = NULL;
    }
    out->join = *has_thread;
    out->tid = tid;
    *has_thread = false;
}

void output_support_finish_taken(OutputTaken* taken, json_t* reason)
{
    /* The join comes before the callback, so a writer on another thread has ended by the time the
       loss is reported. */
    if (taken->join) {
        if (pthread_equal(taken->tid, pthread_self())) {
            pthread_detach(taken->tid); /* the writer itself, which ends next */
        } else {
            pthread_join(taken->tid, NULL);
        }
    }
    if (taken->cb != NULL) {
        taken->cb(taken->userdata, reason);
    }
}
