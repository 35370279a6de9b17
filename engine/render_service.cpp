#include "engine/render_service.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/child_process.h"
#include "engine/render_protocol.h"
#include "engine/service_spawner.h"

namespace engine {

RenderService::~RenderService()
{
    stop();
}

int
RenderService::start(const RenderLimits& limits)
{
    stop();
    spawner_ = start_service_spawner(limits, control_);
    if (spawner_ < 0) {
        return 0;
    }
    return request_service(control_, fd_, pid_);
}

int
RenderService::restart()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    pid_ = -1;
    return request_service(control_, fd_, pid_);
}

int
RenderService::send_message(
    std::int32_t kind,
    std::int32_t document,
    std::int32_t value,
    const char* payload,
    std::size_t payload_size)
{
    if (fd_ < 0) {
        return 0;
    }
    Header header;
    header.kind = kind;
    header.document = document;
    header.value = value;
    return send_packet(fd_, header, payload, payload_size);
}

int
RenderService::submit(std::int32_t document, const RenderRequest& request, int first)
{
    // Only a regular file can hold a package; a named pipe or a device would keep the renderer
    // waiting until the watchdog ends it. A missing file is reported by the renderer itself.
    struct stat info {};
    if (::stat(request.input.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "xps: %s is not a regular file\n", request.input.c_str());
        return 0;
    }
    const std::string payload = encode_request(request);
    if (payload.size() + sizeof(Header) > max_message) {
        std::fprintf(stderr, "xps: %s: arguments too long\n", request.input.c_str());
        return 0;
    }
    const int sent = send_message(
        first != 0 ? message_submit_first : message_submit,
        document,
        0,
        payload.data(),
        payload.size());
    return sent != 0 ? 1 : -1;
}

int
RenderService::consumed(std::int32_t document, std::int32_t page)
{
    return send_message(message_consumed, document, page);
}

int
RenderService::release(std::int32_t document)
{
    return send_message(message_release, document, 0);
}

int
RenderService::read_event(RenderEvent& event)
{
    Header header;
    if (fd_ < 0 || read_packet(fd_, header) == 0) {
        return 0;
    }
    event.kind = static_cast<RenderEventKind>(header.kind);
    event.document = header.document;
    event.value = header.value;
    event.ok = header.ok;
    return 1;
}

void
RenderService::stop()
{
    // The service ends once its socket closes, the spawner once its own does and its services
    // are gone.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (control_ >= 0) {
        close(control_);
        control_ = -1;
    }
    if (spawner_ > 0) {
        wait_for_child(spawner_);
        spawner_ = -1;
    }
    pid_ = -1;
}

} // namespace engine
