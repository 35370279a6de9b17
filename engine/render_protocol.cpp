/*
 * Turns render requests into payload bytes and frames them with a Header into single packets, then
 * sends and reads those packets, one per call, and passes file descriptors alongside a header.
 * Headers and resolutions travel as raw in-memory bytes, so both ends must share one layout. A
 * packet has no length field: its payload is whatever follows the header in that packet. Each
 * sender retries on EINTR and uses MSG_NOSIGNAL, so a vanished peer shows up as a 0 or -1 answer
 * rather than a signal.
 */
#include "engine/render_protocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace engine {

std::string
encode_request(const RenderRequest& request)
{
    // The resolutions go first as raw bytes in host order; decode_request reads them back at the
    // same offsets.
    std::string payload(reinterpret_cast<const char*>(&request.x_dpi), sizeof request.x_dpi);
    payload.append(reinterpret_cast<const char*>(&request.y_dpi), sizeof request.y_dpi);
    // The order input, before, directive, after is fixed, and decode_request walks the same list;
    // none of the texts may itself contain a zero byte, since the zero ends it.
    for (const std::string* text :
         {&request.input,
          &request.pattern.before,
          &request.pattern.directive,
          &request.pattern.after}) {
        payload += *text;
        payload += '\0';
    }
    return payload;
}

int
decode_request(const std::string& payload, RenderRequest& request)
{
    // The first text starts right after the two resolutions; a payload too short to hold them is
    // refused.
    std::size_t at = sizeof request.x_dpi + sizeof request.y_dpi;
    if (payload.size() < at) {
        return 0;
    }
    std::memcpy(&request.x_dpi, payload.data(), sizeof request.x_dpi);
    std::memcpy(&request.y_dpi, payload.data() + sizeof request.x_dpi, sizeof request.y_dpi);
    for (std::string* text :
         {&request.input,
          &request.pattern.before,
          &request.pattern.directive,
          &request.pattern.after}) {
        // Each text runs up to the next zero byte; a missing terminator means the payload was cut
        // short.
        std::size_t end = payload.find('\0', at);
        if (end == std::string::npos) {
            return 0;
        }
        text->assign(payload, at, end - at);
        at = end + 1;
    }
    // Accepted only when the last terminator ends the payload exactly and both resolutions are
    // positive; on a refusal `request` may already be partly overwritten.
    return at == payload.size() && request.x_dpi > 0 && request.y_dpi > 0;
}

std::string
make_packet(const Header& header, const char* payload, std::size_t size)
{
    // The header comes first as raw bytes; the payload follows with no length, because read_packet
    // takes its size from the packet itself.
    std::string packet(reinterpret_cast<const char*>(&header), sizeof header);
    if (payload != nullptr) {
        packet.append(payload, size);
    }
    return packet;
}

int
send_packet(int fd, const Header& header, const char* payload, std::size_t size)
{
    const std::string packet = make_packet(header, payload, size);
    for (;;) {
        // A failed or short send answers 0; with MSG_NOSIGNAL a closed peer gives an error instead
        // of SIGPIPE.
        ssize_t sent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent == static_cast<ssize_t>(packet.size()) ? 1 : 0;
    }
}

int
send_packet_now(int fd, const std::string& packet)
{
    for (;;) {
        // MSG_DONTWAIT turns "no room" into EAGAIN, answered as 0 so the caller still holds the
        // packet and may try again later.
        ssize_t sent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return sent == static_cast<ssize_t>(packet.size()) ? 1 : -1;
    }
}

int
read_packet(int fd, Header& header, std::string* payload)
{
    // Header-only reads need a buffer of just one header; with a payload up to max_message bytes
    // are taken. One recv takes one packet, and anything shorter than a header, including 0 at the
    // end of the stream, answers 0.
    std::vector<char> buffer(payload != nullptr ? max_message : sizeof header);
    for (;;) {
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof header)) {
            return 0;
        }
        std::memcpy(&header, buffer.data(), sizeof header);
        if (payload != nullptr) {
            payload->assign(
                buffer.data() + sizeof header, static_cast<size_t>(got) - sizeof header);
        }
        return 1;
    }
}

int
send_descriptor(int fd, const Header& header, int passed)
{
    // The iovec needs a writable pointer, so the const header is sent from a local copy.
    Header copy = header;
    iovec data = {&copy, sizeof copy};
    // The control buffer is aligned for cmsghdr and sized for exactly one int descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* item = CMSG_FIRSTHDR(&message);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    // SCM_RIGHTS makes the kernel install a duplicate of `passed` in the receiver; the sender
    // still owns its own descriptor.
    std::memcpy(CMSG_DATA(item), &passed, sizeof passed);
    for (;;) {
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent == static_cast<ssize_t>(sizeof copy) ? 1 : 0;
    }
}

int
read_descriptor(int fd, Header& header, int& passed)
{
    // It stays -1 unless a descriptor arrives.
    passed = -1;
    iovec data = {&header, sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec as it arrives.
        got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // Only an SCM_RIGHTS item holding exactly one int is taken; if several match, the last one
    // wins.
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); got > 0 && item != nullptr;
         item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS &&
            item->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&passed, CMSG_DATA(item), sizeof passed);
        }
    }
    // `passed` can hold a received descriptor even when the answer is 0, so a caller checks it
    // either way.
    return got == static_cast<ssize_t>(sizeof header) ? 1 : 0;
}

} // namespace engine
