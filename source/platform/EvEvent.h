#pragma once
// The platform's event service: events the host's operators see. Here an event is a line of
// the platform debug log, "Event <id as 8 hex digits> job <job id>: <text>"; a test may watch
// the events through an observer.

#include <cstdint>
#include <string>

class EvEvent {
public:
    using Observer = void (*)(uint32_t id, int64_t jobId, const std::string& text);

    static void InfoEvent(uint32_t id, int64_t jobId, const std::string& text);
    // Null removes the observer.
    static void SetObserver(Observer observer);
};
