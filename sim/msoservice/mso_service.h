// The stand-in controller-state service without its input and output: the
// document, what the controller's queue messages do to it, the start-up
// handshake, the remote-control table, and the clients' requests.
//
// The controller writes with "init", "changemso" and "ircmd" messages. Its
// patches are applied leniently: an "add" creates the objects missing on its
// path (numeric tokens included) and a "replace" of an absent member adds it,
// because the controller writes deep paths such as
// "/cal/slots/2/channels/lf/caldelay" into a document that may not have them
// yet. Every change goes to the clients as an "msoupdate" that applies
// strictly to their copy of the document.
//
// Start-up handshake: once the controller has sent "init null", the
// "powerOnVolReq" init and a change of "/powerIsOn" (in any order, as it does
// both when it starts and when it reboots the DSP on its way to standby),
// the service replays its state as console commands: "mv" with the power-on
// volume, the configured replay, then "smute on" or "smute off" by the
// document's "/muted"; then it sends "init complete".
//
// Client writes ("changemso" on the WebSocket) become console commands where
// the controller owns the value: "/volume" becomes "mv", "/powerIsOn" "power
// on" or "power down" (the controller then writes the value back). "/muted"
// becomes "smute on" or "smute off", "/input" the input's console word and
// "/powerAction" "sleep" "power sleep"; the controller does not write these
// back, so the service stores them itself, as it does every other path.
#ifndef MSOSERVICE_MSO_SERVICE_H
#define MSOSERVICE_MSO_SERVICE_H

#include "event_log.h"
#include "json.h"
#include "service_config.h"

#include <string>
#include <string_view>

namespace msoservice {

class ServiceOutput {
public:
    virtual ~ServiceOutput() = default;
    // One console command to the controller (at most kMaxConsoleCommand).
    virtual void sendConsole(const std::string& command) = 0;
    // One text message to every connected client.
    virtual void broadcast(const std::string& text) = 0;
};

class MsoService {
public:
    MsoService(ServiceConfig config, ServiceOutput& output, EventLog& log);

    // A message read from the controller's queue.
    void onQueueMessage(std::string_view message);

    // A text message from a client; returns the reply for that client alone,
    // or "" when there is none.
    std::string onClientMessage(std::string_view message);

    const cJSON* document() const { return document_.get(); }

private:
    void handleInit(const cJSON* parameter);
    void handleControllerChange(const cJSON* patch);
    void handleClientChange(const cJSON* patch);
    void handleRemote(const cJSON* events);
    void runRemoteAction(int code);
    void maybeReplay();

    // Applies patch leniently and publishes what took effect; returns the
    // number of operations applied.
    size_t applyAndPublish(const cJSON* patch);
    void store(const char* path, Json value);

    double powerOnVolume() const;
    double currentVolume() const;
    bool isTrue(const char* path) const;
    void console(const std::string& command);

    ServiceConfig config_;
    ServiceOutput& output_;
    EventLog& log_;
    Json document_;
    bool initNull_ = false;
    bool powerOnVolumeRequested_ = false;
    bool powerIsOnWritten_ = false;
};

} // namespace msoservice

#endif // MSOSERVICE_MSO_SERVICE_H
