/* The controller-state source-selection plugin (tesk_mso_plugins.h). */
#include "mso_client.h"
#include "tesk/tesk_log.h"
#include "tesk/tesk_plugin_output.h"
#include "tesk_mso_plugins.h"

#include <pthread.h>
#include <stdio.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The quotes belong to the value, because the client hands values over as printed JSON. Compared
   without them, the input would not match. */
#define ZAPH "\"zaph\""
/* Attempts, one second apart, for each stage of the pipeline. */
#define PIPELINE_ATTEMPTS 30
/* Spent only when the pipeline already runs on another input, so that the requester hears of
   success after the switch has had time to take effect. */
#define INPUT_SETTLE_SECONDS 5

/* Control comes in on two sides. The platform's threads call the request functions, which write to
   the controller and answer through the callback; the service thread calls input_or_power_changed,
   which derives status from the document and tells the listeners. A request does not set status
   itself: that changes only when the controller reports the new input or power. */
typedef struct MSOSourceSelectionPlugin {
    TESK__SourceSelectionPlugin plugin; /* first: the record pointer is the interface pointer */
    pthread_mutex_t lock;
    ZC__Allocator* alloc;
    TESK__SourceSelectionStateListeners state_listeners;
    TESK__Log* log; /* the device's */
    /* Written on the service thread, read by the platform's threads. */
    _Atomic TESK__SourceSelectionStatus status;
    /* Borrowed, not owned: the destructor leaves it alone, and it must stay valid as long as this
       plugin can receive changes. */
    TESK__OutputPlugin* output; /* the device's at creation, or NULL */
    json_t* info; /* read-only after the constructor */
} MSOSourceSelectionPlugin;

static void sleep_seconds(int seconds)
{
    /* nanosleep writes the time still to go back into pause when a signal interrupts it, so the
       loop sleeps the remainder and not the full time again. */
    struct timespec pause = {seconds, 0};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

/* Whether the printed value begins with (or, exact, is) printed. */
static bool mso_matches(const char* value, const char* printed, bool exact)
{
    if (value == NULL) {
        return false;
    }
    /* The printed text includes its closing quote, so even the prefix form tells "ready" from a
       longer word: "readying" differs at the sixth letter, where the quote should be. The prefix
       form only tolerates text after the complete string. */
    return exact ? strcmp(value, printed) == 0 : strncmp(value, printed, strlen(printed)) == 0;
}

/* Waits up to PIPELINE_ATTEMPTS seconds for "/pipelineState" to become
 * the JSON string stage; the number of the attempt that saw it, or 0. */
static int wait_for_pipeline(MSOSourceSelectionPlugin* self, const char* stage)
{
    /* Room for the stage, two quotes and the terminator: "running" needs 7 + 2 + 1 = 10 bytes. A
       longer stage would be cut and could match too early, so enlarge this with it. */
    char printed[16];
    (void)snprintf(printed, sizeof printed, "\"%s\"", stage);
    for (int attempt = 1; attempt <= PIPELINE_ATTEMPTS; ++attempt) {
        /* The caller owns the returned text, which may be NULL while the path is absent;
           mso_matches takes that as not reached, and the wait goes on. */
        char* value = mso_get("/pipelineState");
        bool reached = mso_matches(value, printed, false);
        if (!reached) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
                "\33[33m[source_selection_request_source] Pipeline is not %s. '%s'. sleep(1) #%d.\33[0m", stage,
                value != NULL ? value : "(null)", attempt);
        }
        free(value);
        if (reached) {
            return attempt;
        }
        /* Also slept after the last failed attempt, so a timeout takes the full 30 s, while a
           stage already reached returns 1 without sleeping. */
        sleep_seconds(1);
    }
    return 0;
}

/* Blocks the calling thread. From any state but ready or running it waits for ready, switches the
   power on, waits for running and then selects the input, up to 30 + 30 = 60 s. From ready it
   skips the first wait, and from running it only deals with the input. Each way out after the
   first read frees pipeline. */
