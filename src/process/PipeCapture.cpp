#include "process/PipeCapture.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace ORVAUtils {

namespace {

// Room offered to each read: one default pipe buffer's worth at least.
constexpr size_t kMinimumRead = 64 * 1024;

struct Reader {
    CapturedStream& stream;
    size_t length = 0;  // bytes received; the target is longer while reading

    bool open() const { return stream.readEnd.valid(); }

    // One read straight into the target's spare room. The target grows geometrically, so
    // zeroing and moving the bytes costs amortised O(1) per byte. At end of file, or on an
    // error other than EINTR, the target is cut to what arrived and the pipe is closed.
    void readOnce()
    {
        std::string& text = *stream.target;
        if (text.size() - length < kMinimumRead)
            text.resize(std::max(text.capacity(), std::max(2 * text.size(), length + kMinimumRead)));
        ssize_t got;
        do
            got = ::read(stream.readEnd.get(), &text[length], text.size() - length);
        while (got < 0 && errno == EINTR);
        if (got > 0) {
            length += static_cast<size_t>(got);
            return;
        }
        finish();
    }

    // Cuts the target to the bytes received and closes the pipe.
    void finish()
    {
        if (!open())
            return;
        stream.target->resize(length);
        stream.readEnd.reset();
    }
};

void readAll(Reader (&readers)[2])
{
    while (readers[0].open() && readers[1].open()) {
        pollfd fds[2] = {{readers[0].stream.readEnd.get(), POLLIN, 0},
                         {readers[1].stream.readEnd.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            // poll itself failed (out of memory): a blocking read still makes progress.
            readers[0].readOnce();
            continue;
        }
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents != 0)
                readers[i].readOnce();
    }
    // At most one pipe is left: plain blocking reads.
    for (Reader& reader : readers)
        while (reader.open())
            reader.readOnce();
}

}  // namespace

void drainPipes(CapturedStream& out, CapturedStream& err)
{
    Reader readers[] = {{out}, {err}};
    for (Reader& reader : readers)
        if (reader.open())
            reader.stream.target->clear();

    try {
        readAll(readers);
    } catch (const std::bad_alloc&) {
        // Keep what arrived and close the pipes, so the child cannot block on a full one.
        for (Reader& reader : readers)
            reader.finish();
        throw;
    }
}

}  // namespace ORVAUtils
