#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/command_line.h"

namespace engine {

// The messages between the caller, the service and its workers, each one packet of a
// sequenced-packet socket: a header, then for some kinds a payload.
//
// Why no blocking send fills a socket: the service never blocks on its caller (its events wait
// in a queue of its own until the socket takes them) and reads the caller whenever the caller
// has written, so the caller's sends are always drained. Between the service and a worker,
// every request but `close` gets exactly one reply before the next one is sent, so at most two
// packets are ever outstanding in either direction, whatever the number of cores.
enum MessageKind : std::int32_t {
    // caller to service
    message_submit = 1,       // payload: the render request
    message_submit_first = 2, // the same, put before every document already there
    message_consumed = 3,     // value: the page taken away
    message_release = 4,
    // worker to service: the page count after opening (-1 when it did not open), then one
    // report per page: value the page, ok a PageOutcome, payload the file's size in bytes
    message_count = 10,
    message_page = 11,
    // service to worker
    message_open = 20,   // payload: the render request; closes what was open before
    message_render = 21, // value: the page
    message_close = 22,
    // caller to the service spawner, and its answer with the new service's socket
    message_new_service = 30,
};

struct Header {
    std::int32_t kind = 0;
    std::int32_t document = 0;
    std::int32_t value = 0;
    std::int32_t ok = 0;
};

constexpr std::size_t max_message = 1 << 16;

// A render request as one payload: the two resolutions, then the input path and the pattern's
// three texts, each ended by a zero byte.
std::string encode_request(const RenderRequest& request);
int decode_request(const std::string& payload, RenderRequest& request);

// The packet of a header and its payload, as `send_packet` sends it.
std::string make_packet(const Header& header, const char* payload = nullptr, std::size_t size = 0);

// Sends one packet, waiting for room. Answers 1, or 0 when the other end is gone.
int send_packet(int fd, const Header& header, const char* payload = nullptr, std::size_t size = 0);

// Sends one packet without waiting: 1 sent, 0 no room now, -1 the other end is gone.
int send_packet_now(int fd, const std::string& packet);

// Reads one packet: 1 with the header (and payload, when asked for), 0 at the end of the
// stream or on an error.
int read_packet(int fd, Header& header, std::string* payload = nullptr);

// Sends a header and descriptor `passed` along with it. Answers 1, or 0.
int send_descriptor(int fd, const Header& header, int passed);

// Reads a header and the descriptor sent along with it, -1 when none came. Answers 1, or 0.
int read_descriptor(int fd, Header& header, int& passed);

} // namespace engine