static ZC__Status request_source_status(MSOSourceSelectionPlugin* self)
{
    char* pipeline = mso_get("/pipelineState");
    if (pipeline == NULL) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_ERROR, "\33[31m[source_selection_request_source] No pipelineState.\33[0m");
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    /* pipeline keeps the value read on entry. The waits below read the state anew, so the timeout
       messages show where the request began, not where it got stuck. */
    if (!mso_matches(pipeline, "\"running\"", false)) {
        int attempt = 0;
        if (!mso_matches(pipeline, "\"ready\"", false)) {
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_INFO, "\33[33m[source_selection_request_source] Wait for ready. %s.\33[0m", pipeline);
            /* 0 means timed out, since attempts count from 1. The 0 set above is not a failure: it
               is logged as "ready after 0" when no wait was needed. */
            attempt = wait_for_pipeline(self, "ready");
            if (attempt == 0) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                    "\33[31m[source_selection_request_source] Timed out waiting for ready. %s\33[0m", pipeline);
                free(pipeline);
                return ZC__STATUS_UNEXPECTED_ERROR;
            }
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_TRACE, "\33[32m[source_selection_request_source] Pipeline is ready.\33[0m");
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO,
            "\33[33m[source_selection_request_source] State is ready after %d. Send powerIsOn.\33[0m", attempt);
        /* Sent only once the pipeline is ready; the wait for running that follows depends on this
           write. */
        mso_set_bool("/powerIsOn", true, true);
        attempt = wait_for_pipeline(self, "running");
        if (attempt == 0) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "\33[31m[source_selection_request_source] Timed out waiting for running. %s\33[0m", pipeline);
            free(pipeline);
            return ZC__STATUS_UNEXPECTED_ERROR;
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO,
            "\33[32m[source_selection_request_source] Pipeline is running after %d.\33[0m", attempt);
        /* "none" first, so that "zaph" is a change even when it was the input. */
        mso_set("/input", "\"none\"", true);
        mso_set("/input", ZAPH, true);
    } else {
        char* input = mso_get("/input");
        /* An exact comparison, which a missing input fails too, so NULL leads to the switch and
           the settling time. */
        if (!mso_matches(input, ZAPH, true)) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO,
                "[source_selection/mso]:%d requesting source. pipelineState running.  input %s not zaph", 99,
                input != NULL ? input : "(null)");
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_TRACE, "[Set input to zaph and sleep for %d seconds.", INPUT_SETTLE_SECONDS);
            mso_set("/input", ZAPH, true);
            sleep_seconds(INPUT_SETTLE_SECONDS);
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[source_selection/mso]:%d slept %d seconds.", 103,
                INPUT_SETTLE_SECONDS);
        } else {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO,
                "[source_selection/mso]:%d requesting source. pipelineState running, input is zaph", 107);
            /* Written even though the document already has it, but without the pause: nothing has
               to settle. */
            mso_set("/input", ZAPH, true);
        }
        free(input);
    }
    free(pipeline);
    return ZC__STATUS_SUCCESS;
}

static void ss_request_source(
    TESK__SourceSelectionPlugin* plugin, TESK__SourceSelectionRequestSourceCallback cb, void* userdata)
{
    /* The work is done on the caller's own thread, so cb runs there before this function returns,
       after up to a minute. */
    ZC__Status status = request_source_status((MSOSourceSelectionPlugin*)plugin);
    cb(userdata, status, NULL);
}

static void ss_request_standby(
    TESK__SourceSelectionPlugin* plugin, TESK__SourceSelectionRequestStandbyCallback cb, void* userdata)
{
    MSOSourceSelectionPlugin* self = (MSOSourceSelectionPlugin*)plugin;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[source_selection/mso] requesting standby (/powerAction = sleep)");
    /* Success below means that the request was handed to the client. That the unit really is in
       standby is learned later, through input_or_power_changed. */
    mso_set("/powerAction", "\"sleep\"", true);
    cb(userdata, ZC__STATUS_SUCCESS, NULL);
}

/* Registered for two paths, and value does not say which of them changed, so both are read afresh.
   Power decides first: with the unit off the status is standby whatever the input is, and only
   with it on does the input choose between selected and deselected. */
static void input_or_power_changed(const char* value, void* plugin)
{
    (void)value;
    MSOSourceSelectionPlugin* self = plugin;
    char* input = mso_get("/input");
    char* power = mso_get("/powerIsOn");
    TESK__SourceSelectionStatus status;
    /* Anything but a printed true counts as off, including a path that the document does not have.
       An input pushed before any power state is therefore reported as standby. */
    if (!mso_matches(power, "true", true)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[ss_mso/input_or_power_changed] tear down for standby");
        if (self->output != NULL) {
            json_t* reason = json_pack("{s:s}", "reason", "standby");
            /* Done before the status is stored and the listeners are called, so a listener told of
               standby finds the teardown already requested. A failure is logged only; the status
               still becomes standby. */
            ZC__Status torn = self->output->force_teardown(self->output, reason);
            if (torn != ZC__STATUS_SUCCESS) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                    "[ss_mso/input_or_power_changed] the output did not stop for standby: %s", ZC__status_to_string(torn));
            }
            /* The reason was created here and this reference is still ours after the call. */
            json_decref(reason);
        }
        status = TESK__SOURCE_SELECTION_STATUS_STANDBY;
    } else if (mso_matches(input, ZAPH, true)) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_INFO, "\33[35m[source_selection/mso].%d: Zaph selected, power on\33[0m", 192);
        status = TESK__SOURCE_SELECTION_STATUS_SELECTED;
    } else {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_TRACE, "\33[35m[ss_mso/input_or_power_changed].%d: Zaph deselected\33[0m", 198);
        status = TESK__SOURCE_SELECTION_STATUS_DESELECTED;
    }
    free(input);
    free(power);
    /* Stored before the listeners run, so that one calling get_state from its callback gets the
       status it is being told about. */
    atomic_store(&self->status, status);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ss_mso/input_or_power_changed] free()");
    /* Indexed by the status itself. A new status needs an entry here, or its text would be NULL or
       the read beyond the end. */
    static const struct {
        TESK__LogLevel level;
        const char* text;
    } SAID[] = {
        [TESK__SOURCE_SELECTION_STATUS_SELECTED] = {TESK__LOG_LEVEL_TRACE, "source selected"},
        [TESK__SOURCE_SELECTION_STATUS_DESELECTED] = {TESK__LOG_LEVEL_TRACE, "source deselected"},
        [TESK__SOURCE_SELECTION_STATUS_INDETERMINATE] = {TESK__LOG_LEVEL_INFO, "source indeterminate"},
        [TESK__SOURCE_SELECTION_STATUS_STANDBY] = {TESK__LOG_LEVEL_TRACE, "in standby"},
    };
    TESK__log_writef(self->log, SAID[status].level, "[ss_mso/input_or_power_changed] %s", SAID[status].text);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
        "[ss_mso/input_or_power_changed] call TESK__source_selection_state_listeners_invoke()");
    TESK__SourceSelectionState state = {status};
    ZC__status_ignore(TESK__source_selection_state_listeners_invoke(&self->state_listeners, &state)); /* always 0 */
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ss_mso/input_or_power_changed] return");
}

