/*
 * Runs one rendering child: it makes a single renderer for the whole run, then reads packets from
 * the service over `fd` in a loop and keeps at most one open session. An open always drops the
 * previous session first and is answered with a page count, or -1 on failure. A render is answered
 * with its outcome and a byte count, and a render with no session answers failed. A close drops
 * the session and sends nothing back. A failed read or reply ends the process with status 0.
 */
#include "engine/render_worker.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/child_process.h"
#include "engine/page_file.h"
#include "engine/render_protocol.h"
#include "engine/renderer.h"

namespace engine {

namespace {

void
reply(int fd, const Header& header, const char* payload = nullptr, std::size_t size = 0)
{
    if (send_packet(fd, header, payload, size) == 0) {
        // The service is gone.
        _exit(0);
    }
}

} // namespace

[[noreturn]] void
run_worker(const RenderLimits& limits, int fd)
{
    RendererOwner renderer;
    // This fails before any packet is read, so the service only sees the socket close.
    if (make_renderer(renderer) == 0) {
        _exit(exit_internal);
    }
    RenderSessionOwner session;
    // It is kept across iterations, because a render uses the request decoded by the most recent
    // open.
    RenderRequest request;
    for (;;) {
        Header header;
        std::string payload;
        if (read_packet(fd, header, &payload) == 0) {
            _exit(0);
        }
        if (header.kind == message_open) {
            session.reset();
            Header answer;
            answer.kind = message_count;
            answer.document = header.document;
            answer.value = -1;
            int count = 0;
            // The chain stops at the first failing step, which leaves the value at -1.
            if (decode_request(payload, request) != 0 &&
                open_render_session(*renderer, request.input, 1, session) != 0 &&
                count_document_pages(*session, count) != 0) {
                answer.value = count;
            } else {
                // This drops a session that opened but could not be counted, so a later render
                // answers failed.
                session.reset();
            }
            reply(fd, answer);
        } else if (header.kind == message_render) {
            Header answer;
            answer.kind = message_page;
            answer.document = header.document;
            answer.value = header.value;
            std::int64_t bytes = 0;
            PageOutcome outcome = PageOutcome::failed;
            // A page short of space is tried again a few times first: the caller tells the
            // service a page is taken a moment before its file is gone.
            for (int attempt = 0; session != nullptr && attempt < 4; ++attempt) {
                if (attempt > 0) {
                    // The waits are 50000 << 1 = 0.1 s, then 0.2 s, then 0.4 s, about 0.7 s in all
                    // across the retries.
                    usleep(static_cast<useconds_t>(50000 << attempt));
                }
                outcome = write_page(*session, request, header.value, limits.crash_page, bytes);
                if (outcome != PageOutcome::no_space) {
                    break;
                }
            }
            // The outcome travels as an integer in `ok`, and the byte count as eight raw bytes of
            // payload.
            answer.ok = static_cast<std::int32_t>(outcome);
            reply(fd, answer, reinterpret_cast<const char*>(&bytes), sizeof bytes);
        } else if (header.kind == message_close) {
            session.reset();
        }
    }
}

} // namespace engine
