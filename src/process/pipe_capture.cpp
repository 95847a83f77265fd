// SPDX-License-Identifier: MIT
#include "process/pipe_capture.h"

#include "common/retry.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace ORVAUtils {

namespace {

// One default pipe buffer. Larger reads measured no faster, even from a wider pipe.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;
// What a pipe that has filled a whole read is widened to: the child then writes on for a
// sixteenth of the wake-ups, which halved a 64 MiB capture. Only such a pipe: each one counts
// against its user's pipe-buffer quota, past which the kernel gives that user's new pipes a
// single page. Where the kernel refuses (the quota, or fs.pipe-max-size lower), the pipe keeps
// its size.
constexpr int kWidePipeSize = 1 << 20;

// Appends to a target that grows four-fold where std::string would double: a third as much of
// the text is copied and written again on the way (each write to a fresh page is a page fault,
// and after a fork so is each first write to a page the parent had before). Room that is never
// written occupies address space only. When four-fold cannot be had, append's own growth may.
void append(std::string& text, const char* bytes, std::size_t count)
{
    if (text.capacity() - text.size() < count) {
        try {
            text.reserve(std::max(text.size() + count, 4 * text.capacity()));
        } catch (const std::bad_alloc&) {
        }
    }
    text.append(bytes, count);
}

// Reads a pipe once into buffer and appends what arrived to the target; widens a pipe that
// filled the read. At end of file, or on an error other than EINTR, closes the pipe.
void readOnce(CapturedStream& stream, char* buffer)
{
    const ssize_t got =
        retryOnEintr([&] { return ::read(stream.readEnd.get(), buffer, kReadSize); });
    if (got <= 0) {
        stream.readEnd.reset();
        return;
    }
    if (static_cast<std::size_t>(got) == kReadSize && !stream.widened) {
        stream.widened = true;
        ::fcntl(stream.readEnd.get(), F_SETPIPE_SZ, kWidePipeSize);
    }
    append(*stream.target, buffer, static_cast<std::size_t>(got));
}

void readAll(CapturedStream& out, CapturedStream& err)
{
    if (!out.readEnd.valid() && !err.readEnd.valid())
        return;  // nothing captured: a plain run allocates nothing here
    // A small buffer that stays in cache empties the pipe at once, so the child writes on while
    // the bytes are appended.
    const std::unique_ptr<char[]> buffer(new char[kReadSize]);
    CapturedStream* streams[] = {&out, &err};
    while (out.readEnd.valid() && err.readEnd.valid()) {
        pollfd fds[2] = {{out.readEnd.get(), POLLIN, 0}, {err.readEnd.get(), POLLIN, 0}};
        const int ready = retryOnEintr([&] { return ::poll(fds, 2, -1); });
        if (ready < 0) {
            // poll itself failed (out of memory): a blocking read still makes progress.
            readOnce(out, buffer.get());
            continue;
        }
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents != 0)
                readOnce(*streams[i], buffer.get());
    }
    // At most one pipe is left: plain blocking reads.
    for (CapturedStream* stream : streams)
        while (stream->readEnd.valid())
            readOnce(*stream, buffer.get());
}

}  // namespace

void drainPipes(CapturedStream& out, CapturedStream& err)
{
    // Only the targets of captured streams are replaced; the others keep their text.
    const bool captured[] = {out.readEnd.valid(), err.readEnd.valid()};
    CapturedStream* streams[] = {&out, &err};
    for (int i = 0; i < 2; ++i)
        if (captured[i])
            streams[i]->target->clear();  // keeps its storage for the new text
    try {
        readAll(out, err);
    } catch (const std::bad_alloc&) {
        // Close the pipes so that the child cannot block on a full one, then pass it on.
        for (int i = 0; i < 2; ++i) {
            streams[i]->readEnd.reset();
            if (captured[i])
                streams[i]->target->clear();
        }
        throw;
    }
}

}  // namespace ORVAUtils