/* The caller gets a reference of its own and must release it; the object is shared, so it must not
   be changed. */
static ZC__Status ss_get_info(TESK__SourceSelectionPlugin* plugin, json_t** out_info)
{
    *out_info = json_incref(((MSOSourceSelectionPlugin*)plugin)->info);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status ss_get_state(TESK__SourceSelectionPlugin* plugin, TESK__SourceSelectionState* out_state)
{
    /* The last status computed on the service thread, without asking the controller. Until a first
       change arrives it is indeterminate. */
    out_state->status = atomic_load(&((MSOSourceSelectionPlugin*)plugin)->status);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status ss_add_listener(
    TESK__SourceSelectionPlugin* plugin, TESK__SourceSelectionStateCallback cb, void* userdata)
{
    return TESK__source_selection_state_listeners_add(
        &((MSOSourceSelectionPlugin*)plugin)->state_listeners, cb, userdata);
}

static ZC__Status ss_remove_listener(
    TESK__SourceSelectionPlugin* plugin, TESK__SourceSelectionStateCallback cb, void* userdata)
{
    return TESK__source_selection_state_listeners_remove(
        &((MSOSourceSelectionPlugin*)plugin)->state_listeners, cb, userdata);
}

ZC__Status TESK__mso_source_selection_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__SourceSelectionPlugin** out_plugin)
{
    allocator = ZC__allocator_default(allocator);
    /* Zeroed memory matters for the failure path below, which may release members that were not
       set. */
    MSOSourceSelectionPlugin* self = ZC__new0(allocator, MSOSourceSelectionPlugin, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = TESK__device_get_log(device);
    self->plugin = (TESK__SourceSelectionPlugin){
        .get_info = ss_get_info,
        .add_state_listener = ss_add_listener,
        .remove_state_listener = ss_remove_listener,
        .get_state = ss_get_state,
        .request_source = ss_request_source,
        .request_standby = ss_request_standby,
    };
    atomic_init(&self->status, TESK__SOURCE_SELECTION_STATUS_INDETERMINATE);
    /* Read once. An output installed on the device later is not seen here and would not be torn
       down for standby. */
    self->output = TESK__device_get_output_plugin(device);
    /* The O format takes a reference of its own, so the caller keeps its reference to config and
       may release it at will. */
    self->info = json_pack("{s:O}", "config", config);
    /* If only the listeners fail, info exists and is released; if json_pack failed, json_decref
       accepts the NULL. */
    if (self->info == NULL || TESK__source_selection_state_listeners_init(&self->state_listeners, allocator) != 0) {
        json_decref(self->info);
        ZC__free(allocator, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    pthread_mutex_init(&self->lock, NULL);
    /* From here on the service thread may call in with self, so everything the callback uses (log,
       output, status, listeners) has to be set up before this line. */
    mso_set_cb("/input", input_or_power_changed, self);
    mso_set_cb("/powerIsOn", input_or_power_changed, self);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[source_selection/mso] initialized");
    *out_plugin = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

void TESK__mso_source_selection_plugin_delete(TESK__SourceSelectionPlugin* plugin)
{
    if (plugin == NULL) {
        return;
    }
    MSOSourceSelectionPlugin* self = (MSOSourceSelectionPlugin*)plugin;
    /* One call for each of the two registrations, which share this function. They come before
       anything is released, because a running callback uses the listeners and the log until
       mso_unset_cb has waited for it. */
    mso_unset_cb(input_or_power_changed);
    mso_unset_cb(input_or_power_changed);
    pthread_mutex_destroy(&self->lock);
    json_decref(self->info);
    TESK__source_selection_state_listeners_destroy(&self->state_listeners);
    ZC__free(self->alloc, self);
}
